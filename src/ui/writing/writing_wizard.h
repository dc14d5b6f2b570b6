// The writing wizard: the four-page form shown in place of the board while the view
// mode is 0. It takes the whole window below the top bar (hit-test target 10). This
// object keeps its geometry, background and entry points; the pages come with it
// later.
#pragma once

#include "gfx/image.h"
#include "platform/platform.h"

namespace kv {

class Painter;

class WritingWizard {
 public:
  WritingWizard(int windowWidth, int windowHeight) { Layout(windowWidth, windowHeight); }

  void Layout(int windowWidth, int windowHeight);
  void LoadImages();
  void Draw(Painter& painter);
  // Buttons: hover and click (a click when the released flag is set).
  void Hover(int x, int y, bool leftHeld);
  // The editor's end of a press, wheel and keys.
  void EndPress(const MouseMsg& msg);
  void Wheel(int delta);
  void Key(int code);

  // Strictly inside the wizard box.
  bool Contains(int x, int y) const {
    return x > x_ && x < x_ + width_ && y > y_ && y < y_ + height_;
  }
  int X() const { return x_; }
  int Y() const { return y_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Page() const { return page_; }
  int LastKey() const { return lastKey_; }

 private:
  int x_ = 0, y_ = 77, width_ = 0, height_ = 0;
  int page_ = 0;
  int lastKey_ = 0;
  Image background_;
};

}  // namespace kv
