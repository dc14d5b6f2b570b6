// The whole program on the headless backend: start-up, the start page, a scene
// created through the (scripted) save dialog, the main window, the close button,
// shutdown. The test drives it from outside while RunProgram runs on its own thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <set>

#include "app/app_state.h"
#include "app/startup.h"
#include "app/timers.h"
#include "ai/engine_slot.h"
#include "platform/headless/headless_platform.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "storage/stamp.h"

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

TEST(Program, StartPageToMainWindowAndBack) {
  char tmpl[] = "/tmp/korvalin-program-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const fs::path before = fs::current_path();
  fs::current_path(dir);

  HeadlessOptions options;
  options.workArea = WorkArea{0, 0, 1920, 1040};
  HeadlessPlatform sys(options);
  SetPlatform(&sys);
  sys.QueueDialogAnswer(dir + "/workspace/plan");

  int exitCode = -12345;
  std::thread program([&] {
    char name[] = "korvalin";
    char* argv[] = {name, nullptr};
    exitCode = RunProgram(1, argv);
  });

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
  uint64_t f = sys.Frame() + 1;
  sys.PushMouseMove(560, 106, f);
  sys.PushMousePress(560, 106, f + 1);
  sys.PushMouseRelease(560, 106, f + 2);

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
  if (const char* out = std::getenv("KORVALIN_TEST_SHOTS")) sys.WritePresentedPng(std::string(out) + "/program_main.png");

  // The close button: the last 45 x 29 pixels of the top bar.
  f = sys.Frame() + 1;
  sys.PushMouseMove(1780, 14, f);
  sys.PushMousePress(1780, 14, f + 1);
  sys.PushMouseRelease(1780, 14, f + 2);
  program.join();
  EXPECT_EQ(exitCode, 0);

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

  SetPlatform(nullptr);
  fs::current_path(before);
  std::error_code ec;
  if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

// The main window cannot be opened after the start page (a display gone): the
// program ends with -1, and everything start-up took is given back on the way out:
// the timer threads stopped and joined (a joinable thread left behind would end the
// process in std::terminate), the slot tables freed, the scene file closed.
TEST(Program, AMainWindowThatCannotOpenEndsCleanly) {
  char tmpl[] = "/tmp/korvalin-program-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  HeadlessPlatform sys;
  SetPlatform(&sys);
  sys.QueueDialogAnswer(dir + "/workspace/plan");
  sys.FailWindowOpensFrom(2);  // the start page's window opens, the main window's not

  int exitCode = -12345;
  std::thread program([&] {
    char name[] = "korvalin";
    char* argv[] = {name, nullptr};
    exitCode = RunProgram(1, argv);
  });
  ASSERT_TRUE(WaitFor([&] { return sys.PresentCount() >= 1 && sys.Frame() > 2; }));
  const uint64_t f = sys.Frame() + 1;
  sys.PushMouseMove(560, 106, f);
  sys.PushMousePress(560, 106, f + 1);
  sys.PushMouseRelease(560, 106, f + 2);
  program.join();
  EXPECT_EQ(exitCode, -1);
  EXPECT_FALSE(TimerThreadsRunning());
  EXPECT_FALSE(SlotTablesAllocated());
  EXPECT_FALSE(IsSceneFileInUse((dir + "/workspace/plan.dv4").c_str())) << "the scene file is let go";

  SetPlatform(nullptr);
  fs::current_path(before);
  std::error_code ec;
  if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace kv
