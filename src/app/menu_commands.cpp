// The context menu's view of the main window (its hooks) and what every menu item
// does: lock, window size, close, About, update notice, copy all, delete an engine
// entry, the daily target, the writing wizard.
#include "app/about_box.h"
#include "app/app_state.h"
#include "app/main_window.h"
#include "app/scene_link.h"
#include "app/update_notice.h"
#include "board/context_menu.h"
#include "board/daily_counter_panel.h"
#include "ui/boxes/dialog_box.h"
#include "ui/writing/engine_panel.h"
#include "ui/writing/reply_box.h"

namespace kv {

MenuHooks CMainWindow::MenuHooksForWindow() {
  MenuHooks hooks;
  hooks.windowSize = [](int* w, int* h) {
    *w = App().windowWidth;
    *h = App().windowHeight;
  };
  // The row of engine 1's list under the pointer when the menu opens.
  hooks.engineEntry = [this] { return engine1_->HoveredSlot(); };
  hooks.onDailyLimitLine = [this](int x, int y) {
    if (PanelIndex(kPanelDaily) == kUnset) return false;  // the console is not shown
    const int left = daily_->X(), top = daily_->ListTop() + 182;
    if (x < left + 31 || x > left + 211 || y < top || y > top + 20) return false;
    ViewSetLastMouse(x, y);  // the daily-target box opens here
    return true;
  };
  hooks.newerVersion = [] { return App().newerVersion; };
  hooks.run = [this](int item) { RunMenuItem(item); };
  hooks.closed = [this](int panelType) { MenuClosed(panelType); };
  return hooks;
}

void CMainWindow::RunMenuItem(int item) {
  switch (item) {
    case kItemLock:
      Lock();  // nothing when already locked
      break;
    case kItemWindowSize: box_->OpenBox(kBoxWindowSize, 0, 0); break;
    case kItemClose: App().runCode = kRunQuit; break;
    case kItemAbout: ToggleAbout(); break;
    case kItemCheckUpdate: ShowUpdateNotice(); break;
    case kItemCopyAll:
      // The reply box the menu (or the copy gesture) was opened for.
      (void)Reply(menu_->PanelType() == kPanelReply2 ? 2 : 1).CopyAll();
      break;
    case kItemDelete: {
      // Refused (-1) for a row that is gone or whose article is still being written.
      if (engine1_->DeleteSlotFromMenu(menu_->EngineTarget()) == -1) break;
      if (PanelIndex(kPanelReply1) != kUnset) {
        BringToFront(kPanelReply1);
        InputState& in = Input();
        if (in.keyboardFocus != kPanelReply1) {
          in.previousFocus = in.keyboardFocus;
          in.keyboardFocus = kPanelReply1;
        }
        reply1_->ShowSlot(0, false);
      }
      break;
    }
    case kItemDailyTarget:
      // At the last mouse position of the current view (the right-click point).
      box_->OpenBox(kBoxDailyTarget, 0, 0);
      break;
    case kItemWorkSettings:
      // The wizard keeps its page and texts: it shows the page seen last.
      App().viewMode = 0;
      break;
    case kItemPrices:
      // The price table and the daily budget in yuan, centred over the window.
      box_->OpenBox(kBoxPrices, 0, 0);
      break;
    case kItemService:
      // The service settings box, centred over the window.
      box_->OpenBox(kBoxService, 0, 0);
      break;
    default: break;
  }
}

void CMainWindow::ToggleAbout() {
  const AppState& app = App();
  if (about_->Shown()) {
    about_->SetShown(false);
    about_->ClearHover();
    (void)ClosePanel(kPanelAbout);
    if (Input().keyboardFocus == kPanelAbout) RestoreFocusAfterClose();
    return;
  }
  about_->PlaceAt(app.windowWidth / 2 - 300, app.windowHeight / 2 - 190);
  about_->RefreshProductLines();
  about_->SetShown(true);
  (void)OpenPanel(kPanelAbout);
  BringToFront(kPanelAbout);
}

void CMainWindow::ShowUpdateNotice() {
  const AppState& app = App();
  if (update_->Shown()) return;  // it stays where it is
  update_->PlaceAt(app.windowWidth - 410, app.windowHeight - 100);
  update_->SetShown(true);
  (void)OpenPanel(kPanelUpdate);
  BringToFront(kPanelUpdate);
}

}  // namespace kv
