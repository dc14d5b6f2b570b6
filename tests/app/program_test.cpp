// The whole program on the headless backend: start-up, the start page, a scene
// created through the (scripted) save dialog, the main window, the close button,
// shutdown. The test drives it from outside while RunProgram runs on its own thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <set>

#include "ai/engine_slot.h"
#include "app/app_state.h"
#include "app/startup.h"
#include "app/timers.h"
#include "platform/headless/headless_platform.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "storage/stamp.h"
#include "storage/storage_state.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs = 60000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A working folder of its own (the current folder while the program runs), the
// headless platform with the save dialog's answer queued, and RunProgram on a
// thread of its own; the folder goes when the test passed.
class ProgramRun {
 public:
  explicit ProgramRun(const HeadlessOptions& options = HeadlessOptions()) : sys(options) {
    char tmpl[] = "/tmp/korvalin-program-XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
    before_ = fs::current_path();
    fs::current_path(dir);
    SetPlatform(&sys);
    sys.QueueDialogAnswer(dir + "/workspace/plan");
  }
  ~ProgramRun() {
    if (program_.joinable()) {
      sys.RequestClose();  // a test that stopped early: the program ends as closed
      program_.join();
    }
    SetPlatform(nullptr);
    fs::current_path(before_);
    std::error_code ec;
    if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
  }
  void Start() {
    program_ = std::thread([this] {
      char name[] = "korvalin";
      char* argv[] = {name, nullptr};
      exitCode = RunProgram(1, argv);
    });
  }
  // Moves, presses and releases at (x, y) in the frames to come.
  void ClickAt(int x, int y) {
    const uint64_t f = sys.Frame() + 1;
    sys.PushMouseMove(x, y, f);
    sys.PushMousePress(x, y, f + 1);
    sys.PushMouseRelease(x, y, f + 2);
  }
  int Join() {
    program_.join();
    return exitCode;
  }

  HeadlessPlatform sys;
  ShellStates states;  // what main() builds; the test looks into it while the program runs
  std::string dir;
  int exitCode = -12345;

 private:
  fs::path before_;
  std::thread program_;
};

TEST(Program, StartPageToMainWindowAndBack) {
  HeadlessOptions options;
  options.workArea = WorkArea{0, 0, 1920, 1040};
  ProgramRun run(options);
  HeadlessPlatform& sys = run.sys;
  const std::string& dir = run.dir;
  run.Start();

  // The start page: 1100 x 690, centred on the work area.
  // A page left alone is drawn once: its first frame, then frames that present nothing.
  ASSERT_TRUE(WaitFor([&] { return sys.PresentCount() >= 1 && sys.Frame() > 2; }));
  int w = 0, h = 0;
  sys.WindowSize(&w, &h);
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 690);
  EXPECT_EQ(sys.Caption(), "\xC6\xF0\xCA\xBC\xD2\xB3 - Korvalin");  // "起始页 - Korvalin"

  // "创建场景": press and release over the button.
  const uint64_t pagePresents = sys.PresentCount();
  run.ClickAt(560, 106);

  // The main window at the new scene's size, centred on the work area.
  ASSERT_TRUE(WaitFor([&] {
    int ww = 0, hh = 0;
    sys.WindowSize(&ww, &hh);
    return ww == 1800 && hh == 950 && sys.PresentCount() > pagePresents + 1 && App().runCode == kRunRunning;
  })) << "the main window never came";
  int x = 0, y = 0;
  sys.WindowPosition(&x, &y);
  EXPECT_EQ(x, 60);
  EXPECT_EQ(y, 45);
  EXPECT_EQ(sys.Caption(), "plan - Korvalin");
  // Wait for a drawn frame of the main window and look at the top bar's colour.
  const uint64_t seen = sys.Frame();
  ASSERT_TRUE(WaitFor([&] { return sys.Frame() > seen + 2; }));
  PresentedImage shot = sys.Presented();
  EXPECT_EQ(shot.width, 1800);
  EXPECT_EQ(shot.At(400, 60) & 0xFFFFFF, 0xEAEFF3u);
  if (const char* out = std::getenv("KORVALIN_TEST_SHOTS"))
    sys.WritePresentedPng(std::string(out) + "/program_main.png");

  // The close button: the last 45 x 29 pixels of the top bar.
  run.ClickAt(1780, 14);
  EXPECT_EQ(run.Join(), 0);

  EXPECT_EQ(fs::file_size(dir + "/workspace/plan.dv4"), 2232u);
  EXPECT_TRUE(fs::exists(dir + "/workspace/plan/0/frame/root.frame"));
  EXPECT_EQ(fs::file_size(dir + "/config.cfg"), 4376u);
  EXPECT_EQ(fs::file_size(dir + "/table.cfg"), 46360u);
  EXPECT_TRUE(fs::is_directory(dir + "/text"));
  EXPECT_TRUE(fs::is_directory(dir + "/tmp"));

  // The ten default scenes are ten scene files with ten stamps, and the loader reads
  // every one of them back (one shared stamp would leave a single file).
  std::set<std::string> sceneFiles;
  for (const auto& e : fs::recursive_directory_iterator(dir + "/workspace/plan/0/frame"))
    if (e.is_regular_file() && e.path().extension() == ".frame" && e.path().filename() != "root.frame")
      sceneFiles.insert(e.path().string());
  EXPECT_EQ(sceneFiles.size(), 10u);
  // A fresh storage state reads the folder back, as the next start would.
  StorageState storage;
  CurrentStorage currentStorage(storage);
  ASSERT_EQ(SetSceneFilePath((dir + "/workspace/plan.dv4").c_str()), SceneFileResult::kOk);
  ASSERT_EQ(CheckSceneFile(), 0);
  ASSERT_EQ(LoadSceneFile(), 0);
  ASSERT_NE(SceneTableOf(0), nullptr);
  ASSERT_EQ(SceneTableOf(0)->count, 10u);
  std::set<std::string> loaded;
  for (int s = 0; s < 10; ++s) {
    ASSERT_NE(SceneAt(0, s), nullptr) << s;
    loaded.insert(fs::absolute(StampPathString(kKindScene, SceneTableOf(0)->stamps[s], 0)).lexically_normal().string());
  }
  std::set<std::string> onDisk;
  for (const std::string& f : sceneFiles) onDisk.insert(fs::path(f).lexically_normal().string());
  EXPECT_EQ(loaded, onDisk);
  CloseSceneFile();
}

// The main window cannot be opened after the start page (a display gone): the
// program ends with -1, and everything start-up took is given back on the way out:
// the timer threads stopped and joined (a joinable thread left behind would end the
// process in std::terminate), the slot tables freed, the scene file closed.
TEST(Program, AMainWindowThatCannotOpenEndsCleanly) {
  ProgramRun run;
  run.sys.FailWindowOpensFrom(2);  // the start page's window opens, the main window's not
  run.Start();
  ASSERT_TRUE(WaitFor([&] { return run.sys.PresentCount() >= 1 && run.sys.Frame() > 2; }));
  run.ClickAt(560, 106);  // "创建场景"
  EXPECT_EQ(run.Join(), -1);
  EXPECT_FALSE(TimerThreadsRunning());
  // The slot tables belong to RunProgram's writing state, which is gone with it.
  EXPECT_FALSE(IsSceneFileInUse((run.dir + "/workspace/plan.dv4").c_str())) << "the scene file is let go";
}

}  // namespace
}  // namespace kv
