// The per-frame input steps: the hover update, the keyboard step and the mouse step
// with the window's own gestures (window drag, resize drag, top-bar double click).
//
// [SECTION] helpers
// [SECTION] hover update
// [SECTION] keyboard step
// [SECTION] mouse step
#include <algorithm>
#include <cstdint>

#include "app/app_state.h"
#include "app/main_window.h"
#include "app/options_tab.h"
#include "app/scene_link.h"
#include "app/top_bar.h"
#include "board/context_menu.h"
#include "board/daily_counter_panel.h"
#include "platform/platform.h"
#include "ui/boxes/dialog_box.h"
#include "ui/writing/engine_panel.h"
#include "ui/writing/reply_box.h"
#include "ui/writing/writing_wizard.h"

namespace kv {

// [SECTION] helpers
namespace {

// The smallest and largest window a resize drag may make. The drag follows the
// pointer; a window too small for the top bar's buttons and the left column, or an
// empty one, would leave nothing usable to drag back.
constexpr int kMinWindowWidth = 400, kMinWindowHeight = 300;
constexpr int kMaxWindowSide = 3840;

bool BoxOpen() { return OpenBoxType() != kBoxNone; }

}  // namespace

// [SECTION] hover update

void CMainWindow::HoverUpdate() {
  AppState& app = App();
  if (app.capture == Capture::kWindowDrag) return;
  InputState& in = Input();
  int x = 0, y = 0;
  Sys().PointerPosition(&x, &y);
  const int held = in.leftHeld;

  if (locked_) {
    // Only the unlock box and the window buttons answer while locked.
    if (BoxOpen()) BoxPointer(x, y);
    topBar_->Buttons(held, x, y);
    return;
  }
  if (menu_->IsOpen()) {
    menu_->MenuMouse(x, y);
    PanelHover(-1, -1);
  } else if (BoxOpen()) {
    topBar_->Buttons(held, x, y);
    BoxPointer(x, y);
    PanelHover(-1, -1);
  } else {
    if (app.capture == Capture::kNone && in.dragState != kDragInBox && in.dragState != kDragBackground) {
      switch (in.hoverTarget) {
        case kHitOptionsTab: optionsTab_->Hover(x, y, held); break;
        case kHitTopBar: topBar_->Buttons(held, x, y); break;
        case kHitWizard: wizard_->Hover(x, y, held); break;
        default: break;
      }
    }
    // Under the wizard the panels are hidden: they take no pointer.
    if (app.viewMode == 1)
      PanelHover(x, y);
    else
      PanelHover(-1, -1);
  }
}

void CMainWindow::BoxPointer(int x, int y) {
  box_->BoxHover(x, y);
  if (Input().released && !Input().leftHeld) box_->BoxRelease(x, y);
}

// Every open panel gets its hover operation each frame: the front-most one under
// the pointer with the pointer, every other with (-1, -1), which clears its hover.
void CMainWindow::PanelHover(int x, int y) {
  const int held = Input().leftHeld;
  bool given = false;
  // Copy the stack first: a hover may open, close or raise panels.
  int ids[kPanelStackMax];
  const int count = PanelStackCount();
  for (int i = 0; i < count; ++i) ids[i] = PanelAt(i);
  for (int i = 0; i < count; ++i) {
    Panel* panel = PanelById(ids[i]);
    if (!panel || !panel->IsOpen()) continue;
    if (!given && panel->Entry().Contains(x, y)) {
      given = true;
      panel->Hover(x, y, held != 0);
    } else {
      panel->Hover(-1, -1, held != 0);
    }
  }
}

// [SECTION] keyboard step

void CMainWindow::KeyboardStep() {
  AppState& app = App();
  if (app.capture == Capture::kWindowDrag) return;
  InputState& in = Input();
  Platform& sys = Sys();

  if (sys.IsForeground()) {
    const bool ctrl = sys.IsKeyDown(kVkControl);
    in.ctrlHeld = ctrl ? 1 : 0;
    if (ctrl && sys.IsKeyDown(kVkAlt)) {
      int x = 0, y = 0;
      sys.PointerPosition(&x, &y);
      menu_->OpenMenu(in.hoverTarget, x, y, 1);
    }
    // While a composition runs the keys are the input method's.
    if (ctrl && CurrentComposition().text.empty()) {
      if (sys.IsKeyDown(kVk1)) return RouteKey(40961);
      if (sys.IsKeyDown(kVk2)) return RouteKey(40962);
      if (sys.IsKeyDown(kVk3)) return RouteKey(40963);
    }
  } else {
    in.ctrlHeld = 0;
  }

  if (!sys.HasKeyMsg()) {
    app.noKeyMessage = 1;
    return;
  }
  KeyMsg key;
  if (!sys.NextKeyMsg(&key)) {
    app.noKeyMessage = 1;
    return;
  }
  app.noKeyMessage = 0;
  // Esc judges the interaction that was going on before this key made it typing.
  modeBeforeKey_ = app.interactionMode;
  inKeyboardStep_ = true;
  SetInteractionMode(InteractionMode::kTyping);

  if (key.kind == kKeyCompose) {
    SetComposition(std::move(key.text), key.code);
    inKeyboardStep_ = false;
    return;
  }
  // While a composition runs, keys the window system still reports (Backspace,
  // Enter, arrows, digits choosing a candidate) belong to the input method: they
  // act neither on the text nor on menus or shortcuts. Its commit ends it first.
  if (!CurrentComposition().text.empty()) {
    inKeyboardStep_ = false;
    return;
  }

  if (key.kind == kKeyDown) {
    int code = 0;
    switch (key.code) {
      case kVkPageUp: code = -4; break;
      case kVkPageDown: code = -5; break;
      case kVkEnd: code = -3; break;
      case kVkHome: code = -2; break;
      case kVkLeft: code = -6; break;
      case kVkUp: code = -8; break;
      case kVkRight: code = -7; break;
      case kVkDown: code = -9; break;
      case kVkDelete: code = -1; break;
      default:  // other key-down messages are dropped
        inKeyboardStep_ = false;
        return;
    }
    RouteKey(code);
  } else if (key.kind == kKeyChar) {
    if (key.code >= 1 && key.code <= 255) RouteKey(key.code);
  }
  inKeyboardStep_ = false;
}

// [SECTION] mouse step

void CMainWindow::MouseStep() {
  InputState& in = Input();
  in.released = 0;
  in.hoverTarget = HitTest(lastMouse_.x, lastMouse_.y);

  Platform& sys = Sys();
  MouseMsg m;
  while (sys.HasMouseMsg() && sys.NextMouseMsg(&m)) {
    lastMouse_ = m;
    switch (m.kind) {
      case kMousePress:
        // A press is judged where it happens, even when the move that brought the
        // pointer there came in the same frame.
        in.hoverTarget = HitTest(m.x, m.y);
        if (m.flags & kMouseLeft) {
          bool endStep = false;
          HandleLeftPress(m, &endStep);
          if (endStep) return;
        } else if (m.flags & kMouseRight) {
          HandleRightPress(m);
        }
        break;
      case kMouseRelease:
        if (m.flags & kMouseLeft) {
          HandleLeftRelease(m);
        } else if (m.flags & kMouseRight) {
          HandleRightRelease(m);
        }
        break;
      case kMouseMove: HandleMove(m); break;
      case kMouseWheel: HandleWheel(m); break;
      default: break;
    }
  }
}

void CMainWindow::FullClickOnMaximise() {
  InputState& in = Input();
  const uint8_t released = in.released;
  in.released = 1;  // the top bar acts on a release
  topBar_->Buttons(0, topBar_->ButtonX(TopBar::kMax) + 1, topBar_->ButtonY(TopBar::kMax) + 1);
  in.released = released;
}

void CMainWindow::HandleLeftPress(const MouseMsg& m, bool* endStep) {
  InputState& in = Input();
  pressX_ = m.x;
  pressY_ = m.y;
  in.pressX = m.x;
  in.pressY = m.y;
  in.leftHeld = 1;
  in.pressCounter = static_cast<uint8_t>(in.pressCounter + 1);
  in.pressRing[in.pressCounter] = in.hoverTarget;
  in.pressTimes[pressSlot_] = Sys().Ticks();
  pressSlot_ ^= 1;
  // Tick counts wrap; the shorter way round is the distance between the presses.
  // The very first press has no partner, whatever the tick count says.
  if (pressesSeen_ < 2) ++pressesSeen_;
  const uint32_t d1 = in.pressTimes[0] - in.pressTimes[1];
  const uint32_t d2 = in.pressTimes[1] - in.pressTimes[0];
  in.clickInterval = pressesSeen_ < 2 ? 1e9 : std::min(d1, d2) / 1000.0;

  if (!menu_->IsOpen() && !BoxOpen()) {
    if (in.clickInterval < 0.3) {
      // Where a double click means something of its own, the release of its second
      // press is no click (a double click on the batch button would start and at
      // once stop batch writing). Elsewhere the second click counts as one.
      if (in.pressTarget == kHitTopBar && in.hoverTarget == kHitTopBar) {
        FullClickOnMaximise();
        doubleClickPress_ = true;
      } else if (in.pressTarget == kPanelDaily && in.hoverTarget == kPanelDaily) {
        daily_->DoubleClick(m.x, m.y, in.leftHeld != 0);
        doubleClickPress_ = true;
      }
      in.leftHeld = 0;
      in.released = 0;
      *endStep = true;
      return;
    }
    in.pressTarget = in.hoverTarget;
    if (in.pressTarget >= 1 && in.pressTarget <= kPanelCount) {
      for (int i = 0; i < PanelStackCount(); ++i) {
        const int id = PanelAt(i);
        if (PanelTable(id).Contains(m.x, m.y)) {
          BringToFront(id);
          if (in.keyboardFocus != id) {
            in.previousFocus = in.keyboardFocus;
            in.keyboardFocus = id;
          }
          break;
        }
      }
    }
  } else if (BoxOpen()) {
    box_->BoxPress(m.x, m.y);
  }
  in.dragState = kDragLeftPressed;
}

void CMainWindow::HandleLeftRelease(const MouseMsg& m) {
  AppState& app = App();
  InputState& in = Input();
  in.released = doubleClickPress_ ? 0 : 1;
  doubleClickPress_ = false;
  in.leftHeld = 0;
  if (app.capture == Capture::kWindowDrag) {
    app.capture = Capture::kNone;
    SetInteractionMode(InteractionMode::kIdle);
  } else if (app.capture == Capture::kResizeGrip) {
    app.windowWidth = std::clamp(m.x + gripOffsetX_, kMinWindowWidth, kMaxWindowSide);
    app.windowHeight = std::clamp(m.y + gripOffsetY_, kMinWindowHeight, kMaxWindowSide);
    app.savedWidth = static_cast<uint16_t>(app.windowWidth);
    app.savedHeight = static_cast<uint16_t>(app.windowHeight);
    SceneStoreSavedSize();  // the new size is on disk at once: a kill keeps it
    app.centred = -1;
    app.runCode = kRunRebuild;
    app.capture = Capture::kNone;
    RelayoutPanels();
    SetInteractionMode(InteractionMode::kIdle);
  } else if (in.dragState == kDragPanel) {
    SetInteractionMode(InteractionMode::kIdle);
  }
  in.dragState = kDragLeftReleased;
  in.windowDragArmed = -1;

  if (!menu_->IsOpen()) {
    if (!BoxOpen()) {
      if (app.viewMode == 1) {
        if (Panel* panel = PanelById(in.pressTarget)) panel->EndPress(m);
      } else {
        wizard_->EndPress(m);
      }
    }
  } else {
    SetInteractionMode(InteractionMode::kIdle);
  }
}

void CMainWindow::HandleRightPress(const MouseMsg& m) {
  InputState& in = Input();
  if (in.windowDragArmed != -1) return;
  in.rightHeld = 1;
  ViewKeepOffset();
  rightPressX_ = m.x;
  rightPressY_ = m.y;
  in.dragState = kDragRightPressed;
}

void CMainWindow::RightClickMenu(int x, int y) {
  ViewSetLastMouse(x, y);
  menu_->OpenMenu(HitTest(x, y), x, y, -1);
}

void CMainWindow::HandleRightRelease(const MouseMsg& m) {
  InputState& in = Input();
  if (in.windowDragArmed != -1) return;
  in.rightHeld = 0;
  if (in.dragState == kDragRight) SetInteractionMode(InteractionMode::kIdle);
  if (BoxOpen()) return;
  if (menu_->IsOpen()) {
    in.dragState = kDragNone;
    in.released = 0;
    if (menu_->PanelType() == kHitTopBar) topBar_->ClearHover();
    optionsTab_->ClearHover();
    if (!menu_->Contains(m.x, m.y)) {
      menu_->Close();
      HoverUpdate();
      RightClickMenu(m.x, m.y);
    }
  } else if (in.dragState != kDragBackground && in.dragState != kDragRight) {
    SetInteractionMode(InteractionMode::kMenu);
    RightClickMenu(m.x, m.y);
  }
  in.dragState = kDragRightReleased;
}

void CMainWindow::HandleMove(const MouseMsg& m) {
  AppState& app = App();
  InputState& in = Input();
  if (in.leftHeld) {
    if (m.x == pressX_ && m.y == pressY_) return;
    const int ds = in.dragState;
    if (ds == kDragBackground) {
      pressX_ = m.x;
      pressY_ = m.y;
      return;
    }
    if ((in.hoverTarget == kHitTopBar || in.windowDragArmed == 0) && ds != kDragInBox && ds != kDragPanel &&
        ds != kDragOptionsTab && ds != kDragResize && app.capture != Capture::kResizeGrip) {
      // Window drag: only a press in the drag zone left of the window buttons
      // starts one; a press on a button never does, wherever the pointer goes.
      if (in.windowDragArmed != 0) {
        if (pressX_ > 0 && pressX_ < app.windowWidth - TopBar::kDragZoneRight) {
          in.windowDragArmed = 0;
          app.capture = Capture::kWindowDrag;
          in.dragState = kDragWindow;
          SetInteractionMode(InteractionMode::kWindowDrag);
          in.moveCounter = 0;
        } else {
          return;
        }
      }
      if (in.moveCounter >= 3) {
        int wx = 0, wy = 0;
        Sys().WindowPosition(&wx, &wy);
        wx += m.x - pressX_;
        wy += m.y - pressY_;
        Sys().MoveWindow(wx, wy);
        app.windowX = wx;
        app.windowY = wy;
        in.moveCounter = 0;
      } else {
        ++in.moveCounter;
      }
      return;
    }
    if ((in.hoverTarget == kHitResizeGrip || app.capture == Capture::kResizeGrip) && ds != kDragInBox &&
        ds != kDragPanel && ds != kDragOptionsTab) {
      if (app.capture != Capture::kResizeGrip) {
        gripOffsetX_ = app.windowWidth - m.x;
        gripOffsetY_ = app.windowHeight - m.y;
        app.capture = Capture::kResizeGrip;
        SetInteractionMode(InteractionMode::kResizeDrag);
      } else {
        app.windowWidth = std::clamp(m.x + gripOffsetX_, kMinWindowWidth, kMaxWindowSide);
        app.windowHeight = std::clamp(m.y + gripOffsetY_, kMinWindowHeight, kMaxWindowSide);
        app.savedWidth = static_cast<uint16_t>(app.windowWidth);
        app.savedHeight = static_cast<uint16_t>(app.windowHeight);
      }
      in.dragState = kDragResize;
      app.centred = -1;
      app.runCode = kRunSizeView;
      return;
    }
    const bool panelHoldsPress = in.pressTarget >= 1 && in.pressTarget <= kPanelCount;
    if (in.hoverTarget == kHitBoard && !BoxOpen() && app.capture == Capture::kNone && !panelHoldsPress) {
      if (ds != kDragOptionsTab) {
        in.dragState = kDragBackground;
        menu_->SetOpenFlag(-1);
        SetInteractionMode(InteractionMode::kPress);
        pressX_ = m.x;
        pressY_ = m.y;
      }
      return;
    }
    if (menu_->IsOpen()) return;
    if (BoxOpen()) {
      in.dragState = kDragInBox;
    } else if (in.hoverTarget == kHitOptionsTab && ds != kDragInBox && ds != kDragPanel) {
      in.dragState = kDragOptionsTab;
    } else {
      in.dragState = kDragPanel;
      SetInteractionMode(InteractionMode::kPanelDrag);
      if (Panel* panel = PanelById(in.pressTarget)) panel->Drag(m.x - pressX_, m.y - pressY_, m);
      pressX_ = m.x;
      pressY_ = m.y;
    }
  } else if (in.rightHeld && in.windowDragArmed == -1 && !menu_->IsOpen()) {
    in.dragState = kDragRight;
    SetInteractionMode(InteractionMode::kPress);
    if (!BoxOpen()) {
      rightPressX_ = m.x;
      rightPressY_ = m.y;
    }
  }
}

void CMainWindow::HandleWheel(const MouseMsg& m) {
  InputState& in = Input();
  if (in.windowDragArmed != -1) return;
  in.dragState = kDragWheel;
  if (locked_) return;  // the lock screen hides every panel
  if (App().viewMode == 0) {
    wizard_->Wheel(m.wheel);
    return;
  }
  switch (in.hoverTarget) {
    case kPanelDaily: daily_->Wheel(m.wheel); break;
    case kPanelEngine1: engine1_->Wheel(m.wheel); break;
    case kPanelEngine2: engine2_->Wheel(m.wheel); break;
    // Ctrl + wheel sizes a reply box's text: the flag comes with the message.
    case kPanelReply1: reply1_->Wheel(m.wheel, (m.flags & kMouseCtrl) != 0); break;
    case kPanelReply2: reply2_->Wheel(m.wheel, (m.flags & kMouseCtrl) != 0); break;
    default: break;
  }
}

}  // namespace kv
