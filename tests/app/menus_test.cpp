// The context menu end to end on the headless window: which panels have which
// items, placement at the window's edges, hover, click, click outside, the
// accelerators, the gestures, every item's effect, the pre-rendered item images,
// and the About box and update notice the settings menu opens.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ai/engine_slot.h"
#include "ai/service_settings.h"
#include "app/about_box.h"
#include "app/startup.h"
#include "app/update_notice.h"
#include "board/context_menu.h"
#include "board/daily_counter_panel.h"
#include "board/text_box.h"
#include "shell_fixture.h"
#include "ui/writing/engine_panel.h"
#include "ui/writing/reply_box.h"

namespace kv {
namespace {

using kvtest::E;
using kvtest::W;

using kvtest::ShellTest;

class MenusTest : public ShellTest {
 protected:
  ContextMenu& Menu() { return Window().Menu(); }
  std::vector<int> Items() {
    std::vector<int> items;
    for (int i = 0; i < Menu().ItemCount(); ++i) items.push_back(Menu().ItemAt(i));
    return items;
  }
  // The settings button's way in: the sentinel point, shown at once.
  void OpenSettingsMenu() {
    Window();
    ASSERT_EQ(Menu().OpenMenu(-2, kSettingsMenuX, kSettingsMenuY, -1), -1);
    ASSERT_TRUE(Menu().IsOpen());
    Frame();
  }
  // Clicks the row of a listed item.
  void ClickItem(int item) {
    ASSERT_TRUE(Menu().IsOpen());
    Click(Menu().ItemX(item) + 60, Menu().ItemY(item) + 11);
  }
  // The daily limit line of the console, in window pixels.
  int LimitLineX() { return Window().Daily().X() + 100; }
  int LimitLineY() { return Window().Daily().ListTop() + 190; }
};

TEST_F(MenusTest, EachPanelListsItsItemsOnlyWhenItsPreconditionHolds) {
  CMainWindow& w = Window();
  struct Case {
    int x, y;
    std::vector<int> items;  // empty: no menu
  } cases[] = {
      {600, 40, {10, 7, 33}},                 // the top bar
      {w.Reply(1).X() + 40, 400, {104}},      // reply box 1
      {w.Reply(2).X() + 40, 400, {104}},      // reply box 2
      {LimitLineX(), LimitLineY(), {122}},    // the console's daily limit line
      {LimitLineX(), LimitLineY() + 60, {}},  // elsewhere in the console
      {w.Engine(1).X() + 40, 400, {}},        // engine 1 with no row under the pointer
      {w.Engine(2).X() + 40, 400, {}},        // engine 2 has no menu
      {kW - 8, 400, {}},                      // empty board
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    platform_->AdvanceTime(1000);
    RightClick(c.x, c.y);
    EXPECT_EQ(Menu().IsOpen(), !c.items.empty());
    if (!c.items.empty()) {
      EXPECT_EQ(Items(), c.items);
    }
    if (Menu().IsOpen()) Key(27);
    EXPECT_FALSE(Menu().IsOpen());
  }
  // The accelerators go with the list positions.
  RightClick(600, 40);
  EXPECT_EQ(Menu().AcceleratorAt(0), -1);
  EXPECT_EQ(Menu().AcceleratorAt(1), 'l');
  EXPECT_EQ(Menu().AcceleratorAt(2), -1);

  // A console that is not shown has no menu either.
  Key(27);
  ASSERT_EQ(ClosePanel(kPanelDaily), PanelStackResult::Done);
  EXPECT_EQ(Menu().OpenMenu(kPanelDaily, LimitLineX(), LimitLineY(), -1), -1);
  EXPECT_FALSE(Menu().IsOpen());
}

TEST_F(MenusTest, EngineOneMenuActsOnTheRowUnderThePointerWhenItOpened) {
  CMainWindow& w = Window();
  // The row the engine panel reports under the pointer (its hover keeps it); here
  // set through the hook, so the menu's side is seen on its own.
  int hovered = 2;
  Menu().Hooks().engineEntry = [&] { return hovered; };
  RightClick(w.Engine(1).X() + 40, 400);
  ASSERT_TRUE(Menu().IsOpen());
  EXPECT_EQ(Items(), (std::vector<int>{106}));
  EXPECT_EQ(Menu().AcceleratorAt(0), 'x');
  EXPECT_EQ(Menu().EngineTarget(), 2);
  hovered = 5;  // the pointer moves on; the menu keeps the row it opened for
  Frame();
  EXPECT_EQ(Menu().EngineTarget(), 2);
  Key('x');
  EXPECT_FALSE(Menu().IsOpen());
  // Engine 2's panel never has a menu, whatever row is under the pointer.
  RightClick(w.Engine(2).X() + 40, 400);
  EXPECT_FALSE(Menu().IsOpen());
}

TEST_F(MenusTest, PlacementKeepsTheMenuInsideTheBottomAndRightEdges) {
  Window();
  struct Case {
    int x, y;
    int left, top, right, bottom;
  } cases[] = {
      // three items: 8 + 3 x 23 = 77 pixels high, 186 wide
      {600, 40, 600, 40, 786, 117},
      {600, kH - 10, 600, kH - 3 - 77, 786, kH - 3},  // 10 pixels above the bottom
      {kW - 20, 40, kW - 186, 40, kW, 117},           // near the right edge
      {kW - 1, kH - 1, kW - 186, kH - 80, kW, kH - 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    Menu().OpenMenu(-2, c.x, c.y, -1);
    ASSERT_TRUE(Menu().IsOpen());
    EXPECT_EQ(Menu().Left(), c.left);
    EXPECT_EQ(Menu().Top(), c.top);
    EXPECT_EQ(Menu().Right(), c.right);
    EXPECT_EQ(Menu().Bottom(), c.bottom);
    EXPECT_EQ(Menu().Right() - Menu().Left(), ContextMenu::kWidth);
    // Rows: 3 pixels in, the first 4 pixels below the top, 23 apart.
    EXPECT_EQ(Menu().ItemX(10), c.left + 3);
    EXPECT_EQ(Menu().ItemY(10), c.top + 4);
    EXPECT_EQ(Menu().ItemY(7), c.top + 27);
    EXPECT_EQ(Menu().ItemY(33), c.top + 50);
    Menu().Close();
  }
  // The same through a real right click near the right end of the top bar.
  RightClick(kW - 30, 40);
  ASSERT_TRUE(Menu().IsOpen());
  EXPECT_EQ(Menu().Right(), kW);
  EXPECT_EQ(Menu().Left(), kW - 186);
}

TEST_F(MenusTest, SettingsMenuOpensBelowTheButtonAndShiftARunsAbout) {
  OpenSettingsMenu();
  EXPECT_EQ(Items(), (std::vector<int>{123, 124, 125, 103, 102}));
  EXPECT_EQ(Menu().AcceleratorAt(4), 'a');
  EXPECT_EQ(Menu().Left(), 10);
  EXPECT_EQ(Menu().Top(), 34);
  EXPECT_EQ(Menu().Bottom(), 34 + 8 + 5 * 23);

  Key('A');  // Shift+A: upper case is folded
  EXPECT_FALSE(Menu().IsOpen());
  EXPECT_TRUE(Window().About().Shown());
  EXPECT_EQ(PanelAt(0), kPanelAbout);

  // Once more with a lower-case a: the About box toggles off.
  OpenSettingsMenu();
  Key('a');
  EXPECT_FALSE(Window().About().Shown());
  EXPECT_EQ(PanelIndex(kPanelAbout), kUnset);
}

TEST_F(MenusTest, KeysThatNoItemHasLeaveTheMenuOpen) {
  OpenSettingsMenu();
  for (int code : {int{'z'}, int{'Q'}, int{'l'}, int{'1'}, int{' '}, 200}) {
    Key(code);
    EXPECT_TRUE(Menu().IsOpen()) << code;
  }
  // While the input method is composing a character, even a listed letter waits.
  TextBox ime(TextBoxOptions::Wizard());
  ime.Create(0, 0, 200, 100, "", 3);
  ime.Key(0xB0);
  ASSERT_NE(ComposingCount(), 0);
  Menu().MenuKey('a');
  EXPECT_TRUE(Menu().IsOpen());
  EXPECT_FALSE(Window().About().Shown());
  ime.Key(0xA1);
  ASSERT_EQ(ComposingCount(), 0);
  Menu().MenuKey('a');
  EXPECT_FALSE(Menu().IsOpen());
  EXPECT_TRUE(Window().About().Shown());
}

TEST_F(MenusTest, HoverMarksTheRowAClickRunsItAndAClickOutsideClosesIt) {
  Window();
  RightClick(600, 40);
  ASSERT_TRUE(Menu().IsOpen());
  Move(650, Menu().ItemY(7) + 5);
  Frame();
  Frame();
  EXPECT_TRUE(Menu().Hovered(7));
  EXPECT_FALSE(Menu().Hovered(10));
  // Drawn highlighted: the row's rounded corner pixel shows through.
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("menus_top_bar_menu")));
  const PresentedImage img = platform_->Presented();
  EXPECT_EQ(img.At(Menu().ItemX(7), Menu().ItemY(7)), 0xFFFCFCFCu);
  EXPECT_EQ(img.At(Menu().ItemX(7) + 100, Menu().ItemY(7) + 1), 0xFFDDE3E7u);    // highlighted fill
  EXPECT_EQ(img.At(Menu().ItemX(10) + 100, Menu().ItemY(10) + 1), 0xFFFCFCFCu);  // normal fill

  // A left click outside: closed, nothing ran.
  platform_->AdvanceTime(1000);
  Click(300, 500);
  EXPECT_FALSE(Menu().IsOpen());
  EXPECT_FALSE(Window().Locked());
  EXPECT_EQ(OpenBoxType(), kBoxNone);

  // A click inside the menu's margin above the first row runs nothing and keeps it.
  RightClick(600, 40);
  platform_->AdvanceTime(1000);
  Click(650, Menu().Top() + 2);
  EXPECT_TRUE(Menu().IsOpen());

  // A click on 关闭 ends the program.
  platform_->AdvanceTime(1000);
  runCodes_.clear();
  ClickItem(33);
  EXPECT_FALSE(Menu().IsOpen());
  EXPECT_NE(std::find(runCodes_.begin(), runCodes_.end(), kRunQuit), runCodes_.end());
}

TEST_F(MenusTest, EveryItemHasItsEffect) {
  CMainWindow& w = Window();

  // 10: the window-size box.
  RightClick(600, 40);
  ClickItem(10);
  EXPECT_EQ(OpenBoxType(), kBoxWindowSize);
  w.Box().Close();

  // 122: the daily-target box with its top-left at the right-click point.
  platform_->AdvanceTime(1000);
  RightClick(LimitLineX(), LimitLineY());
  EXPECT_EQ(CurrentView().mouseX, LimitLineX());
  ClickItem(122);
  ASSERT_EQ(OpenBoxType(), kBoxDailyTarget);
  EXPECT_EQ(w.Box().left, LimitLineX());
  EXPECT_EQ(w.Box().top, LimitLineY());
  w.Box().Close();

  // 103: the update notice at the bottom right, in front; again: it stays put.
  platform_->AdvanceTime(1000);
  OpenSettingsMenu();
  ClickItem(103);
  ASSERT_TRUE(w.Update().Shown());
  EXPECT_EQ(w.Update().X(), kW - 410);
  EXPECT_EQ(w.Update().Y(), kH - 100);
  EXPECT_EQ(PanelAt(0), kPanelUpdate);
  w.Update().PlaceAt(200, 300);
  Menu().RunMenuItem(103);
  EXPECT_EQ(w.Update().X(), 200);
  EXPECT_EQ(w.Update().Y(), 300);

  // 102: the About box in the middle, in front of the notice; again: hidden.
  Menu().RunMenuItem(102);
  ASSERT_TRUE(w.About().Shown());
  EXPECT_EQ(w.About().X(), kW / 2 - 300);
  EXPECT_EQ(w.About().Y(), kH / 2 - 190);
  EXPECT_EQ(Stack().front(), kPanelAbout);
  Menu().RunMenuItem(102);
  EXPECT_FALSE(w.About().Shown());
  EXPECT_EQ(PanelIndex(kPanelAbout), kUnset);
  EXPECT_EQ(Stack().front(), kPanelUpdate);

  // 124: the service settings box, over the board; the panels stay.
  const std::vector<int> stack = Stack();
  OpenSettingsMenu();
  ClickItem(124);
  EXPECT_FALSE(Menu().IsOpen());
  EXPECT_EQ(Stack(), stack);
  EXPECT_EQ(App().viewMode, 1);
  EXPECT_EQ(OpenBoxType(), kBoxService);
  Window().Box().BoxKey(27);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  // 125: the price box, likewise; Esc closes it.
  OpenSettingsMenu();
  ClickItem(125);
  EXPECT_FALSE(Menu().IsOpen());
  EXPECT_EQ(OpenBoxType(), kBoxPrices);
  Window().Box().BoxKey(27);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  Menu().RunMenuItem(126);  // past the catalogue: nothing either
  Menu().RunMenuItem(-1);

  // 106 on a row the engine refuses (none under the pointer, or still being
  // written): reply box 1 keeps its place and its slot.
  const int replyIndex = PanelIndex(kPanelReply1);
  Menu().RunMenuItem(106);
  EXPECT_EQ(PanelIndex(kPanelReply1), replyIndex);
  EXPECT_EQ(w.Reply(1).SlotShown(), -1);

  // 104 from the menu of reply box 2 copies that box's whole text.
  {
    ASSERT_EQ(AllocateSlotTables(W()), 0);
    const int slot = CreateSlot(E(2), "copied");
    ASSERT_GE(slot, 0);
    CopyGbkField(Slot(E(2), slot).reply, kSlotReplySize, "menu copy", 9);
    w.Reply(2).ShowSlot(slot, false);
  }
  RightClick(w.Reply(2).X() + 40, 400);
  ASSERT_EQ(Items(), (std::vector<int>{104}));
  Key('C');
  EXPECT_FALSE(Menu().IsOpen());
  EXPECT_EQ(platform_->ClipboardText(), "menu copy\n\n\n");
  (void)ClearSlots(E(2));

  // 123: the writing wizard in place of the board.
  OpenSettingsMenu();
  ClickItem(123);
  EXPECT_EQ(App().viewMode, 0);
  App().viewMode = 1;

  // 7: locked behind the unlock box; another 7 while locked changes nothing.
  platform_->AdvanceTime(1000);
  RightClick(600, 40);
  Key('L');
  EXPECT_TRUE(w.Locked());
  EXPECT_EQ(OpenBoxType(), kBoxUnlock);
  Menu().RunMenuItem(7);
  EXPECT_TRUE(w.Locked());
  EXPECT_EQ(OpenBoxType(), kBoxUnlock);
  w.Unlock();
  w.Box().Close();

  // 33: quit.
  Menu().RunMenuItem(33);
  EXPECT_EQ(App().runCode, kRunQuit);
}

TEST_F(MenusTest, GesturesRunWithoutAMenu) {
  CMainWindow& w = Window();
  // Gesture 7 on a reply box: copy all at once, no menu shown.
  EXPECT_EQ(Menu().Gesture(kPanelReply1, w.Reply(1).X() + 40, 400, kGestureCopy), kItemCopyAll);
  EXPECT_FALSE(Menu().IsOpen());
  EXPECT_EQ(Menu().PanelType(), kPanelReply1);
  // Other panels have no default item for a gesture.
  EXPECT_EQ(Menu().Gesture(-2, 600, 40, kGestureCopy), -1);
  EXPECT_FALSE(Menu().IsOpen());

  // Ctrl+Alt over the top bar builds the list, shows nothing and runs nothing.
  Move(600, 40);
  Frame();
  platform_->SetKeyDown(kVkControl, true);
  platform_->SetKeyDown(kVkAlt, true);
  Frame();
  Frame();
  platform_->SetKeyDown(kVkControl, false);
  platform_->SetKeyDown(kVkAlt, false);
  EXPECT_FALSE(Menu().IsOpen());
  EXPECT_EQ(Items(), (std::vector<int>{10, 7, 33}));
  EXPECT_FALSE(w.Locked());
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  EXPECT_EQ(App().runCode, kRunRunning);

  // Ctrl+Alt over a menu that is showing leaves it as it is.
  OpenSettingsMenu();
  EXPECT_EQ(Menu().OpenMenu(kPanelReply1, 700, 400, kGestureCtrlAlt), -1);
  EXPECT_TRUE(Menu().IsOpen());
  EXPECT_EQ(Items(), (std::vector<int>{123, 124, 125, 103, 102}));
}

TEST_F(MenusTest, ItemImagesAndTheUpdateBadge) {
  CMainWindow& w = Window();
  // Item 124's label is grey on the normal fill; the others in the theme's colour.
  auto darkest = [](const Image& img) {
    int lo = 255;
    for (int y = 0; y < img.Height(); ++y)
      for (int x = 0; x < img.Width(); ++x) lo = std::min<int>(lo, img.At(x, y) & 0xFF);
    return lo;
  };
  const Image& service = Menu().ItemImage(124, false);
  ASSERT_EQ(service.Width(), 180);
  ASSERT_EQ(service.Height(), 23);
  EXPECT_NEAR(darkest(service), 0xB4, 3);  // grey, however the glyph edges round
  EXPECT_EQ(darkest(Menu().ItemImage(123, false)), 0x00);
  // Highlighted rows have three light pixels at each corner.
  const Image& hi = Menu().ItemImage(102, true);
  for (auto [x, y] : {std::pair{0, 0},
                      {1, 0},
                      {0, 1},
                      {179, 0},
                      {178, 0},
                      {179, 1},
                      {0, 22},
                      {1, 22},
                      {0, 21},
                      {179, 22},
                      {178, 22},
                      {179, 21}})
    EXPECT_EQ(hi.At(x, y), 0xFFFCFCFCu) << x << "," << y;
  EXPECT_EQ(hi.At(2, 0), 0xFFDDE3E7u);

  // Another theme renders the rows in its colours.
  SetCurrentTheme(0);
  Menu().LoadMenuImages();
  EXPECT_EQ(Menu().ItemImage(123, false).At(170, 1), 0xFF242424u);
  EXPECT_EQ(Menu().ItemImage(123, true).At(170, 1), 0xFF626255u);
  SetCurrentTheme(3);
  Menu().LoadMenuImages();

  // The badge goes over item 103 only when a newer version is known.
  OpenSettingsMenu();
  const int bx = Menu().ItemX(103) + 6 + 4, by = Menu().ItemY(103) + 7 + 4;
  EXPECT_EQ(platform_->Presented().At(bx, by), 0xFFFCFCFCu);
  App().newerVersion = true;
  Frame();
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("menus_settings_badge")));
  const uint32_t badge = platform_->Presented().At(bx, by);
  EXPECT_GT((badge >> 16) & 0xFF, 0xC0u);
  EXPECT_LT(badge & 0xFF, 0x80u);
  (void)w;
}

// ------------------------------------------------------------------ About box

TEST_F(MenusTest, AboutBoxNamesTheConfiguredModelClosesAndDrags) {
  ServiceSettings settings = CurrentServiceSettings();
  const ServiceSettings saved = settings;
  settings.model = "lite";
  SetServiceSettings(settings);
  CMainWindow& w = Window();
  Menu().RunMenuItem(102);
  EXPECT_EQ(w.About().ProductLine(0), "  Korvalin 3.1.0");
  EXPECT_EQ(GbkToUtf8(w.About().ProductLine(1)), "  模型：lite");
  SetServiceSettings(saved);
  Frame();
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("menus_about_box")));
  const int x0 = w.About().X(), y0 = w.About().Y();
  const PresentedImage img = platform_->Presented();
  EXPECT_EQ(img.At(x0 + 100, y0 + 130), 0xFFDBE4EBu);  // the band, row 30
  EXPECT_EQ(img.At(x0 + 100, y0 + 360), 0xFFFFFFFFu);  // the body, row 22
  EXPECT_EQ(img.At(x0 + 100, y0), 0xFFC0CBD3u);        // the border, row 26

  // The web-site link opens the product site through the platform.
  platform_->AdvanceTime(1000);
  Click(x0 + 350, y0 + 275);
  EXPECT_EQ(platform_->ShellOpens(), (std::vector<std::string>{ProductWebsiteUrl()}));

  // Dragged by its band: it follows; a press in its body does not move it.
  platform_->AdvanceTime(1000);
  Move(x0 + 100, y0 + 60);
  Frame();
  Press(x0 + 100, y0 + 60);
  Frame();
  Move(x0 + 130, y0 + 80, kMouseLeft);
  Frame();
  EXPECT_EQ(App().capture, PanelCapture(kPanelAbout));
  Move(x0 + 150, y0 + 90, kMouseLeft);
  Frame();
  Release(x0 + 150, y0 + 90);
  Frame();
  EXPECT_EQ(w.About().X(), x0 + 50);
  EXPECT_EQ(w.About().Y(), y0 + 30);
  EXPECT_EQ(PanelTable(kPanelAbout).left, x0 + 50);
  EXPECT_EQ(App().capture, Capture::kNone);
  platform_->AdvanceTime(1000);
  Move(x0 + 100, y0 + 250);
  Frame();
  Press(x0 + 100, y0 + 250);
  Frame();
  Move(x0 + 140, y0 + 290, kMouseLeft);
  Frame();
  Release(x0 + 140, y0 + 290);
  Frames(2);
  EXPECT_EQ(w.About().X(), x0 + 50);

  // The close button hides it and gives the focus back.
  platform_->AdvanceTime(1000);
  Input().keyboardFocus = kPanelAbout;
  Input().previousFocus = kPanelReply1;
  Click(w.About().X() + 575, w.About().Y() + 10);
  EXPECT_FALSE(w.About().Shown());
  EXPECT_EQ(PanelIndex(kPanelAbout), kUnset);
  EXPECT_EQ(Input().keyboardFocus, kPanelReply1);
}

// ------------------------------------------------------------------ update notice

TEST_F(MenusTest, VersionStringsAndChangeKinds) {
  EXPECT_EQ(VersionString(3, 2, 105), "3.2.105");
  EXPECT_EQ(VersionString(3, 2, 7), "3.2 beta 7");
  EXPECT_EQ(VersionString(3, 1, 0), "3.1 beta 0");
  EXPECT_EQ(VersionString(3, 1, 99), "3.1 beta 99");
  EXPECT_EQ(VersionString(3, 1, 100), "3.1.100");
  EXPECT_STREQ(ChangeKindText(9), ChangeKindText(1));
  EXPECT_STREQ(ChangeKindText(1), "大范围错误修复与优化。");
  EXPECT_STREQ(ChangeKindText(-1), "官方推荐！请务必更新。");
}

TEST_F(MenusTest, UpdateNoticeSaysUpToDateAndItsLinksAreNotThere) {
  CMainWindow& w = Window();
  Menu().RunMenuItem(103);
  EXPECT_EQ(GbkToUtf8(w.Update().StatusLine()), "已是最新版本。3.1 beta 0");
  const int L = w.Update().X(), T = w.Update().Y();
  // Without a newer version a click where "立即更新" would be does nothing.
  runCodes_.clear();
  Click(L + 310, T + 34);
  Click(L + 240, T + 34);
  EXPECT_TRUE(platform_->ShellOpens().empty());
  EXPECT_EQ(std::count(runCodes_.begin(), runCodes_.end(), kRunQuitUpdate), 0);
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("menus_update_notice")));
  // No link drawn: the row right of the status line is plain white.
  const PresentedImage img = platform_->Presented();
  for (int x = L + 300; x < L + 340; ++x) EXPECT_EQ(img.At(x, T + 34), 0xFFFFFFFFu) << x;

  // A newer version (as a future version source would announce it).
  App().newerVersion = true;
  NewerVersion() = NewerVersionRecord{3, 2, 105, 9};
  EXPECT_EQ(GbkToUtf8(w.Update().StatusLine()), "发现新版本！3.2.105");
  platform_->AdvanceTime(1000);
  Click(L + 240, T + 34);
  EXPECT_EQ(platform_->ShellOpens(), (std::vector<std::string>{ProductWebsiteUrl() + "/update/"}));
  platform_->AdvanceTime(1000);
  Click(L + 310, T + 34);
  EXPECT_NE(std::find(runCodes_.begin(), runCodes_.end(), kRunQuitUpdate), runCodes_.end());
  App().runCode = kRunRunning;

  // Esc closes it (it is in front).
  Key(27);
  EXPECT_FALSE(w.Update().Shown());
  EXPECT_EQ(PanelIndex(kPanelUpdate), kUnset);
}

TEST_F(MenusTest, ShutdownStartsTheUpdaterOnlyWhenItIsThere) {
  const std::string work = dir_.substr(0, dir_.size() - 1);
  EXPECT_FALSE(StartUpdater(work));
  EXPECT_TRUE(platform_->LaunchedPrograms().empty());
  std::ofstream(dir_ + "Update.exe") << "x";
  EXPECT_TRUE(StartUpdater(work));
  EXPECT_EQ(platform_->LaunchedPrograms(), (std::vector<std::string>{work + "/Update.exe"}));
}

}  // namespace
}  // namespace kv
