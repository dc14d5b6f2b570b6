// The top bar: the program's own title strip across the top of the window right of
// the left column, with the window title and four window buttons (minimise, window
// size, maximise/restore, close). It also keeps the maximised flag and the position
// to restore to.
#pragma once

#include <string>

#include "gfx/image.h"

namespace kv {

class CMainWindow;
class Painter;

class TopBar {
 public:
  static constexpr int kHeight = 77;
  static constexpr int kButtonWidth = 45;
  static constexpr int kButtonHeight = 29;
  static constexpr int kDragZoneRight = 238;  // the drag zone ends at W - 238

  enum Button { kMin = 0, kReWin = 1, kMax = 2, kClose = 3 };

  // The maximised flag starts at 1 when the saved window size is zero or equals the
  // desktop work area; the restore position is the window's position.
  TopBar(CMainWindow& owner, int width);

  // TopBarLayout: button positions for the width and a new background image.
  void Layout(int width);
  // TopBarLoadImages: the four buttons' images for the current theme.
  void LoadImages();
  // TopBarButtons: hover, press and click handling of the four buttons.
  void Buttons(int held, int x, int y);
  // Clears every button state (a closed top-bar menu, Esc).
  void ClearHover() { Buttons(0, -1, -1); }
  // TopBarDraw.
  void Draw(Painter& p);

  void SetTitle(const std::string& gbk) { title_ = gbk; }
  const std::string& Title() const { return title_; }

  int ButtonX(int button) const { return buttonX_[button]; }
  int ButtonY(int /*button*/) const { return 0; }
  int State(int button) const { return state_[button]; }
  bool Maximised() const { return maximised_ != 0; }
  void SetMaximised(bool on) { maximised_ = on ? 1 : 0; }
  int RestoreX() const { return restoreX_; }
  int RestoreY() const { return restoreY_; }
  int SizeBeforeWidth() const { return beforeW_; }
  int SizeBeforeHeight() const { return beforeH_; }
  // -1 after the close button was released in the board view, else 0.
  int CloseState() const { return closeState_; }

  // The maximise/restore action (also the top-bar double click).
  void ToggleMaximised();

 private:
  void Act(int button);
  int RestingState(int button) const { return (button == kMax && maximised_) ? 3 : 0; }

  CMainWindow& owner_;
  int width_ = 0;
  Image background_;
  Image images_[4][6];
  int buttonX_[4] = {};
  int state_[4] = {};
  int maximised_ = 0;
  int restoreX_ = 0, restoreY_ = 0;
  int beforeW_ = 0, beforeH_ = 0;
  int closeState_ = 0;
  std::string title_;
};

}  // namespace kv
