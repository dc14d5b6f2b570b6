/*
 * Lays out, draws and operates the window's title strip. Buttons turns the pointer and the shared
 * input state into one state number per button, Act carries out a released button, and Draw uses
 * the numbers to pick images. The maximised flag feeds RestingState, so it has to be current
 * before states are reset. Size changes are written to the AppState and signalled through its run
 * code.
 */
#include "app/top_bar.h"

#include "app/app_state.h"
#include "app/main_window.h"
#include "app/scene_link.h"
#include "app/shell_text.h"
#include "app/themed_names.h"
#include "board/panel_stack.h"
#include "gfx/painter.h"
#include "gfx/theme.h"
#include "gfx/theme_colors.h"
#include "platform/platform.h"
#include "ui/boxes/dialog_box.h"

namespace kv {

TopBar::TopBar(CMainWindow& owner, int width) : owner_(owner) {
  const AppState& app = App();
  const WorkArea wa = Sys().DesktopWorkArea();
  const int waW = wa.right - wa.left, waH = wa.bottom - wa.top;
  const bool noSize = app.savedWidth == 0 || app.savedHeight == 0;
  // Set before Layout runs, because Layout fills the button states through RestingState, which
  // reads this flag.
  maximised_ = (noSize || (app.savedWidth == waW && app.savedHeight == waH)) ? 1 : 0;
  Sys().WindowPosition(&restoreX_, &restoreY_);
  Layout(width);
}

// Buttons stand 45 pixels apart from the right edge: a width of 1000 puts them at 820, 865, 910
// and 955.
void TopBar::Layout(int width) {
  width_ = width;
  buttonX_[kMin] = width - 180;
  buttonX_[kReWin] = width - 135;
  buttonX_[kMax] = width - 90;
  buttonX_[kClose] = width - 45;
  background_ = Image(width > 0 ? width : 0, kHeight, ThemeColor(kThemeTopBar));
  for (int b = 0; b < 4; ++b) state_[b] = RestingState(b);
}

void TopBar::LoadImages() {
  // Indexes the name tables directly, so the theme has to be within 0..3.
  const int theme = CurrentTheme();
  for (int s = 0; s < 3; ++s) {
    images_[kMin][s] = LoadNamed(kTopMinNames[theme][s]);
    images_[kReWin][s] = LoadNamed(kTopReWinNames[theme][s]);
    images_[kClose][s] = LoadNamed(kTopCloseNames[theme][s]);
  }
  for (int s = 0; s < 6; ++s) images_[kMax][s] = LoadNamed(kTopMaxNames[theme][s]);
}

void TopBar::Buttons(int held, int x, int y) {
  for (int b = 0; b < 4; ++b) state_[b] = RestingState(b);
  int hit = -1;
  for (int b = 0; b < 4; ++b) {
    // Both edges are excluded: a button at 955 answers to x 956..999 and y 1..28.
    if (x > buttonX_[b] && x < buttonX_[b] + kButtonWidth && y > 0 && y < kButtonHeight) {
      hit = b;
      break;
    }
  }
  if (hit >= 0) {
    if (!held && Input().released) {
      Act(hit);
    } else {
      const int base = (hit == kMax && maximised_) ? 3 : 0;
      state_[hit] = base + (held ? 2 : 1);
    }
  }
  // The close request lasts only while the pointer stays on the close button; any other position
  // withdraws it.
  if (hit != kClose) closeState_ = 0;
}

void TopBar::Act(int button) {
  AppState& app = App();
  switch (button) {
    case kMin: Sys().Minimize(); break;
    case kReWin:
      if (!owner_.Locked()) owner_.Box().OpenBox(kBoxWindowSize, 0, 0);
      break;
    case kMax: ToggleMaximised(); break;
    case kClose:
      // A close request is raised from the board, or from a scene whose view byte is not 1.
      if (app.viewMode == 1 || SceneViewModeByte() != 1) {
        closeState_ = -1;
      } else {
        app.viewMode = 1;  // the wizard returns to the board the scene has shown before
      }
      break;
  }
}

void TopBar::ToggleMaximised() {
  AppState& app = App();
  beforeW_ = app.windowWidth;
  beforeH_ = app.windowHeight;
  if (maximised_) {
    app.windowX = restoreX_;
    app.windowY = restoreY_;
    // Without a saved size the width and height stay as they are, and only the position is
    // restored.
    if (app.savedWidth > 0 && app.savedHeight > 0) {
      app.windowWidth = app.savedWidth;
      app.windowHeight = app.savedHeight;
    }
    maximised_ = 0;
    app.centred = -1;
  } else {
    // Read before the rebuild is requested, while the window still has its unmaximised position.
    Sys().WindowPosition(&restoreX_, &restoreY_);
    const WorkArea wa = Sys().DesktopWorkArea();
    app.windowWidth = wa.right - wa.left;
    app.windowHeight = wa.bottom - wa.top;
    maximised_ = 1;
    app.centred = 0;
  }
  app.runCode = kRunRebuild;
  owner_.RelayoutPanels();
  for (int b = 0; b < 4; ++b) state_[b] = RestingState(b);
}

void TopBar::Draw(Painter& p) {
  const AppState& app = App();
  // While the grip is dragged the width changes between frames, so the strip is laid out again,
  // but only when its background no longer matches.
  if (app.capture == Capture::kResizeGrip && background_.Width() != app.windowWidth) Layout(app.windowWidth);
  p.Blit(kLeftColumnWidth, 0, background_);
  p.Blit(buttonX_[kMin], 0, images_[kMin][state_[kMin] % 3]);
  p.Blit(buttonX_[kReWin], 0, images_[kReWin][state_[kReWin] % 3]);
  const int maxState = state_[kMax] >= 0 && state_[kMax] < 6 ? state_[kMax] : 0;
  p.Blit(buttonX_[kMax], 0, images_[kMax][maxState]);
  p.BlitColorKey(buttonX_[kClose], 0, images_[kClose][state_[kClose] % 3], 0xFF000000, 255);

  p.SetColor(ThemeColor(kThemeTopBarText));
  p.SetBackgroundMode(BackgroundMode::Transparent);
  p.SetFont(-22, 0, ShellText::Get().yahei);
  const std::string& text = app.viewMode == 0 ? ShellText::Get().wizardTitle : title_;
  const int w = p.TextWidth(text);
  // Centred on the whole window width, not on the strip right of the left column.
  p.Text(width_ / 2 - w / 2, 22, text);
}

}  // namespace kv
