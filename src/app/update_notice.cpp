#include "app/update_notice.h"

#include "gfx/painter.h"
#include "gfx/theme.h"

namespace kv {

UpdateNotice::UpdateNotice(int windowWidth, int windowHeight) : Panel(kPanelUpdate) {
  PlaceAt(windowWidth / 2 - 200, windowHeight / 2 - 45);
}

void UpdateNotice::PlaceAt(int left, int top) {
  left_ = left;
  top_ = top;
  SetRect(left_, top_, left_ + kWidth, top_ + kHeight);
}

void UpdateNotice::Layout(int /*windowWidth*/, int /*windowHeight*/) { PlaceAt(left_, top_); }

void UpdateNotice::LoadImages() {
  background_ = Image(kWidth, kHeight, 0xFFFFFFFF);
  Painter p(&background_);
  p.SetColor(ThemeColor(26));
  p.Rectangle(0, 0, kWidth, kHeight);
}

void UpdateNotice::Draw(Painter& p) { p.Blit(left_, top_, background_); }

void UpdateNotice::Hover(int x, int y, bool /*leftHeld*/) {
  closeHover_ = (x > left_ + 354 && x < left_ + 399 && y > top_ + 1 && y < top_ + 21) ? 1 : 0;
}

}  // namespace kv
