#include "board/daily_counter_panel.h"

#include "gfx/painter.h"
#include "gfx/theme.h"
#include "platform/encoding.h"

namespace kv {

namespace {
constexpr uint32_t kPanelFill[4] = {0xFFAAAA96, 0xFFD0D0CC, 0xFF2D393E, 0xFFEAEFF3};
}

int& BatchRequest() {
  static int request = -1;
  return request;
}

int& DailyCount() {
  static int count = 0;
  return count;
}

DailyCounterPanel::DailyCounterPanel(int windowWidth, int windowHeight, bool openAtStart)
    : Panel(kPanelDaily), openAtStart_(openAtStart), title_(Utf8ToGbk("控制台")) {
  Layout(windowWidth, windowHeight);
}

void DailyCounterPanel::Layout(int /*windowWidth*/, int windowHeight) {
  windowHeight_ = windowHeight;
  height_ = windowHeight - 2;
  listTop_ = y_ + 148;
  SetRect(x_, y_, x_ + kWidth, y_ + height_);
}

void DailyCounterPanel::LoadImages() {}

void DailyCounterPanel::Draw(Painter& p) {
  p.SetFillColor(kPanelFill[CurrentTheme() & 3]);
  p.Bar(x_, y_, x_ + kWidth, y_ + height_);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  p.SetColor(seenPointer_ ? 0xFF000000 : 0xFF969696);
  p.SetFont(28, 0, Utf8ToGbk("微软雅黑"));
  p.Text(x_ + 31, y_ + 66, title_);
}

void DailyCounterPanel::Hover(int x, int y, bool /*leftHeld*/) {
  if (x >= 0 && y >= 0) seenPointer_ = true;
}

void DailyCounterPanel::EndPress(const MouseMsg& /*msg*/) {}
void DailyCounterPanel::Drag(int /*dx*/, int /*dy*/, const MouseMsg& /*msg*/) {}
void DailyCounterPanel::Wheel(int /*delta*/) {}
void DailyCounterPanel::Key(int /*code*/) {}

}  // namespace kv
