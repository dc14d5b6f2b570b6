// The start page on the headless backend: scripted clicks, wheel and dialogs against
// a real working directory, the real scene loader and a second process that holds a
// scene file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/encoding.h"
#include "platform/headless/headless_platform.h"
#include "storage/stamp.h"
#include "storage/storage_fixture.h"
#include "support/fresh_states.h"
#include "ui/start/start_page.h"

extern char** environ;

namespace kv {
namespace {

std::string G(const char* utf8) { return Utf8ToGbk(utf8); }

std::string ShotPath(const std::string& name) {
  std::filesystem::create_directories(std::string(KV_BINARY_DIR) + "/ui_shots");
  return std::string(KV_BINARY_DIR) + "/ui_shots/" + name + ".png";
}

// Another running instance holding a scene file until Release().
class SceneHolder {
 public:
  bool Start(const std::string& workDir, const std::string& path) {
    int in[2], out[2];
    // Close-on-exec, so a later holder does not inherit this one's pipe ends.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string exe = KV_SCENE_HOLDER;
    char* argv[] = {exe.data(), const_cast<char*>(workDir.c_str()), const_cast<char*>(path.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      close(out[0]);
      return false;
    }
    char buf[8] = {};
    const bool held = read(out[0], buf, 5) == 5 && std::string(buf, 4) == "held";
    close(out[0]);
    return held;
  }
  void Release() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~SceneHolder() { Release(); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

class StartPageTest : public kvtest::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    SetPlatform(&platform_);
    std::filesystem::create_directories(HostPath(Workspace().workspace));
    settings_.helpHost = "https://help.example.test";
    settings_.startHalfSecondThread = [this] { ++timerStarts_; };
  }
  void TearDown() override {
    ReleaseStartPage();
    StorageTest::TearDown();
    SetPlatform(nullptr);
  }

  void AddEntries(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string name = "s" + std::to_string(i) + ".dv4";
      AddRecentScene(name.c_str(), (Workspace().workspace + "/" + name).c_str());
    }
  }
  // One round of the page with a click at (x, y) in it.
  int Click(StartPage& page, int x, int y) {
    platform_.PushMousePress(x, y, platform_.Frame());
    platform_.PushMouseRelease(x, y, platform_.Frame());
    const int r = page.Step();
    platform_.PaceFrame(120);
    return r;
  }
  void Hover(StartPage& page, int x, int y) {
    platform_.PushMouseMove(x, y, platform_.Frame());
    page.Step();
    platform_.PaceFrame(120);
  }
  // RunStartPage with a watchdog that closes the page should it never return.
  int RunWithWatchdog() {
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!done) platform_.RequestClose();
    });
    const int r = RunStartPage(settings_);
    done = true;
    watchdog.join();
    return r;
  }

  kvtest::FreshUi fresh_;
  HeadlessPlatform platform_;
  StartPageSettings settings_;
  int timerStarts_ = 0;
};

TEST(StartPageNames, CreateAndLoadTails) {
  struct Case {
    const char* answer;
    const char* create;
    const char* load;
  } cases[] = {
      {"/x/plan", "/x/plan.dv4", ""},
      {"/x/plan.dv4", "/x/plan.dv4", "/x/plan.dv4"},
      {"/x/plan.txt", "/x/plan.txt.dv4", ""},
      {"/x/a.b.dv4", "/x/a.b.dv4.dv4", ""},
      {"/x.y/plan", "/x.y/plan.dv4", ""},  // dots in folders do not count
      {"/x/plan.DV4", "/x/plan.DV4.dv4", ""},
      {"/x/.dv4", "", ""},  // no name in front of the tail
      {"/x/", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(SceneFileForCreate(c.answer), c.create);
    EXPECT_EQ(SceneFileForLoad(c.answer), c.load);
  }
  EXPECT_EQ(SceneFileForCreate("/x/" + std::string(300, 'n')), "");
}

TEST_F(StartPageTest, CreateThroughSaveDialogOpensTheScene) {
  const std::string plan = Workspace().workspace + "/plan.dv4";
  StorageState secondRun;  // the storage of the second process
  std::optional<CurrentStorage> secondScope;
  for (bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "path already listed" : "new path");
    if (listed) {
      // A fresh process: the first run's scene file is released and deleted.
      JoinSceneLoad();
      ReleaseSceneFile();
      CloseSceneFile();
      ReleaseStartPage();
      std::filesystem::remove_all(HostPath(Workspace().workspace));
      std::filesystem::create_directories(HostPath(Workspace().workspace));
      secondScope.emplace(secondRun);
      SetWorkspacePaths(MakeWorkspacePaths(dir_, true));
      AddEntries(1);
      AddRecentScene("plan.dv4", plan.c_str());
    }
    platform_.QueueDialogAnswer(Workspace().workspace + "/plan");
    const uint64_t f = platform_.Frame();
    platform_.PushMouseMove(500, 100, f + 1);
    platform_.PushMousePress(500, 100, f + 2);
    platform_.PushMouseRelease(500, 100, f + 3);

    ASSERT_EQ(RunWithWatchdog(), 0);

    EXPECT_EQ(std::filesystem::file_size(HostPath(plan)), 2232u);
    EXPECT_TRUE(std::filesystem::exists(HostPath(Workspace().workspace + "/plan/0/frame/root.frame")));
    EXPECT_EQ(RecentScenes().count, listed ? 2u : 1u);
    EXPECT_STREQ(RecentScenes().entries[0].name, "plan");
    EXPECT_EQ(RecentScenes().entries[0].path, plan);
    EXPECT_TRUE(std::filesystem::exists(HostPath(Workspace().tableCfg)));
    EXPECT_TRUE(IsSceneFileInUse(plan.c_str()));
  }
  const auto requests = platform_.DialogRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].save);
  EXPECT_EQ(requests[0].title, G("创建场景..."));
  EXPECT_EQ(requests[0].initialDir, Workspace().workspace);
  // Scene files first, then every file, in both dialogs.
  const std::vector<FileFilter> filters = {{G("场景文件(*.dv4)"), "*.dv4"}, {"All Files(*.*)", "*.*"}};
  EXPECT_EQ(requests[0].filters, filters);
  // Window: 1100 x 690, centred in the 1920 x 1040 work area.
  int w = 0, h = 0;
  platform_.WindowSize(&w, &h);
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 690);
  const auto calls = platform_.WindowCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].kind, WindowCall::kOpen);
  EXPECT_EQ(calls[0].x, 410);
  EXPECT_EQ(calls[0].y, 175);
  EXPECT_EQ(timerStarts_, 2);
}

TEST_F(StartPageTest, CancelledOrRefusedDialogsDoNothing) {
  StartPage page(settings_);
  platform_.QueueDialogAnswer("");  // create cancelled
  Click(page, 500, 100);
  platform_.QueueDialogAnswer(Workspace().workspace + "/a.b.dv4");  // load refuses the tail
  Click(page, 700, 100);
  EXPECT_EQ(platform_.DialogRequests().size(), 2u);
  EXPECT_EQ(platform_.DialogRequests()[1].title, G("载入场景..."));
  EXPECT_FALSE(platform_.DialogRequests()[1].save);
  const std::vector<FileFilter> filters = {{G("场景文件(*.dv4)"), "*.dv4"}, {"All Files(*.*)", "*.*"}};
  EXPECT_EQ(platform_.DialogRequests()[1].filters, filters);
  EXPECT_EQ(RecentScenes().count, 0u);
  EXPECT_FALSE(page.Opened());

  // A created path whose scene folder would be too long: the scene file refuses it,
  // so it never enters the recent list, and the status line says why.
  const std::string workspace = Workspace().workspace + "/";
  ASSERT_LT(workspace.size(), 200u);
  platform_.QueueDialogAnswer(workspace + std::string(220 - workspace.size(), 'n'));  // 224 with ".dv4"
  Click(page, 500, 100);
  EXPECT_EQ(RecentScenes().count, 0u);
  EXPECT_FALSE(page.Opened());
  EXPECT_FALSE(page.statusText.empty());
}

TEST_F(StartPageTest, TwelveEntriesScrollByWheelAndThumb) {
  AddEntries(12);
  StartPage page(settings_);
  EXPECT_EQ(page.ThumbLength(), 430 * 8 / 12);
  for (int notch = 1; notch <= 5; ++notch) {
    platform_.PushWheel(200, 300, -120, platform_.Frame());
    page.Step();
    platform_.PaceFrame(120);
    EXPECT_EQ(page.firstRow, std::min(notch, 4)) << "notch " << notch;
  }
  EXPECT_NEAR(page.thumbPos, 4 * 430.0 / 12, 0.01);
  // The last visible row is entry 11.
  Hover(page, 100, 230 + 7 * 50 + 25);
  EXPECT_EQ(page.hoveredRow, 11);
  ASSERT_TRUE(platform_.WritePresentedPng(ShotPath("start_page_scrolled")));

  // A wheel notch up, then the thumb dragged two row steps back down.
  platform_.PushWheel(200, 300, 120, platform_.Frame());
  page.Step();
  EXPECT_EQ(page.firstRow, 3);
  const int thumbY = 200 + static_cast<int>(page.thumbPos) + 5;
  const int step = static_cast<int>(page.RowStep());
  platform_.PushMousePress(401, thumbY, platform_.Frame());
  platform_.PushMouseMove(401, thumbY + step, platform_.Frame(), kMouseLeft);
  platform_.PushMouseMove(401, thumbY + 5 * step, platform_.Frame(), kMouseLeft);
  page.Step();
  EXPECT_TRUE(page.thumbDragged);
  EXPECT_EQ(page.firstRow, 4);  // clamped to count - 8
  platform_.PushMouseMove(401, thumbY - 3 * step, platform_.Frame(), kMouseLeft);
  platform_.PushMouseRelease(401, thumbY - 3 * step, platform_.Frame());
  page.Step();
  EXPECT_EQ(page.firstRow, 0);
  EXPECT_FALSE(page.thumbDragged);
}

TEST_F(StartPageTest, HeldSceneShowsLockAndRefusesToOpen) {
  const std::string held = Workspace().workspace + "/held.dv4";
  const std::string late = Workspace().workspace + "/late.dv4";
  SceneHolder first, second;
  ASSERT_TRUE(first.Start(Workspace().workDir, held));
  AddRecentScene("held.dv4", held.c_str());
  AddRecentScene("late.dv4", late.c_str());
  ExamineRecentScenes();  // what start-up does
  ASSERT_EQ(RecentScenes().entries[0].inUse, 1);
  ASSERT_EQ(RecentScenes().entries[1].inUse, 0);

  StartPage page(settings_);
  Hover(page, 100, 255);
  EXPECT_EQ(page.hoveredRow, 0);
  ASSERT_TRUE(platform_.WritePresentedPng(ShotPath("start_page_in_use")));
  // The lock mark stands left of the row and the in-use line is drawn in red.
  const PresentedImage shot = platform_.Presented();
  auto countRed = [&](int l, int t, int r, int b) {
    int n = 0;
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) {
        const uint32_t c = shot.At(x, y);
        if (((c >> 16) & 0xFF) > 0xB0 && ((c >> 8) & 0xFF) < 0x90) ++n;
      }
    return n;
  };
  EXPECT_GT(countRed(500, 570, 800, 595), 20);
  int lockPixels = 0;
  for (int y = 240; y < 270; ++y)
    for (int x = 10; x < 40; ++x) lockPixels += (shot.At(x, y) & 0xFFFFFF) < 0x808080 ? 1 : 0;
  EXPECT_GT(lockPixels, 20);

  Click(page, 100, 255);
  EXPECT_FALSE(page.Opened());
  EXPECT_EQ(LoadSignals().loadState.load(), -1);

  // A file another instance opened after start-up is refused as well, and marked.
  ASSERT_TRUE(second.Start(Workspace().workDir, late));
  Click(page, 100, 305);
  EXPECT_FALSE(page.Opened());
  EXPECT_EQ(RecentScenes().entries[1].inUse, 1);

  // After the other instance ends, the next start opens the file normally.
  first.Release();
  second.Release();
  ExamineRecentScenes();
  EXPECT_EQ(RecentScenes().entries[0].inUse, 0);
  Click(page, 100, 255);
  EXPECT_TRUE(page.Opened());
  JoinSceneLoad();
  EXPECT_EQ(LoadSignals().sceneReady.load(), 1);
}

TEST_F(StartPageTest, WindowButtonsLinksAndDrag) {
  StartPage page(settings_);
  // Close is refused while a scene file loads.
  LoadSignals().loadState = 0;
  EXPECT_EQ(Click(page, 1070, 10), 0);
  EXPECT_TRUE(page.Loading());
  Hover(page, 500, 100);
  ASSERT_TRUE(platform_.WritePresentedPng(ShotPath("start_page_loading")));
  platform_.QueueDialogAnswer(Workspace().workspace + "/while_loading");
  Click(page, 500, 100);  // create does nothing while loading
  EXPECT_TRUE(platform_.DialogRequests().empty());
  LoadSignals().loadState = -1;
  EXPECT_EQ(Click(page, 1070, 10), -1);

  Click(page, 1020, 10);
  EXPECT_TRUE(platform_.IsMinimized());

  // Keys do nothing on the page and do not wait in the queue for the main window.
  platform_.PushChars("\x1b\r" + G("中"), platform_.Frame());
  page.Step();
  EXPECT_EQ(platform_.PendingKeyMsgs(), 0u);

  // Help links open the configured host with the fixed paths; empty rows do nothing.
  // The second group is laid out row by row: its row 2 stands under row 0.
  Click(page, 495, 430);  // "设置场景"
  Click(page, 500, 460);  // "自动批量写作"
  Click(page, 500, 490);  // an empty row place
  Click(page, 720, 430);  // an empty row place
  const auto opens = platform_.ShellOpens();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0], "https://help.example.test/quick/?article_id=64");
  EXPECT_EQ(opens[1], "https://help.example.test/quick/?article_id=65");

  // Dragging the top strip moves the window on every second move.
  int x0 = 0, y0 = 0;
  platform_.WindowPosition(&x0, &y0);
  platform_.PushMousePress(300, 40, platform_.Frame());
  for (int i = 1; i <= 4; ++i) platform_.PushMouseMove(300 + 10 * i, 40, platform_.Frame(), kMouseLeft);
  platform_.PushMouseRelease(340, 40, platform_.Frame());
  page.Step();
  int moves = 0;
  for (const auto& c : platform_.WindowCalls()) moves += c.kind == WindowCall::kMove ? 1 : 0;
  EXPECT_EQ(moves, 2);
  int x1 = 0, y1 = 0;
  platform_.WindowPosition(&x1, &y1);
  EXPECT_EQ(x1, x0 + 20 + 40);
  EXPECT_EQ(y1, y0);
}

// The first frame prepared on the workers (fonts and pictures built while start-up
// goes on) is the frame the page draws when it builds everything itself.
TEST_F(StartPageTest, WorkersPrepareTheSameFirstFrame) {
  AddEntries(3);
  BeginStartPageFonts();
  BeginStartPageArt();
  BeginStartPageArt();  // a second call changes nothing
  std::vector<uint32_t> fromWorkers;
  {
    StartPage page(settings_);
    Painter p(&page.Canvas());
    page.Draw(p);
    const Image& c = page.Canvas();
    fromWorkers.assign(c.Pixels(), c.Pixels() + static_cast<size_t>(c.Width()) * c.Height());
  }
  StartPage inPlace(settings_);  // the workers' result is taken: this one builds its own
  Painter p(&inPlace.Canvas());
  inPlace.Draw(p);
  const Image& c = inPlace.Canvas();
  ASSERT_EQ(fromWorkers.size(), static_cast<size_t>(c.Width()) * c.Height());
  EXPECT_TRUE(std::equal(fromWorkers.begin(), fromWorkers.end(), c.Pixels()));
  EXPECT_NE(c.At(600, 300), 0u);
}

TEST_F(StartPageTest, ClosingTheWindowEndsThePage) {
  platform_.RequestClose();
  EXPECT_EQ(RunStartPage(settings_), -1);
  EXPECT_EQ(platform_.Caption(), G("起始页 - Korvalin"));
}

// The window closed through the system while the scene loads: the load finishes,
// then the page ends the program instead of handing over to the main window.
TEST_F(StartPageTest, ClosingWhileASceneLoadsEndsAfterTheLoad) {
  // The user closes the window while the save dialog answers; the worker is told
  // when the page has seen the close.
  class Watched : public HeadlessPlatform {
   public:
    std::string FileDialog(const FileDialogRequest& request) override {
      RequestClose();
      return HeadlessPlatform::FileDialog(request);
    }
    bool IsRunning() override {
      const bool running = HeadlessPlatform::IsRunning();
      if (!running) closeSeen = true;
      return running;
    }
    std::atomic<bool> closeSeen{false};
  } sys;
  SetPlatform(&sys);
  // The worker holds still until the page has seen the close, so the close lands
  // while it loads.
  StorageHooks hooks;
  hooks.setFrameRates = [&sys](int, int) {
    while (!sys.closeSeen) std::this_thread::yield();
  };
  SetStorageHooks(hooks);

  const std::string plan = Workspace().workspace + "/plan.dv4";
  sys.QueueDialogAnswer(Workspace().workspace + "/plan");
  const uint64_t f = sys.Frame();
  sys.PushMousePress(500, 100, f + 1);
  sys.PushMouseRelease(500, 100, f + 1);
  const int result = RunStartPage(settings_);
  SetStorageHooks(StorageHooks{});
  SetPlatform(&platform_);

  EXPECT_EQ(result, -1);
  EXPECT_EQ(LoadSignals().sceneReady.load(), 1) << "the load ran to its end first";
  EXPECT_EQ(std::filesystem::file_size(HostPath(plan)), 2232u);
  EXPECT_TRUE(std::filesystem::exists(HostPath(Workspace().workspace + "/plan/0/frame/root.frame")));
}

// A scene file the program may read but not write opens read-only with its real
// header, is never saved over, and the status line says so. The opening runs in a
// child process that cannot write the file (as root, it drops to an ordinary user).
TEST_F(StartPageTest, ReadOnlySceneFileKeepsItsHeaderAndIsNeverReplaced) {
  const std::string path = Workspace().workspace + "/guarded.dv4";
  ASSERT_EQ(SetSceneFilePath(path.c_str()), SceneFileResult::kOk);
  RunSceneLoad();
  SceneHeader().viewMode = 1;
  SceneHeader().currentScene = 4;
  std::strcpy(SceneHeader().password, "pw");
  ASSERT_EQ(SaveSceneFileHeader(), SceneFileResult::kOk);
  ReleaseSceneFile();
  CloseSceneFile();
  const std::vector<uint8_t> bytes = kvtest::ReadBytes(HostPath(path));
  // The file is write-protected; its folder is open to everyone, so only the file's
  // own protection stands between a careless save and the user's header.
  ASSERT_EQ(chmod(HostPath(path).c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(HostPath(Workspace().workspace).c_str(), 0777), 0);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    std::memset(&SceneHeader(), 0, sizeof(SceneFileHeader));
    int code = 0;
    if (SetSceneFilePath(path.c_str()) != SceneFileResult::kOk) _exit(101);
    RunSceneLoad();
    if (LoadSignals().openResult.load() != SceneFileResult::kOk) code |= 1;
    if (!SceneFileReadOnly()) code |= 2;
    if (!HasScenePassword(SceneHeader()) || !CheckScenePassword("pw")) code |= 4;
    if (SceneHeader().viewMode != 1 || SceneHeader().currentScene != 4) code |= 8;
    SceneHeader().width = 640;  // what start-up's clamp to the screen would store
    if (SaveSceneFileHeader() != SceneFileResult::kRefused) code |= 16;
    if (SceneOpenNotice() != G("场景文件是只读的：窗口和视图的设置不会保存。")) code |= 32;
    if (!SceneTableOf(0) || SceneTableOf(0)->count != 10) code |= 64;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(kvtest::ReadBytes(HostPath(path)), bytes);
  chmod(HostPath(path).c_str(), 0644);
}

// What the loader repaired is on the status line for a moment before the page gives
// way to the main window.
TEST_F(StartPageTest, RepairsAreShownOnTheStatusLine) {
  const std::string path = Workspace().workspace + "/worn.dv4";
  ASSERT_EQ(SetSceneFilePath(path.c_str()), SceneFileResult::kOk);
  RunSceneLoad();
  const std::string record = StampPathString(kKindScene, SceneTableOf(0)->stamps[3], 0);
  ReleaseSceneFile();
  CloseSceneFile();
  std::vector<uint8_t> b = kvtest::ReadBytes(HostPath(record));
  b.resize(20000);
  kvtest::WriteBytes(HostPath(record), b.data(), b.size());
  AddRecentScene("worn.dv4", path.c_str());

  const uint64_t f = platform_.Frame();
  platform_.PushMouseMove(100, 255, f + 1);
  platform_.PushMousePress(100, 255, f + 2);
  platform_.PushMouseRelease(100, 255, f + 3);
  const uint64_t start = platform_.VirtualMs();
  ASSERT_EQ(RunWithWatchdog(), 0);
  ASSERT_NE(CurrentStartPage(), nullptr);
  EXPECT_EQ(CurrentStartPage()->statusText, G("场景已修复：1 个残缺记录已读入。"));
  EXPECT_GE(platform_.VirtualMs() - start, 3000u);
  ASSERT_TRUE(platform_.WritePresentedPng(ShotPath("start_page_repaired")));
  ASSERT_NE(SceneTableOf(0), nullptr);
  EXPECT_EQ(SceneTableOf(0)->count, 10u);
}

TEST_F(StartPageTest, HelpHostSetting) {
  StartPageSettings s;
  setenv("KORVALIN_HELP_HOST", "https://mirror.example/", 1);
  EXPECT_EQ(HelpHost(s), "https://mirror.example");
  unsetenv("KORVALIN_HELP_HOST");
  EXPECT_EQ(HelpHost(s), kDefaultHelpHost);
}

}  // namespace
}  // namespace kv
