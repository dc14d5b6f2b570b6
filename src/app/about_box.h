// The About box (panel 1, 600 x 380): the program's name and version. This object
// keeps its place, table entry, shown and hover state and entry points.
#pragma once

#include "board/panel_stack.h"
#include "gfx/image.h"

namespace kv {

class AboutBox : public Panel {
 public:
  static constexpr int kWidth = 600, kHeight = 380;

  AboutBox(int windowWidth, int windowHeight);

  // Places the box with its top-left at (x0, y0) and updates its table entry.
  void PlaceAt(int x0, int y0);
  int X() const { return x0_; }
  int Y() const { return y0_; }
  bool Shown() const { return shown_; }
  void SetShown(bool shown) { shown_ = shown; }
  void ClearHover() { closeHover_ = 0; linkHover_ = 0; }

  void Layout(int windowWidth, int windowHeight) override;
  void LoadImages() override;
  void Draw(Painter& painter) override;
  void Hover(int x, int y, bool leftHeld) override;

 private:
  int x0_ = 0, y0_ = 0;
  bool shown_ = false;
  int closeHover_ = 0, linkHover_ = 0;
  Image background_;
};

}  // namespace kv
