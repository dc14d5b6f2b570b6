// The mouse and keyboard steps driven by scripted input on the headless platform.
#include <random>

#include "app/about_box.h"
#include "app/top_bar.h"
#include "board/context_menu.h"
#include "shell_fixture.h"
#include "ui/writing/reply_box.h"

namespace kv {
namespace {

using kvtest::ShellTest;

class InputTest : public ShellTest {
 protected:
  // Two left presses on the same point, `ms` milliseconds apart (frames included,
  // at whatever rate the frame loop runs them).
  void TwoPresses(int x, int y, int ms) {
    Move(x, y);
    Frame();
    const uint64_t first = platform_->VirtualMs();
    Press(x, y);
    Frame();  // the first press takes its tick count here
    Release(x, y);
    Frame();
    platform_->AdvanceTime(first + static_cast<uint64_t>(ms) - platform_->VirtualMs());
    Press(x, y);
    Frame();  // `ms` after the first
    Release(x, y);
    Frame();
  }
  int WindowX() {
    int x = 0, y = 0;
    platform_->WindowPosition(&x, &y);
    return x;
  }
};

TEST_F(InputTest, ADoubleClickOnTheTopBarMaximisesOnlyUnderThreeTenthsOfASecond) {
  CMainWindow& w = Window();
  TwoPresses(600, 40, 350);
  EXPECT_NEAR(Input().clickInterval, 0.35, 0.002);
  EXPECT_FALSE(w.Bar().Maximised());
  EXPECT_EQ(App().windowWidth, kW);

  platform_->AdvanceTime(1000);
  TwoPresses(600, 40, 250);
  EXPECT_NEAR(Input().clickInterval, 0.25, 0.002);
  EXPECT_TRUE(w.Bar().Maximised());
  EXPECT_EQ(App().windowWidth, 1920);
  EXPECT_EQ(App().windowHeight, 1040);
  EXPECT_EQ(App().centred, 0);
  EXPECT_EQ(w.Canvas().Width(), 1920);  // run code 3 rebuilt the layout
  EXPECT_EQ(PanelTable(3).bottom, 1040 - 1);
  EXPECT_EQ(Input().leftHeld, 0);

  // Another double click restores the size and place from before; the saved size
  // was never touched.
  platform_->AdvanceTime(1000);
  TwoPresses(600, 40, 250);
  EXPECT_FALSE(w.Bar().Maximised());
  EXPECT_EQ(App().windowWidth, kW);
  EXPECT_EQ(App().windowHeight, kH);
  EXPECT_EQ(App().windowX, 100);
  EXPECT_EQ(App().windowY, 80);
  EXPECT_EQ(App().savedWidth, kW);
}

TEST_F(InputTest, WindowDragMovesOnEveryFourthMoveAndOnlyFromTheDragZone) {
  Window();
  // A press on the window buttons' part of the bar never starts a drag, even when
  // the pointer then moves into the drag zone.
  Move(kW - 200, 40);
  Frame();
  Press(kW - 200, 40);
  Frame();
  for (int x : {kW - 190, kW - 300, 600}) {
    Move(x, 40, kMouseLeft);
    Frame();
  }
  EXPECT_EQ(App().capture, Capture::kNone);
  EXPECT_EQ(Input().windowDragArmed, -1);
  EXPECT_EQ(WindowX(), 100);
  Release(600, 40);
  Frame();

  platform_->AdvanceTime(1000);  // not a double click
  Move(600, 40);
  Frame();
  Press(600, 40);
  Frame();
  Move(610, 45, kMouseLeft);
  Frame();
  EXPECT_EQ(App().capture, Capture::kWindowDrag);
  EXPECT_EQ(App().interactionMode, InteractionMode::kWindowDrag);
  EXPECT_EQ(App().interactionRate, 180);
  EXPECT_EQ(Input().dragState, kDragWindow);
  for (int i = 0; i < 2; ++i) {
    Move(612 + i, 46, kMouseLeft);
    Frame();
  }
  EXPECT_EQ(WindowX(), 100);  // three moves: not yet
  Move(620, 50, kMouseLeft);
  Frame();
  int x = 0, y = 0;
  platform_->WindowPosition(&x, &y);
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 90);
  Release(620, 50);
  Frame();
  EXPECT_EQ(App().capture, Capture::kNone);
  EXPECT_EQ(App().interactionMode, InteractionMode::kIdle);
  EXPECT_EQ(Input().windowDragArmed, -1);
}

TEST_F(InputTest, ResizeDragShowsTheSizeViewOnEveryMoveAndRebuildsOnRelease) {
  CMainWindow& w = Window();
  Move(kW - 8, kH - 8);
  Frame();
  Press(kW - 8, kH - 8);
  Frame();
  runCodes_.clear();
  Move(kW - 6, kH - 6, kMouseLeft);  // the first move takes the grip offsets (6, 6)
  Frame();
  EXPECT_EQ(App().capture, Capture::kResizeGrip);
  EXPECT_EQ(App().interactionMode, InteractionMode::kResizeDrag);
  EXPECT_EQ(App().interactionRate, 60);
  EXPECT_EQ(App().windowWidth, kW);
  Move(kW + 14, kH + 14, kMouseLeft);
  Frame();
  Move(kW + 34, kH + 24, kMouseLeft);
  Frame();
  EXPECT_EQ(runCodes_, (std::vector<RunCode>{kRunSizeView, kRunSizeView, kRunSizeView}));
  EXPECT_EQ(App().windowWidth, kW + 40);
  EXPECT_EQ(App().windowHeight, kH + 30);
  EXPECT_EQ(w.Canvas().Width(), kW + 40);
  EXPECT_EQ(Input().dragState, kDragResize);
  EXPECT_EQ(App().centred, -1);
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("shell_size_view")));

  Release(kW + 44, kH + 34);
  Frame();
  EXPECT_EQ(runCodes_.back(), kRunRebuild);
  EXPECT_EQ(App().windowWidth, kW + 50);
  EXPECT_EQ(App().savedWidth, kW + 50);
  EXPECT_EQ(App().savedHeight, kH + 40);
  EXPECT_EQ(App().capture, Capture::kNone);
  EXPECT_EQ(App().interactionMode, InteractionMode::kIdle);
  EXPECT_EQ(PanelTable(7).right, kW + 50 - 20);
  {
    // On disk at once, while the window is still open: a kill now keeps the size.
    SceneFileHeader onDisk{};
    ASSERT_EQ(ReadSceneFileHeader((dir_ + "plan.dv4").c_str(), &onDisk), 0);
    EXPECT_EQ(onDisk.width, kW + 50);
    EXPECT_EQ(onDisk.height, kH + 40);
  }

  // A grip dragged far up and left stops at the smallest usable window.
  platform_->AdvanceTime(1000);
  Move(kW + 42, kH + 32);
  Frame();
  Press(kW + 42, kH + 32);
  Frame();
  Move(kW + 40, kH + 30, kMouseLeft);
  Frame();
  Move(10, 10, kMouseLeft);
  Frame();
  Release(5, 5);
  Frame();
  EXPECT_EQ(App().windowWidth, 400);
  EXPECT_EQ(App().windowHeight, 300);

  // The size survives into the scene file for the next run.
  window_.reset();
  SceneFileHeader onDisk{};
  ASSERT_EQ(ReadSceneFileHeader((dir_ + "plan.dv4").c_str(), &onDisk), 0);
  EXPECT_EQ(onDisk.width, 400);
  EXPECT_EQ(onDisk.height, 300);
}

TEST_F(InputTest, PressingAPanelBringsItToTheFrontWithTheFocusAndEscGivesItBack) {
  CMainWindow& w = Window();
  ASSERT_EQ(Stack(), (std::vector<int>{7, 6, 5, 4, 3}));
  Click(400, 300);  // engine panel 1, behind the others but not covered
  EXPECT_EQ(Stack(), (std::vector<int>{4, 7, 6, 5, 3}));
  EXPECT_EQ(Input().keyboardFocus, 4);
  EXPECT_EQ(Input().previousFocus, 7);
  EXPECT_EQ(Input().pressTarget, 4);

  // The About box over everything: clicking it takes the focus, Esc closes it and
  // hands the focus back.
  ASSERT_EQ(OpenPanel(1), PanelStackResult::Done);
  BringToFront(1);
  w.About().SetShown(true);
  platform_->AdvanceTime(1000);
  Click(kW / 2, kH / 2);
  EXPECT_EQ(Input().keyboardFocus, 1);
  Key(27);
  EXPECT_EQ(PanelIndex(1), kUnset);
  EXPECT_FALSE(w.About().Shown());
  EXPECT_EQ(Input().keyboardFocus, 4);
  EXPECT_EQ(Input().previousFocus, kUnset);
}

TEST_F(InputTest, EscReturnsModesZeroAndNineToIdle) {
  Window();
  // A right click on empty board opens no menu but sets mode 9 and records where.
  RightClick(kW - 8, 400);
  EXPECT_EQ(App().interactionMode, InteractionMode::kMenu);
  EXPECT_EQ(CurrentView().mouseX, kW - 8);
  EXPECT_EQ(CurrentView().mouseY, 400);
  Key(27);
  EXPECT_EQ(App().interactionMode, InteractionMode::kIdle);

  SetInteractionMode(InteractionMode::kUnused0);
  Key(27);
  EXPECT_EQ(App().interactionMode, InteractionMode::kIdle);

  // Another mode is left to run out (typing, here).
  SetInteractionMode(InteractionMode::kPress);
  Key(27);
  EXPECT_EQ(App().interactionMode, InteractionMode::kTyping);
}

TEST_F(InputTest, DragStatesFollowWhereTheGestureStarted) {
  Window();
  struct Case {
    int x, y;       // where the left press lands
    int dragState;  // after two moves
    int mode;       // interaction mode while dragging
    int modeAfter;  // after the release
  } cases[] = {
      {400, 300, kDragPanel, 5, -1},         // an engine panel
      {kW - 8, 400, kDragBackground, 3, 3},  // empty board: runs until the next gesture
      {380, 100, kDragOptionsTab, -1, -1},   // the options tab
  };
  for (const Case& c : cases) {
    SetInteractionMode(InteractionMode::kIdle);
    platform_->AdvanceTime(1000);
    Move(c.x, c.y);
    Frame();
    Press(c.x, c.y);
    Frame();
    EXPECT_EQ(Input().dragState, kDragLeftPressed);
    Move(c.x - 3, c.y + 2, kMouseLeft);
    Frame();
    Move(c.x - 6, c.y + 4, kMouseLeft);
    Frame();
    EXPECT_EQ(Input().dragState, c.dragState) << c.x << "," << c.y;
    EXPECT_EQ(App().interactionMode, static_cast<InteractionMode>(c.mode)) << c.x << "," << c.y;
    Release(c.x - 6, c.y + 4);
    Frame();
    EXPECT_EQ(Input().dragState, kDragLeftReleased);
    EXPECT_EQ(App().interactionMode, static_cast<InteractionMode>(c.modeAfter)) << c.x << "," << c.y;
    EXPECT_EQ(App().capture, Capture::kNone);
  }

  // A right drag opens no menu on its release and ends its interaction.
  SetInteractionMode(InteractionMode::kIdle);
  Move(kW - 8, 400);
  Frame();
  platform_->PushMousePress(kW - 8, 400, Now(), kMouseRight);
  Frame();
  Move(kW - 20, 420, kMouseRight);
  Frame();
  EXPECT_EQ(Input().dragState, kDragRight);
  EXPECT_EQ(App().interactionMode, InteractionMode::kPress);
  EXPECT_EQ(Window().RightPressX(), kW - 20);
  platform_->PushMouseRelease(kW - 20, 420, Now(), kMouseRight);
  Frame();
  EXPECT_EQ(Input().dragState, kDragRightReleased);
  EXPECT_EQ(App().interactionMode, InteractionMode::kIdle);

  platform_->PushWheel(400, 300, -120, Now());
  Frame();
  EXPECT_EQ(Input().dragState, kDragWheel);
}

TEST_F(InputTest, EscWithAMenuOpenClosesOnlyTheMenu) {
  CMainWindow& w = Window();
  ASSERT_EQ(OpenPanel(1), PanelStackResult::Done);
  BringToFront(1);
  w.About().SetShown(true);
  w.Menu().OpenMenu(-2, 600, 40, -1);
  w.Menu().SetOpenFlag(0);  // shown
  SetInteractionMode(InteractionMode::kMenu);
  Input().dragState = kDragRightReleased;
  Key(27);
  EXPECT_FALSE(w.Menu().IsOpen());
  EXPECT_EQ(App().interactionMode, InteractionMode::kIdle);
  EXPECT_EQ(Input().dragState, kDragNone);
  EXPECT_EQ(PanelAt(0), 1);
  EXPECT_TRUE(w.About().Shown());
}

TEST_F(InputTest, CtrlDigitsRouteCommandCodesToTheFrontEditor) {
  CMainWindow& w = Window();
  platform_->SetKeyDown(kVkControl, true);
  platform_->SetKeyDown(kVk1, true);
  Frame();
  EXPECT_EQ(w.Reply(2).LastKey(), 40961);
  EXPECT_EQ(Input().ctrlHeld, 1);
  platform_->SetKeyDown(kVk1, false);
  platform_->SetKeyDown(kVk3, true);
  Frame();
  EXPECT_EQ(w.Reply(2).LastKey(), 40963);
  EXPECT_EQ(w.Reply(1).LastKey(), 0);
  // In the background the shortcuts are not looked at.
  platform_->SetForeground(false);
  platform_->SetKeyDown(kVk3, false);
  platform_->SetKeyDown(kVk2, true);
  Frame();
  EXPECT_EQ(w.Reply(2).LastKey(), 40963);
  EXPECT_EQ(Input().ctrlHeld, 0);
}

TEST_F(InputTest, OneKeyMessagePerFrameAndNavigationKeysTranslated) {
  CMainWindow& w = Window();
  for (int vk : {kVkLeft, kVkDelete, kVkTab}) platform_->PushKeyDown(vk, Now());
  Frame();
  EXPECT_EQ(w.Reply(2).LastKey(), -6);
  EXPECT_EQ(App().interactionMode, InteractionMode::kTyping);
  Frame();
  EXPECT_EQ(w.Reply(2).LastKey(), -1);
  Frame();  // a key-down without a code of its own is dropped
  EXPECT_EQ(w.Reply(2).LastKey(), -1);
  EXPECT_EQ(App().noKeyMessage, 0);
  Frame();
  EXPECT_EQ(App().noKeyMessage, 1);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Odd input of every kind, for many frames: the window stays whole (the stack and
// the table agree, sizes stay usable) and nothing reads or writes out of bounds.
TEST_F(InputTest, RandomInputKeepsTheWindowWhole) {
  Window();
  std::mt19937 rng(20240304);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int kinds[] = {kMousePress, kMouseRelease, kMouseMove, kMouseWheel};
  for (int frame = 0; frame < 1000; ++frame) {
    const int events = pick(0, 3);
    for (int e = 0; e < events; ++e) {
      MouseMsg m;
      m.kind = kinds[pick(0, 3)];
      m.x = pick(-50, App().windowWidth + 50);
      m.y = pick(-50, App().windowHeight + 50);
      m.flags = pick(0, 3) | (pick(0, 1) ? kMouseCtrl : 0);
      m.wheel = pick(-2, 2) * 120;
      platform_->PushMouse(m, Now());
    }
    if (pick(0, 3) == 0) {
      KeyMsg k;
      k.kind = pick(1, 3);
      k.code = k.kind == kKeyChar ? pick(1, 255) : pick(0, 0xFF);
      platform_->PushKey(k, Now());
    }
    platform_->SetKeyDown(kVkControl, pick(0, 9) == 0);
    platform_->SetKeyDown(kVk1 + pick(0, 2), pick(0, 9) == 0);
    if (pick(0, 50) == 0) platform_->AdvanceTime(pick(0, 2000));
    Frame();
    if (App().runCode != kRunRunning) App().runCode = kRunRunning;  // keep going past a close
    if (OpenBoxType() == kBoxUnlock && pick(0, 20) == 0) Window().Unlock(), Window().Box().Close();

    ASSERT_GE(PanelStackCount(), 0);
    ASSERT_LE(PanelStackCount(), kPanelStackMax);
    for (int id = 1; id <= kPanelCount; ++id)
      ASSERT_EQ(PanelTable(id).open != 0, PanelIndex(id) != kUnset) << "panel " << id;
    ASSERT_GE(App().windowWidth, 300);
    ASSERT_GE(App().windowHeight, 300);
  }
}

}  // namespace
}  // namespace kv
