#include "ui/writing/writing_wizard.h"

#include "gfx/painter.h"
#include "gfx/theme.h"

namespace kv {

void WritingWizard::Layout(int windowWidth, int windowHeight) {
  x_ = 0;
  y_ = 77;
  width_ = windowWidth;
  height_ = windowHeight - 77;
  LoadImages();
}

void WritingWizard::LoadImages() {
  if (width_ <= 0 || height_ <= 0) {
    background_.Clear();
    return;
  }
  // The top 159 pixels in the wizard colour, the rest white.
  background_ = Image(width_, height_, 0xFFFFFFFF);
  Painter p(&background_);
  p.SetFillColor(ThemeColor(106));
  p.Bar(0, 0, width_, 159);
}

void WritingWizard::Draw(Painter& p) { p.Blit(x_, y_, background_); }

void WritingWizard::Hover(int /*x*/, int /*y*/, bool /*leftHeld*/) {}
void WritingWizard::EndPress(const MouseMsg& /*msg*/) {}
void WritingWizard::Wheel(int /*delta*/) {}
void WritingWizard::Key(int code) { lastKey_ = code; }

}  // namespace kv
