#include "app/about_box.h"

#include "app/shell_text.h"
#include "gfx/painter.h"
#include "gfx/theme.h"

namespace kv {

AboutBox::AboutBox(int windowWidth, int windowHeight) : Panel(kPanelAbout) {
  PlaceAt(windowWidth / 2 - 300, windowHeight / 2 - 190);
}

void AboutBox::PlaceAt(int x0, int y0) {
  x0_ = x0;
  y0_ = y0;
  SetRect(x0_, y0_, x0_ + kWidth, y0_ + kHeight);
}

void AboutBox::Layout(int /*windowWidth*/, int /*windowHeight*/) { PlaceAt(x0_, y0_); }

void AboutBox::LoadImages() {
  background_ = Image(kWidth, kHeight, ThemeColor(22));
  Painter p(&background_);
  p.SetFillColor(ThemeColor(30));
  p.Bar(0, 0, kWidth, 136);
  p.SetColor(ThemeColor(26));
  p.Rectangle(0, 0, kWidth, kHeight);
}

void AboutBox::Draw(Painter& p) {
  p.Blit(x0_, y0_, background_);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  p.SetColor(ThemeColor(58));
  p.SetFont(-36, 0, ShellText::Get().yahei);
  p.Text(x0_ + 30, y0_ + 48, "Korvalin");
  p.Text(x0_ + 31, y0_ + 49, "Korvalin");
}

void AboutBox::Hover(int x, int y, bool /*leftHeld*/) {
  closeHover_ = (x > x0_ + 554 && x < x0_ + 599 && y > y0_ + 1 && y < y0_ + 21) ? 1 : 0;
  linkHover_ = (x > x0_ + 330 && x < x0_ + 381 && y > y0_ + 266 && y < y0_ + 284) ? 1 : 0;
}

}  // namespace kv
