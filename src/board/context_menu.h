// The one context menu of the main window. While it is open it takes all mouse and
// keyboard input. This object keeps the open flag, the panel type it was opened
// for, its rectangle and its entry points; the item lists come with the menus.
#pragma once

#include <functional>

namespace kv {

class Painter;

class ContextMenu {
 public:
  // OpenMenu: the item to run at once, or -1. Gesture -1 (a right click) shows the
  // menu of the panel type when that panel has items; other gestures show nothing.
  int OpenMenu(int panelType, int x, int y, int gesture);
  void MenuMouse(int x, int y);
  void MenuKey(int key);
  void DrawMenu(Painter& painter);
  void LoadMenuImages() {}
  // Closes the menu and runs the close hook (the shell clears its click state and
  // the hover states of the top bar and the options tab).
  void Close();

  bool IsOpen() const { return openFlag_ == 0; }
  // The process-wide menu-open flag: 0 while shown, -1 when closed.
  int OpenFlag() const { return openFlag_; }
  void SetOpenFlag(int flag) { openFlag_ = flag; }
  int PanelType() const { return panelType_; }
  bool Contains(int x, int y) const {
    return x > left_ && x < right_ && y > top_ && y < bottom_;
  }
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Right() const { return right_; }
  int Bottom() const { return bottom_; }

  // Set by the shell.
  std::function<void(int panelType)> onClose;

 private:
  int openFlag_ = -1;
  int panelType_ = 0;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  int itemCount_ = 0;
};

}  // namespace kv
