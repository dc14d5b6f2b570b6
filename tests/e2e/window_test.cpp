// The real program under X: the start page opens at its place, a scene is created
// through the (scripted) save dialog, the main window is placed, dragged by its top
// bar and closed with its close button; a synthetic close ends the process with 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "e2e/x11_driver.h"

namespace kv::e2e {
namespace {

namespace fs = std::filesystem;

// The program reports each start-up step on standard error, which a failed test shows.
const std::string kTraceStartUp = "KORVALIN_LOG_LEVEL=debug";

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    int rc = 0;
    kv::e2e::Run({"xdotool", "version"}, &rc);
    if (rc != 0) GTEST_SKIP() << "xdotool missing";
    // Only one real window test at a time may own the display's pointer.
    char tmpl[] = "/tmp/korvalin-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The screen's size is the work area (no window manager).
    Screenshot s = TakeScreenshot();
    screenW_ = s.width;
    screenH_ = s.height;
    ASSERT_GT(screenW_, 1200);
    ASSERT_GT(screenH_, 800);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_, ec);
  }
  void Shot(const std::string& name) {
    const char* out = std::getenv("KORVALIN_E2E_SHOTS");
    if (out && *out) SaveScreenshotPng(std::string(out) + "/" + name + ".png");
  }

  std::string dir_;
  int screenW_ = 0, screenH_ = 0;
};

TEST_F(RealWindow, StartPageOpensCentredAndAClosesEndsWithZero) {
  Program app(KORVALIN_EXE, dir_, {kTraceStartUp});
  unsigned long win = WaitForWindow("Korvalin", 90000);
  ASSERT_NE(win, 0u) << "no window appeared; the program " << (app.Running() ? "still runs" : "ended");
  Geometry g = WindowGeometry(win);
  EXPECT_EQ(g.width, 1100);
  EXPECT_EQ(g.height, 690);
  EXPECT_EQ(g.x, screenW_ / 2 - 550);
  EXPECT_EQ(g.y, screenH_ / 2 - 345);
  // The left pane's colour and the page frame.
  EXPECT_TRUE(WaitForPixel(g.x + 100, g.y + 650, 0xFFEEF1F5, 20000));
  EXPECT_EQ(TakeScreenshot().At(g.x, g.y + 300) & 0xFFFFFF, 0xD7D6D5u);
  Shot("start_page");
  // A synthetic close: the system asks the program to end.
  auto t0 = std::chrono::steady_clock::now();
  kill(app.Pid(), SIGTERM);
  EXPECT_EQ(app.Wait(10000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "a close must end the program promptly";
  EXPECT_TRUE(fs::exists(dir_ + "/config.cfg"));
  EXPECT_EQ(fs::file_size(dir_ + "/config.cfg"), 4376u);
  EXPECT_EQ(fs::file_size(dir_ + "/table.cfg"), 46360u);
}

TEST_F(RealWindow, CreateSceneDragAndCloseWithTheCloseButton) {
  const std::string scene = dir_ + "/workspace/plan";
  Program app(KORVALIN_EXE, dir_, {kTraceStartUp, "KORVALIN_DIALOG_ANSWER=" + scene});
  unsigned long win = WaitForWindow("Korvalin", 90000);
  ASSERT_NE(win, 0u) << "no window appeared; the program " << (app.Running() ? "still runs" : "ended");
  Geometry g = WindowGeometry(win);
  ASSERT_TRUE(WaitForPixel(g.x + 100, g.y + 650, 0xFFEEF1F5, 20000));

  // "创建场景" at (470, 90), 180 x 32.
  Click(g.x + 470 + 90, g.y + 90 + 16);
  win = WaitForWindow("plan - Korvalin", 30000);
  ASSERT_NE(win, 0u) << "the scene did not open";
  // The caption changes when the scene starts loading; the window takes its new size
  // once the main window is built.
  for (int i = 0; i < 200 && WindowGeometry(win).width != 1800; ++i) SleepMs(50);
  g = WindowGeometry(win);
  EXPECT_EQ(g.width, 1800);
  EXPECT_EQ(g.height, 950);
  EXPECT_EQ(g.x, (screenW_ - 1800) / 2);
  EXPECT_EQ(g.y, (screenH_ - 950) / 2);
  // The top bar in the light theme.
  EXPECT_TRUE(WaitForPixel(g.x + 10, g.y + 10, 0xFFEAEFF3, 20000));
  Shot("main_window");

  // Drag the window by its top bar, left of the window buttons.
  const int startX = g.x + 600, startY = g.y + 40;
  MoveMouse(startX, startY);
  SleepMs(100);
  MouseDown(1);
  SleepMs(100);
  for (int i = 1; i <= 12; ++i) {
    MoveMouse(startX - 5 * i, startY - 2 * i);
    SleepMs(30);
  }
  SleepMs(200);
  MouseUp(1);
  SleepMs(300);
  Geometry moved = WindowGeometry(win);
  EXPECT_LT(moved.x, g.x) << "the window did not follow the drag";
  EXPECT_LT(moved.y, g.y);
  EXPECT_EQ(moved.width, 1800);

  // The close button: the last 45 pixels of the top bar, 29 high.
  Click(moved.x + moved.width - 22, moved.y + 14);
  EXPECT_EQ(app.Wait(10000), 0);
  EXPECT_TRUE(fs::exists(scene + ".dv4"));
  EXPECT_EQ(fs::file_size(scene + ".dv4"), 2232u);
  EXPECT_TRUE(fs::is_directory(scene + "/0/frame"));
  EXPECT_TRUE(fs::exists(scene + "/0/frame/root.frame"));
}

// A scene named in the real save dialog opens in the writing wizard: text typed on
// each page (ASCII and Chinese, through the window system's text input), the next
// and finish buttons, "qaa.bin" in the scene folder and the board view afterwards;
// the top bar's menu.
TEST_F(RealWindow, NewSceneWizardToTheBoard) {
  const std::string scene = dir_ + "/workspace/copy";
  // The real save dialog this time (no scripted answer): the user names the scene in it.
  Program app(KORVALIN_EXE, dir_, {kTraceStartUp});
  unsigned long win = WaitForWindow("Korvalin", 90000);
  ASSERT_NE(win, 0u) << "no window appeared; the program " << (app.Running() ? "still runs" : "ended");
  Geometry g = WindowGeometry(win);
  ASSERT_TRUE(WaitForPixel(g.x + 100, g.y + 650, 0xFFEEF1F5, 20000));
  Click(g.x + 470 + 90, g.y + 90 + 16);
  // The dialog opens in the workspace folder; without a window manager it takes
  // the keyboard only when it is given the focus.
  const unsigned long dialog = WaitForWindow("创建场景", 60000);
  ASSERT_NE(dialog, 0u) << "the save dialog did not open";
  SleepMs(500);
  kv::e2e::Run({"xdotool", "windowfocus", "--sync", std::to_string(dialog)});
  SleepMs(300);
  kv::e2e::Run({"xdotool", "type", "--delay", "60", "copy"});
  SleepMs(300);
  kv::e2e::Run({"xdotool", "key", "Return"});
  win = WaitForWindow("copy - Korvalin", 30000);
  ASSERT_NE(win, 0u) << "the scene did not open";
  for (int i = 0; i < 200 && WindowGeometry(win).width != 1800; ++i) SleepMs(50);
  g = WindowGeometry(win);
  ASSERT_EQ(g.width, 1800);
  // The wizard: its band in the wizard colour, white below. The band's colour is
  // also the console's, so the first frames of the window may show it before the
  // wizard is drawn: wait for the white too.
  ASSERT_TRUE(WaitForPixel(g.x + 5, g.y + 120, 0xFFEAEFF3, 20000));
  EXPECT_TRUE(WaitForPixel(g.x + 5, g.y + 300, 0xFFFFFFFF, 20000));

  auto type = [](const std::string& utf8) {
    kv::e2e::Run({"xdotool", "type", "--delay", kv::e2e::TypeDelayFor(utf8), utf8});
    SleepMs(300);
  };
  auto key = [](const std::string& name) {
    kv::e2e::Run({"xdotool", "key", name});
    SleepMs(150);
  };
  const int nextX = g.x + g.width - 180 + 50, nextY = g.y + g.height - 100 + 20;
  auto next = [&] {
    SleepMs(400);  // never a double click
    Click(nextX, nextY);
    SleepMs(400);
  };
  // The text view takes the keys once it was clicked.
  Click(g.x + 300, g.y + 320);
  SleepMs(400);
  type("Phone X");
  key("Return");
  key("Return");
  type("手机");
  Shot("wizard_page_1_typed");
  next();
  type("night photos");
  next();
  type("battery");
  next();
  type("material 材料");
  Shot("wizard_page_4_typed");
  next();  // finish

  // The board view: the console's fill where the wizard's white was.
  EXPECT_TRUE(WaitForPixel(g.x + 5, g.y + 400, 0xFFEAEFF3, 20000));
  Shot("board_after_wizard");
  const std::string options = scene + "/qaa.bin";
  ASSERT_TRUE(fs::exists(options));
  ASSERT_EQ(fs::file_size(options), 270368u);
  {
    std::FILE* f = std::fopen(options.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string bytes(270368, '\0');
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    int32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    EXPECT_EQ(count, 2);  // "Phone X" and "手机": the empty line is dropped
    EXPECT_STREQ(bytes.data() + 4, "Phone X");
    EXPECT_STREQ(bytes.data() + 4 + 256, "\xCA\xD6\xBB\xFA");  // 手机 in GBK
    EXPECT_STREQ(bytes.data() + 25604 + 4, "night photos");
    EXPECT_EQ(std::string(bytes.data() + 204832, 9), "material ");
  }

  // The top bar's menu under a right click, closed with Esc.
  Click(g.x + 700, g.y + 40, 3);
  SleepMs(500);
  const Screenshot menu = TakeScreenshot();
  Shot("top_bar_menu");
  EXPECT_EQ(menu.At(g.x + 700 + 100, g.y + 40 + 4 + 23 + 1) & 0xFFFFFF, 0xFCFCFCu);
  key("Escape");

  Click(g.x + g.width - 22, g.y + 14);
  EXPECT_EQ(app.Wait(10000), 0);
}

// With no display to reach, SDL would settle for a driver that draws nowhere; the
// program must end at once with -1 instead of running on unseen.
TEST(NoDisplay, TheProgramEndsWithMinusOneInsteadOfRunningUnseen) {
  char tmpl[] = "/tmp/korvalin-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  Program app(KORVALIN_EXE, dir, {"DISPLAY=:973", "WAYLAND_DISPLAY=korvalin-no-such-display", "SDL_VIDEODRIVER="});
  EXPECT_EQ(app.Wait(20000), -1);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace kv::e2e
