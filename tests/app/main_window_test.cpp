#include <sys/stat.h>

#include "app/about_box.h"
#include "app/options_tab.h"
#include "app/themed_names.h"
#include "app/top_bar.h"
#include "board/daily_counter_panel.h"
#include "gfx/painter.h"
#include "shell_fixture.h"
#include "ui/writing/engine_panel.h"
#include "ui/writing/reply_box.h"

namespace kv {
namespace {

using kvtest::ShellTest;

TEST_F(ShellTest, ConstructionOpensTheDefaultPanelsAndTheDayFolder) {
  CMainWindow& w = Window();
  EXPECT_EQ(Stack(), (std::vector<int>{7, 6, 5, 4, 3}));
  EXPECT_EQ(Input().keyboardFocus, 7);
  EXPECT_EQ(Input().previousFocus, 6);
  EXPECT_FALSE(w.Locked());
  EXPECT_EQ(SceneHeader().enginePanels & 1, 1);
  struct stat st;
  EXPECT_EQ(stat((dir_ + "text/20240304").c_str(), &st), 0);

  // The panel rectangles of a 1280 x 800 window.
  const PanelEntry& e1 = PanelTable(4);
  const PanelEntry& r1 = PanelTable(6);
  const PanelEntry& e2 = PanelTable(5);
  const PanelEntry& r2 = PanelTable(7);
  EXPECT_EQ((std::vector<int>{e1.left, e1.top, e1.right, e1.bottom}), (std::vector<int>{358, 160, 566, 780}));
  // The two reply boxes share what is left evenly: (1280 - 794) / 2 = 243.
  EXPECT_EQ(r1.left, 566);
  EXPECT_EQ(r1.right - r1.left, 243);
  EXPECT_EQ(e2.left, r1.right);
  EXPECT_EQ(r2.left, e2.right);
  EXPECT_EQ(r2.right, kW - 20);
  EXPECT_EQ((std::vector<int>{PanelTable(3).left, PanelTable(3).top, PanelTable(3).bottom}),
            (std::vector<int>{0, 1, kH - 1}));
  EXPECT_EQ(PanelTable(1).left, kW / 2 - 300);
  EXPECT_EQ(PanelTable(2).top, kH / 2 - 45);
}

TEST_F(ShellTest, ASceneWithoutTheDailyPanelBitLeavesItOffTheStack) {
  SceneHeader().counterPanel = 0;
  Window();
  EXPECT_EQ(Stack(), (std::vector<int>{7, 6, 5, 4}));
}

TEST_F(ShellTest, HitTestTargetsAndStrictEdges) {
  CMainWindow& w = Window();
  struct Case {
    int x, y, target;
  } cases[] = {
      {338, 0, -2},                                                                   // top bar starts at x 338
      {kW - 1, 76, -2},       {kW - 15, kH - 15, -7},                                 // resize grip
      {kW - 16, kH - 15, -1},                                                         // its corner is outside
      {kW - 15, kH - 16, -1}, {359, 78, -5},                                          // options tab, strictly
      {358, 100, -1},         {428, 100, -1},         {359, 142, -1}, {400, 300, 4},  // engine panel 1
      {358, 300, -1},                                                                 // its left edge: not in it, board
      {566, 300, -1},                         // shared edge of engine panel 1 and reply box 1
      {567, 300, 6},          {100, 300, 3},  // the daily counter panel
      {100, 40, 3},                           // x < 338, y < 77: the panel covers it
  };
  for (const Case& c : cases) EXPECT_EQ(w.HitTest(c.x, c.y), c.target) << c.x << "," << c.y;

  // Without a panel there, the left part of the strip is the top bar by the last rule.
  ASSERT_EQ(ClosePanel(3), PanelStackResult::Done);
  EXPECT_EQ(w.HitTest(100, 40), -2);
  EXPECT_EQ(w.HitTest(100, 300), -1);

  // Overlapping panels: the one nearer the front is hit.
  ASSERT_EQ(OpenPanel(1), PanelStackResult::Done);
  EXPECT_EQ(w.HitTest(kW / 2, kH / 2), 6);  // the About box is at the back
  BringToFront(1);
  EXPECT_EQ(w.HitTest(kW / 2, kH / 2), 1);

  // The wizard view: the wizard box instead of the options tab.
  App().viewMode = 0;
  EXPECT_EQ(w.HitTest(400, 100), 10);
  EXPECT_EQ(w.HitTest(400, 77), -1);  // the wizard's top edge
}

TEST_F(ShellTest, TheBoardViewDrawsTheTopBarPanelsAndBorder) {
  CMainWindow& w = Window();
  ASSERT_EQ(OpenPanel(1), PanelStackResult::Done);
  BringToFront(1);
  w.About().SetShown(true);
  w.Bar().SetTitle(Utf8ToGbk("方案 - Korvalin"));
  ASSERT_EQ(Frame(), 0);
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("shell_main_window")));
  const PresentedImage img = platform_->Presented();
  ASSERT_EQ(img.width, kW);
  ASSERT_EQ(img.height, kH);
  // Top-bar background (row 167), the daily column fill, the border line (row 130).
  EXPECT_EQ(img.At(500, 50) & 0xFFFFFF, ThemeColor(167) & 0xFFFFFF);
  EXPECT_EQ(img.At(200, 300) & 0xFFFFFF, 0xEAEFF3u);
  EXPECT_EQ(img.At(kW - 1, 400) & 0xFFFFFF, ThemeColor(130) & 0xFFFFFF);
  EXPECT_EQ(img.At(kW / 2, kH - 1) & 0xFFFFFF, ThemeColor(130) & 0xFFFFFF);
  // The close button's cross sits in the middle of its 45 x 29 area.
  int dark = 0;
  for (int y = 8; y < 21; ++y)
    for (int x = kW - 30; x < kW - 15; ++x)
      if ((img.At(x, y) & 0xFF) < 0x90) ++dark;
  EXPECT_GT(dark, 8);
}

// The help picture is laid over the board colour once and copied every frame: the
// board shows exactly what laying it over the fresh board gives, in each theme and
// at each size.
TEST_F(ShellTest, TheHelpPictureLayerFollowsThemeAndSize) {
  CMainWindow& w = Window();
  for (int id : {kPanelEngine1, kPanelEngine2, kPanelReply1, kPanelReply2, kPanelDaily}) (void)ClosePanel(id);
  w.Engine(1).SetShown(false);  // and no countdown bars across the picture
  w.Engine(2).SetShown(false);
  const Image help = LoadNamed(kHelpBackName);
  ASSERT_FALSE(help.Empty());
  auto expectHelp = [&](const char* when) {
    const int width = App().windowWidth, height = App().windowHeight;
    Image want(help.Width(), help.Height(), ThemeColor(86));
    Painter p(&want);
    p.BlitAlpha(0, 0, help);
    const PresentedImage img = platform_->Presented();
    const int x0 = (width - 580) / 2 + 140, y0 = (height - 165) / 2 - 105;
    int checked = 0, differ = 0;
    for (int y = 0; y < help.Height(); ++y)
      for (int x = 0; x < help.Width(); ++x) {
        const int X = x0 + x, Y = y0 + y;
        if (X < 1 || Y < 40 || X >= width - 1 || Y >= height - 20) continue;  // bar, border and grip
        ++checked;
        differ += img.At(X, Y) != want.At(x, y);
      }
    EXPECT_GT(checked, help.Width() * help.Height() / 2) << when;
    EXPECT_EQ(differ, 0) << when;
  };
  Frame();
  expectHelp("first frame");
  const uint32_t before = ThemeColor(86);
  SetCurrentTheme(0);
  ASSERT_NE(ThemeColor(86), before);
  Frame();
  expectHelp("after a theme change");
  App().windowWidth = 1100;
  App().windowHeight = 700;
  platform_->OpenWindow(1100, 700, 0, 0);
  w.RebuildAtSize(1100, 700);
  Frame();
  expectHelp("after a resize");
}

TEST_F(ShellTest, AMaximisedWindowHasNoBorderLines) {
  App().centred = 0;
  Window();
  Frame();
  EXPECT_NE(platform_->Presented().At(kW - 1, 400) & 0xFFFFFF, ThemeColor(130) & 0xFFFFFF);
}

TEST(WeekdayTest, ZellerStyleIndexWithMondayFirst) {
  struct Case {
    int y, m, d, index;
  } cases[] = {
      {2024, 3, 4, 0},    // Monday
      {2024, 1, 1, 0},    // January counts as month 13 of 2023
      {2024, 2, 29, 3},   // Thursday, leap day
      {2023, 12, 31, 6},  // Sunday
      {2000, 1, 1, 5},    // Saturday
      {2100, 3, 1, 0},    // Monday, a century that is not a leap year
  };
  for (const Case& c : cases) EXPECT_EQ(WeekdayIndex(c.y, c.m, c.d), c.index) << c.y << "-" << c.m << "-" << c.d;
}

TEST(LockScreenDateTest, DateLineWithWeekdayName) {
  LocalTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 4;
  EXPECT_EQ(GbkToUtf8(LockScreenDate(t)), "3月4日, 星期一");
  t.month = 12;
  t.day = 29;  // a Sunday
  EXPECT_EQ(GbkToUtf8(LockScreenDate(t)), "12月29日, 星期日");
}

}  // namespace
}  // namespace kv
