/*
 * Composes the tab picture in LoadImages and only blits it in Draw, so LoadImages must run first
 * and again after a theme change.
 */
#include "app/options_tab.h"

#include "app/themed_names.h"
#include "gfx/painter.h"
#include "gfx/theme.h"
#include "gfx/theme_colors.h"

namespace kv {

void OptionsTab::Reset() {
  x_ = 358;
  y_ = 77;
  optionX_ = 368;
  optionY_ = 84;
}

void OptionsTab::LoadImages() {
  // The tab: black (the transparent colour) outside, the tab colour between its two
  // rounded side pieces.
  tab_ = Image(kWidth, kHeight, 0xFF000000);
  {
    Painter p(&tab_);
    p.SetFillColor(ThemeColor(kThemeTrack));
    p.Bar(6, 0, 64, kHeight);
    // The side pieces go on after the bar because the right one, starting at column 63, overlaps
    // its end.
    p.Blit(0, 0, LoadNamed("WHITE_T_LEFT"));
    p.Blit(63, 0, LoadNamed("WHITE_T_RIGHT"));
  }
  count_[0] = LoadNamed("CNT_00");
  count_[1] = LoadNamed("CNT_01");
  const int theme = CurrentTheme();
  option_[0] = LoadNamed(kOptionNames[theme][0]);
  option_[1] = LoadNamed(kOptionNames[theme][1]);
  for (int i = 0; i < 4; ++i) zoom_[i] = LoadNamed(kZoomNames[theme][i]);
}

void OptionsTab::Draw(Painter& p) {
  p.BlitColorKey(x_, y_, tab_, 0xFF000000, 255);
  p.BlitColorKey(optionX_, optionY_, option_[0], ThemeColor(kThemeTrack), 64);
}

// Contains leaves out the edges: with x_ at 358, x hits from 359 to 427.
void OptionsTab::Hover(int x, int y, bool /*leftHeld*/) { hovered_ = Contains(x, y) ? 1 : 0; }

}  // namespace kv
