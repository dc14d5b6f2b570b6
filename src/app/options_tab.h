// The options tab: a 70 x 65 tab under the top bar showing the option icon. It is a
// hit-test target (-5) with a hover state but no click action.
#pragma once

#include "gfx/image.h"

namespace kv {

class Painter;

class OptionsTab {
 public:
  static constexpr int kWidth = 70, kHeight = 65;

  OptionsTab() { Reset(); }
  // Position (358, 77), size 70 x 65, option image at (368, 84).
  void Reset();
  // Rebuilds the tab image and loads the option and zoom images of the theme.
  void LoadImages();
  void Draw(Painter& p);
  void Hover(int x, int y, bool leftHeld);
  void ClearHover() { hovered_ = 0; }

  bool Contains(int x, int y) const { return x > x_ && x < x_ + kWidth && y > y_ && y < y_ + kHeight; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int Hovered() const { return hovered_; }
  const Image& TabImage() const { return tab_; }

 private:
  int x_ = 358, y_ = 77;
  int optionX_ = 368, optionY_ = 84;
  int hovered_ = 0;
  Image tab_;
  Image count_[2];  // "CNT_00", "CNT_01"
  Image option_[2];
  Image zoom_[4];
};

}  // namespace kv
