#include "ui/writing/engine_panel.h"

#include "gfx/painter.h"
#include "gfx/resources.h"
#include "gfx/theme.h"

namespace kv {

EnginePanel::EnginePanel(int engine)
    : Panel(engine == 1 ? kPanelEngine1 : kPanelEngine2), engine_(engine == 1 ? 1 : 2) {}

void EnginePanel::Layout(int /*windowWidth*/, int windowHeight) {
  y_ = kTop;
  height_ = windowHeight - y_ - 20;
  SetRect(x_, y_, x_ + width_, y_ + height_);
}

void EnginePanel::LoadImages() {
  back_ = LoadResourceImage(engine_ == 1 ? "WHITE_ENGINE_1_BACK" : "WHITE_ENGINE_2_BACK");
  logo_ = LoadResourceImage(engine_ == 1 ? "WHITE_ENGINE_1_LOGO" : "WHITE_ENGINE_2_LOGO");
}

void EnginePanel::Draw(Painter& p) {
  p.SetFillColor(ThemeColor(10));
  p.Bar(x_, y_, x_ + width_, y_ + height_);
  p.SetColor(ThemeColor(18));
  p.Rectangle(x_, y_, x_ + width_, y_ + height_);
  // The title strip: the 50 x 23 back image stretched to the panel width, the logo
  // over it.
  p.BlitStretched(x_, y_ + 28, width_, 23, back_);
  p.BlitAlpha(x_, y_ + 28, logo_);
}

void BatchTick(Painter& p, const EngineButtons& buttons) {
  static const Image engine = LoadResourceImage("WHITE_ENGINE_1");
  static const Image turbo = LoadResourceImage("WHITE_TURBO_1");
  p.BlitAlpha(buttons.x1, buttons.y1, engine);
  p.BlitAlpha(buttons.x2, buttons.y2, turbo);
}

void EnginePanel::Hover(int /*x*/, int /*y*/, bool /*leftHeld*/) {}
void EnginePanel::EndPress(const MouseMsg& /*msg*/) {}
void EnginePanel::Drag(int /*dx*/, int /*dy*/, const MouseMsg& /*msg*/) {}
void EnginePanel::Wheel(int /*delta*/) {}
void EnginePanel::Key(int /*code*/) {}
int EnginePanel::DeleteSlotFromMenu(int /*index*/) { return -1; }

}  // namespace kv
