// Saving and giving back a painter's drawing state, and clips that narrow.
#include <algorithm>

#include "gfx/painter.h"

namespace kv {

Painter::State Painter::SaveState() const {
  return State{fill_,  line_,  text_,  background_, mode_,    font_,   fontInstance_,
               clipL_, clipT_, clipR_, clipB_,      originX_, originY_};
}

void Painter::RestoreState(const State& s) {
  fill_ = s.fill;
  line_ = s.line;
  text_ = s.text;
  background_ = s.background;
  mode_ = s.mode;
  font_ = s.font;
  fontInstance_ = s.fontInstance;
  clipL_ = s.clipL;
  clipT_ = s.clipT;
  clipR_ = s.clipR;
  clipB_ = s.clipB;
  originX_ = s.originX;
  originY_ = s.originY;
}

// Edges arrive relative to the current origin and become absolute first, so nested calls add up;
// going back takes a State saved before the call.
void Painter::NarrowViewport(int left, int top, int right, int bottom) {
  const int l = originX_ + left, t = originY_ + top;
  const int r = originX_ + right, b = originY_ + bottom;
  clipL_ = std::max(clipL_, l);
  clipT_ = std::max(clipT_, t);
  // Uses the clipL_ just raised, so this order matters: clip 0..100 narrowed to 120..150 gives
  // 120..120, empty rather than inverted.
  clipR_ = std::max(clipL_, std::min(clipR_, r));
  clipB_ = std::max(clipT_, std::min(clipB_, b));
  originX_ = l;
  originY_ = t;
}

}  // namespace kv
