// RouteKey: every key code reaches exactly one receiver, in this order: the writing
// wizard, the context menu, the open dialog box, the shell's own commands (new
// fragment, lock), then the panel at the front of the stack.
#include "app/about_box.h"
#include "app/app_state.h"
#include "app/main_window.h"
#include "app/options_tab.h"
#include "app/scene_link.h"
#include "app/top_bar.h"
#include "app/update_notice.h"
#include "board/context_menu.h"
#include "platform/frame_damage.h"
#include "ui/boxes/dialog_box.h"
#include "ui/writing/engine_panel.h"
#include "ui/writing/reply_box.h"
#include "ui/writing/writing_wizard.h"

namespace kv {

namespace {
constexpr int kKeyEsc = 27;
constexpr int kKeyCtrlL = 12;
constexpr int kKeyCtrlN = 14;
constexpr int kFragmentKindNote = 102;
}  // namespace

void CMainWindow::RouteKey(int code) {
  Damage().MarkDirty();  // a routed key changes what some receiver shows
  AppState& app = App();
  InputState& in = Input();

  // 1. The writing wizard takes every key. The top bar's menu or a box opened over
  //    it (the window-size box from the top bar) takes them while it is open.
  if (app.viewMode == 0) {
    if (menu_->IsOpen()) {
      menu_->MenuKey(code);
    } else if (OpenBoxType() != kBoxNone) {
      box_->BoxKey(code);
    } else {
      wizard_->Key(code);
    }
    return;
  }
  // 2. Esc ends an interaction of modes 0 and 9; routing goes on. A key from the
  //    keyboard step has already switched the mode to typing, so the mode before it
  //    is the one that counts.
  const InteractionMode mode = inKeyboardStep_ ? modeBeforeKey_ : app.interactionMode;
  if (code == kKeyEsc && (mode == InteractionMode::kUnused0 || mode == InteractionMode::kMenu)) {
    SetInteractionMode(InteractionMode::kIdle);
  }
  // 3. Nothing while the window itself is being dragged.
  if (in.windowDragArmed == 0) return;
  // 4. The open context menu.
  if (menu_->IsOpen()) {
    menu_->MenuKey(code);
    return;
  }
  // 5. The open dialog box.
  if (OpenBoxType() != kBoxNone) {
    box_->BoxKey(code);
    return;
  }
  // 6. Ctrl+N: a new fragment.
  if (code == kKeyCtrlN) {
    NewFragmentCommand();
    return;
  }
  // 7. Ctrl+L: lock.
  if (code == kKeyCtrlL) {
    locked_ = 1;
    box_->OpenBox(kBoxUnlock, 0, 0);
    return;
  }
  // 8. The panel at the front of the stack.
  if (in.keyboardFocus >= 90 || PanelStackCount() == 0) return;
  const int front = PanelAt(0);
  switch (front) {
    case kPanelAbout:
      if (code == kKeyEsc) {
        about_->SetShown(false);
        about_->ClearHover();
        (void)ClosePanel(kPanelAbout);
        RestoreFocusAfterClose();
      }
      break;
    case kPanelUpdate:
      if (code == kKeyEsc) {
        update_->SetShown(false);
        (void)ClosePanel(kPanelUpdate);
        RestoreFocusAfterClose();
      }
      break;
    case kPanelEngine1:
    case kPanelEngine2:
      // Esc closes menus, boxes and the About box, never an engine: a closed panel
      // would hide an engine that writes on, with no way to open it again.
      if (code == kKeyEsc) badge_.state[0] = 0;
      break;
    case kPanelReply1:
    case kPanelReply2: {
      ReplyBox& box = front == kPanelReply1 ? *reply1_ : *reply2_;
      if (box.HasEditor()) box.Key(code);
      break;
    }
    default: break;
  }
}

void CMainWindow::RestoreFocusAfterClose() {
  InputState& in = Input();
  if (in.previousFocus != kUnset) {
    in.keyboardFocus = in.previousFocus;
    in.previousFocus = kUnset;
  } else {
    in.keyboardFocus = PanelStackCount() > 0 ? PanelAt(0) : kUnset;
  }
}

void CMainWindow::NewFragmentCommand() {
  const AppState& app = App();
  // A new fragment goes to the middle of the window.
  ViewSetLastMouse(app.windowWidth / 2 - 133, app.windowHeight / 2 - 66);
  if (QuickCreateOn()) {
    CreateFragmentNow("", kFragmentKindNote);  // a full scene simply creates nothing
  } else {
    box_->OpenBox(kBoxNewFragment, 0, kFragmentKindNote);
  }
}

void CMainWindow::MenuClosed(int panelType) {
  InputState& in = Input();
  in.dragState = kDragNone;
  in.released = 0;
  in.leftHeld = 0;
  if (panelType == kHitTopBar) topBar_->ClearHover();
  optionsTab_->ClearHover();
}

}  // namespace kv
