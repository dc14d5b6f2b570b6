// The update notice (panel 2, 400 x 90): tells whether a newer version exists. This
// object keeps its place, table entry, shown and hover state and entry points.
#pragma once

#include "board/panel_stack.h"
#include "gfx/image.h"

namespace kv {

class UpdateNotice : public Panel {
 public:
  static constexpr int kWidth = 400, kHeight = 90;

  UpdateNotice(int windowWidth, int windowHeight);

  void PlaceAt(int left, int top);
  int X() const { return left_; }
  int Y() const { return top_; }
  bool Shown() const { return shown_; }
  void SetShown(bool shown) { shown_ = shown; }

  void Layout(int windowWidth, int windowHeight) override;
  void LoadImages() override;
  void Draw(Painter& painter) override;
  void Hover(int x, int y, bool leftHeld) override;

 private:
  int left_ = 0, top_ = 0;
  bool shown_ = false;
  int closeHover_ = 0;
  Image background_;
};

}  // namespace kv
