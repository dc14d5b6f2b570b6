#include "ui/writing/reply_box.h"

#include "ui/writing/engine_panel.h"
#include "gfx/painter.h"
#include "gfx/resources.h"
#include "gfx/theme.h"

namespace kv {

ReplyBox::ReplyBox(int engine, EnginePanel& panel)
    : Panel(engine == 1 ? kPanelReply1 : kPanelReply2), engine_(engine == 1 ? 1 : 2), panel_(panel) {}

void ReplyBox::Layout(int windowWidth, int /*windowHeight*/) {
  x_ = panel_.X() + panel_.Width();
  y_ = panel_.Y();
  // The two reply boxes share what the left column, the engine panels and the
  // margins leave of the width.
  width_ = engine_ == 1 ? (windowWidth - panel_.Width() - x_ - 20) / 2 : windowWidth - x_ - 20;
  height_ = panel_.Height();
  SetRect(x_, y_, x_ + width_, y_ + height_);
}

void ReplyBox::LoadImages() {
  back_ = LoadResourceImage(engine_ == 1 ? "WHITE_ENGINE_1_BACK" : "WHITE_ENGINE_2_BACK");
  arrow_ = LoadResourceImage(engine_ == 1 ? "WHITE_ENGINE_1_ARROW" : "WHITE_ENGINE_2_ARROW");
}

bool ReplyBox::ResizeOutline(int* left, int* top, int* right, int* bottom) const {
  if (!borderDragging_) return false;
  *left = borderX_;
  *top = y_;
  *right = x_ + width_;
  *bottom = y_ + height_;
  return true;
}

void ReplyBox::Draw(Painter& p) {
  if (width_ <= 0 || height_ <= 0) return;
  p.SetFillColor(0xFFFFFFFF);
  p.Bar(x_, y_, x_ + width_, y_ + height_);
  p.SetColor(ThemeColor(18));
  p.Rectangle(x_, y_, x_ + width_, y_ + height_);
  // The title strip continues the engine panel's: back image to half the width,
  // then the arrow.
  p.BlitStretched(x_, y_ + 28, width_ / 2, 23, back_);
  p.BlitAlpha(x_ + width_ / 2, y_ + 28, arrow_);
}

void ReplyBox::Hover(int /*x*/, int /*y*/, bool /*leftHeld*/) {}
void ReplyBox::EndPress(const MouseMsg& /*msg*/) {}
void ReplyBox::Drag(int /*dx*/, int /*dy*/, const MouseMsg& /*msg*/) {}
void ReplyBox::Wheel(int /*delta*/) {}
void ReplyBox::Key(int code) { lastKey_ = code; }
int ReplyBox::CopyAll() { return -1; }
void ReplyBox::ShowSlot(int index, bool /*storeBack*/) { slotShown_ = index; }
void ReplyBox::FollowSlot() {}

}  // namespace kv
