#include "ui/writing/reply_box.h"

#include <algorithm>
#include <cstring>

#include "ai/engine_cycle.h"
#include "ai/engine_slot.h"
#include "ai/writing_state.h"
#include "gfx/painter.h"
#include "gfx/resources.h"
#include "gfx/theme.h"
#include "gfx/theme_colors.h"
#include "platform/encoding.h"
#include "platform/frame_damage.h"
#include "platform/platform.h"
#include "ui/writing/engine_panel.h"

namespace kv {

namespace {

constexpr uint32_t kSeparatorColor = 0xFFBFCAD1;
constexpr uint32_t kCountColor = 0xFF000000;
constexpr int kHandleWidth = 6;
constexpr int kHandleHoverHeight = 40;  // the handle answers the hover over its first 40 pixels
constexpr int kHandleGrabHeight = 120;  // and a press over 120
constexpr int kClipboardSize = 65536;   // what copy all hands over at most, terminator included

const char* const kToolNames[3] = {"WHITE_TOOLS_ADD", "WHITE_TOOLS_STOP", "WHITE_TOOLS_COPY"};
constexpr int kToolOffsets[3] = {26, 58, 110};

}  // namespace

// ============================================================================
// layout and images
// ============================================================================

ReplyBox::ReplyBox(int engine, EnginePanel& panel)
    : Panel(engine == 1 ? kPanelReply1 : kPanelReply2),
      engine_(engine == 1 ? 1 : 2),
      engineRef_(Writing().EngineAt(engine_)),
      panel_(panel) {}

ReplyBox::~ReplyBox() = default;

void ReplyBox::Layout(int windowWidth, int windowHeight) {
  windowWidth_ = windowWidth;
  windowHeight_ = windowHeight;
  x_ = panel_.X() + panel_.Width();
  y_ = panel_.Y();
  // The two reply boxes share what the left column, the engine panels and the
  // margins leave of the width.
  width_ = engine_ == 1 ? (windowWidth - panel_.Width() - x_ - 20) / 2 : windowWidth - x_ - 20;
  height_ = panel_.Height();
  SetRect(x_, y_, x_ + width_, y_ + height_);
  const bool first = !laidOut_;
  // A new box starts its engine's pause from the beginning.
  if (first) engineRef_.countdown = Countdown();
  laidOut_ = true;
  if (view_) {
    view_->SetRect(ViewX(), ViewY(), ViewWidth(), ViewHeight());
  } else if (first && SlotCount(engineRef_) > 0) {
    ShowSlot(0, false);  // a new box shows its engine's first slot, the welcome text
  }
}

Countdown& ReplyBox::EngineCountdown() { return engineRef_.countdown; }

// The countdown bar runs over half the box and the engine panel.
int ReplyBox::BarLength() const {
  // NOLINTNEXTLINE(bugprone-integer-division): the bar runs in whole pixels
  return std::max(width_ / 2 + panel_.Width() - 5, 0);
}

int ReplyBox::ToolX(int tool) const { return x_ + kToolOffsets[std::clamp(tool, 0, 2)]; }

void ReplyBox::LoadImages() {
  back_ = LoadResourceImage(engine_ == 1 ? "WHITE_ENGINE_1_BACK" : "WHITE_ENGINE_2_BACK");
  arrow_ = LoadResourceImage(engine_ == 1 ? "WHITE_ENGINE_1_ARROW" : "WHITE_ENGINE_2_ARROW");
  handle_ = LoadResourceImage("WHITE_REPLY_HANDLE");
  for (int i = 0; i < 4; ++i) corners_[i] = LoadResourceImage("WHITE_REPLY_MARGIN_" + std::to_string(i));
  for (int t = 0; t < 3; ++t) {
    const std::string base = kToolNames[t];
    tools_[t][0] = LoadResourceImage(base + "_0");
    tools_[t][1] = LoadResourceImage(base + "_1");
    toolTips_[t] = LoadResourceImage(base + "_REM");
  }
}

// ============================================================================
// showing and following a slot
// ============================================================================

void ReplyBox::ShowSlot(int index, bool storeBack) {
  kv::Engine& table = engineRef_;
  // Slots move when others are deleted: the text goes back only to the slot it
  // came from, found by its id at its index.
  if (storeBack && view_ && slotShown_ >= 0 && slotShown_ < SlotCount(table) &&
      Slot(table, slotShown_).id == shownId_) {
    // The engine's running slot is the worker's until the engine has taken it over,
    // even when the worker has already marked it finished.
    const bool running = engineRef_.cycle.runningSlot == slotShown_;
    (void)view_->StoreBack(Slot(table, slotShown_), running);
  }
  view_.reset();
  pressInView_ = false;
  countValid_ = false;
  slotShown_ = index;
  if (index < 0 || index >= SlotCount(table)) return;  // nothing to show: the tools rest
  shownId_ = Slot(table, index).id;
  view_ = std::make_unique<SlotTextView>(SlotViewForm::kReply);
  view_->CreateFromSlot(ViewX(), ViewY(), ViewWidth(), ViewHeight(), Slot(table, index));
}

void ReplyBox::FollowSlot(bool shown) {
  kv::Engine& table = engineRef_;
  if (!view_ || slotShown_ < 0 || slotShown_ >= SlotCount(table)) return;
  if (Slot(table, slotShown_).id != shownId_) return;  // the slot moved away
  if (!view_->Follow(Slot(table, slotShown_)) || !shown) return;
  view_->Box().RenderAndMarkChanges();
  if (!countValid_ || countBytes_ != view_->Text().size()) {
    const int right = x_ + width_ - 20;
    Damage().MarkDirty(right - kCountBoxWidth, CountY(), right, CountY() + kCountBoxHeight);
  }
}

int ReplyBox::CopyAll() {
  if (!view_ || !HasPlatform()) return -1;
  // The whole text, closing line feeds included, through a clipboard-sized buffer.
  std::string buffer(kClipboardSize, '\0');
  buffer.resize(view_->Box().CopyText(buffer.data(), buffer.size()));
  return Sys().SetClipboardText(buffer) ? 0 : -1;
}

// ============================================================================
// mouse
// ============================================================================

int ReplyBox::ToolAt(int x, int y) const {
  if (!view_ || !InToolRow(y)) return -1;
  for (int t = 0; t < 3; ++t)
    if (x >= ToolX(t) && x < ToolX(t) + kToolWidth) return t;
  return -1;
}

void ReplyBox::RunTool(int tool) {
  if (!view_) return;  // a box without a text view ignores its tools
  switch (tool) {
    case kToolLarger: view_->Wheel(+120, true); break;
    case kToolSmaller: view_->Wheel(-120, true); break;
    case kToolCopy: (void)CopyAll(); break;
    default: break;
  }
}

int ReplyBox::ClampBorder(int c) const {
  const int low = panel_.X() + kMinPanelWidth;
  const int high = x_ + width_ - kMinBoxWidth;
  return std::clamp(c, low, std::max(low, high));
}

// The border between engine panel and box goes to c: the panel takes the room up
// to it, the box keeps its right edge; both lay themselves out again.
void ReplyBox::MoveBorder(int c) {
  c = ClampBorder(c);
  if (c == x_) return;
  panel_.SetWidth(c - panel_.X());
  panel_.Layout(windowWidth_, windowHeight_);
  const int right = x_ + width_;
  Layout(windowWidth_, windowHeight_);
  // The layout rule puts the right edge where it was; should it ever not, the box
  // still keeps it.
  if (x_ + width_ != right) {
    width_ = right - x_;
    SetRect(x_, y_, x_ + width_, y_ + height_);
    if (view_) view_->SetRect(ViewX(), ViewY(), ViewWidth(), ViewHeight());
  }
}

// A left press that started on this box, at (x, y): the border handle, a tool (it
// acts on the release) or the text view.
void ReplyBox::BeginPress(int x, int y) {
  pressActive_ = true;
  pressInView_ = false;
  const bool onHandle =
      x >= HandleX() && x < HandleX() + kHandleWidth && y >= HandleY() && y < HandleY() + kHandleGrabHeight;
  if (onHandle && !borderDragging_) {
    borderDragging_ = true;
    grabOffset_ = x - x_;
    borderX_ = x_;
    return;
  }
  if (ToolAt(x, y) >= 0 || (view_ && InToolRow(y))) return;
  if (view_ && view_->Box().Contains(x, y)) {
    pressInView_ = true;
    view_->MouseDown(x, y);
  }
}

void ReplyBox::Hover(int x, int y, bool leftHeld) {
  toolHover_.fill(false);
  handleHover_ = false;
  const InputState& in = Input();
  if (!leftHeld && pressActive_) {
    // The release went elsewhere (a menu or a box took it): the press is over.
    pressActive_ = pressInView_ = borderDragging_ = false;
  }
  if (x < 0 || y < 0) {
    if (view_ && !pressInView_) view_->MouseMove(-1, -1);
    return;
  }
  // The first frame that sees a press made on this box.
  if (leftHeld && !pressActive_ && in.pressTarget == Id()) BeginPress(in.pressX, in.pressY);

  handleHover_ = x >= HandleX() && x < HandleX() + kHandleWidth && y >= HandleY() && y < HandleY() + kHandleHoverHeight;
  const int tool = borderDragging_ ? -1 : ToolAt(x, y);
  if (tool >= 0) {
    toolHover_[tool] = true;
    if (in.released && !leftHeld && in.pressTarget == Id()) {
      Input().released = 0;  // the click is used
      RunTool(tool);
    }
    return;
  }
  if (view_ && !leftHeld && !pressInView_) view_->MouseMove(x, y);  // the thumb's hover
}

void ReplyBox::Drag(int /*dx*/, int /*dy*/, const MouseMsg& msg) {
  if (!pressActive_) BeginPress(Input().pressX, Input().pressY);  // pressed and moved in one frame
  if (borderDragging_) {
    borderX_ = ClampBorder(msg.x - grabOffset_);
    return;
  }
  if (pressInView_ && view_) view_->MouseMove(msg.x, msg.y);
}

void ReplyBox::EndPress(const MouseMsg& msg) {
  if (borderDragging_) {
    borderDragging_ = false;
    MoveBorder(msg.x - grabOffset_);
  } else if (pressInView_ && view_) {
    view_->MouseUp(msg.x, msg.y);
  }
  pressActive_ = false;
  pressInView_ = false;
}

bool ReplyBox::ResizeOutline(int* left, int* top, int* right, int* bottom) const {
  if (!borderDragging_) return false;
  *left = borderX_;
  *top = y_;
  *right = x_ + width_;
  *bottom = y_ + height_;
  return true;
}

// ============================================================================
// wheel and keys
// ============================================================================

void ReplyBox::Wheel(int delta) { Wheel(delta, Input().ctrlHeld != 0); }

void ReplyBox::Wheel(int delta, bool ctrl) {
  if (view_) view_->Wheel(delta, ctrl);
}

void ReplyBox::Key(int code) {
  lastKey_ = code;
  // The text view takes the codes of the editor's key table; shell commands that
  // reach the box (Ctrl+1..3) are not for it.
  if (view_ && code >= -9 && code <= 255 && code != 0) view_->Key(code, Input().ctrlHeld != 0);
}

// ============================================================================
// drawing
// ============================================================================

void ReplyBox::Draw(Painter& p) {
  if (width_ <= 0 || height_ <= 0) return;
  // Background: the panel colour, the frame and its rounded corners. The text view
  // copies its own image over its rectangle, so the colour goes only round it.
  p.SetFillColor(ThemeColor(kThemePanel));
  if (view_ && view_->Box().Width() > 0 && view_->Box().Height() > 0) {
    const int l = std::clamp(ViewX(), x_, x_ + width_), r = std::clamp(ViewX() + view_->Box().Width(), l, x_ + width_);
    const int t = std::clamp(ViewY(), y_, y_ + height_),
              b = std::clamp(ViewY() + view_->Box().Height(), t, y_ + height_);
    p.Bar(x_, y_, x_ + width_, t);
    p.Bar(x_, b, x_ + width_, y_ + height_);
    p.Bar(x_, t, l, b);
    p.Bar(r, t, x_ + width_, b);
  } else {
    p.Bar(x_, y_, x_ + width_, y_ + height_);
  }
  p.SetColor(ThemeColor(kThemePanelFrame));
  p.Rectangle(x_, y_, x_ + width_, y_ + height_);
  const int cx[4] = {x_, x_, x_ + width_ - 7, x_ + width_ - 7};
  const int cy[4] = {y_, y_ + height_ - 7, y_, y_ + height_ - 7};
  for (int i = 0; i < 4; ++i) p.BlitAlpha(cx[i], cy[i], corners_[i]);

  // The title strip continues the engine panel's: back image to half the width,
  // then the arrow.
  p.BlitStretched(x_, y_ + 28, width_ / 2, 23, back_);
  p.BlitAlpha(x_ + width_ / 2, y_ + 28, arrow_);

  if (view_) {
    const bool front = PanelStackCount() > 0 && PanelAt(0) == Id();
    view_->Draw(p, front, blinkPhase ? blinkPhase() : 0);
    // A frame round the text joins the view's rounded corners.
    const int vx = ViewX(), vy = ViewY(), vw = view_->Box().Width(), vh = view_->Box().Height();
    if (vw > 14 && vh > 14) {
      p.SetColor(ThemeColor(kThemePanelFrame));
      p.Rectangle(vx, vy, vx + vw, vy + vh);
      const int fx[4] = {vx, vx, vx + vw - 7, vx + vw - 7};
      const int fy[4] = {vy, vy + vh - 7, vy, vy + vh - 7};
      for (int i = 0; i < 4; ++i) p.BlitAlpha(fx[i], fy[i], corners_[i]);
    }
  }

  // Tools, the separator between the size tools and the copy tool, the count.
  const int ty = ToolY();
  for (int t = 0; t < 3; ++t) p.BlitAlpha(ToolX(t), ty, tools_[t][toolHover_[t] ? 1 : 0]);
  p.SetColor(kSeparatorColor);
  p.Line(x_ + 94, ty, x_ + 94, ty + 20);
  if (view_) {
    if (!countValid_ || countBytes_ != view_->Text().size()) {
      countLabel_ = view_->CountLabel();
      countBytes_ = view_->Text().size();
      countValid_ = true;
    }
    p.SetBackgroundMode(BackgroundMode::Transparent);
    p.SetFont(12, 0, Utf8ToGbk("微软雅黑"));
    p.SetTextColor(kCountColor);
    p.Text(x_ + width_ - 20 - p.TextWidth(countLabel_), CountY(), countLabel_);
  }

  // The border handle: full strength while hovered or dragged.
  p.BlitAlpha(HandleX(), HandleY(), handle_, borderDragging_ || handleHover_ ? 255 : 95);

  // Tooltips last, over everything of the box.
  for (int t = 0; t < 3; ++t)
    if (toolHover_[t]) p.BlitAlpha(ToolX(t), ty + 28, toolTips_[t]);
}

}  // namespace kv
