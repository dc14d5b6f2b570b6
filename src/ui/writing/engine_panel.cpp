// [SECTION] the engines' clock
// [SECTION] layout and the list's scrolling
// [SECTION] EngineUpdate (the engine step, the reply box follow, the pointer)
// [SECTION] drags and the menu's delete
// [SECTION] drawing
// [SECTION] countdown bars
#include "ui/writing/engine_panel.h"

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
#include "ui/writing/reply_box.h"

namespace kv {

// ---------------------------------------------------------------------------------
// [SECTION] the engines' clock
// ---------------------------------------------------------------------------------
namespace {

constexpr uint32_t kCountdownFill = 0xFFDCE4EB;
// Without the bar picture: the bar in the engines' blue, so the fill reads on it.
constexpr uint32_t kCountdownBarFallback = 0xFF0066B4;
// The wait after a failed request runs out in its own colour.
constexpr uint32_t kBackoffFill = 0xFFE9A9A9;
// Rows of failed requests and unsaved articles: never mistaken for an article.
constexpr uint32_t kFailedTitle[4] = {0xFFFF8A80, 0xFFFF8A80, 0xFFFF8A80, 0xFFC62828};
// An article set aside (重复, 未完成, 待审): amber title and a stripe at the row's left.
constexpr uint32_t kSetAsideTitle[4] = {0xFFFFB74D, 0xFFFFB74D, 0xFFFFB74D, 0xFFB35C00};
// Without the waiting images: three dots from dark to light.
constexpr uint32_t kWaitDot[3] = {0xFF0066B4, 0xFF6FA8D6, 0xFFC4DCEF};

int ListTextColorRow() { return kThemeText; }
int HighlightColorRow() { return kThemeSelection; }

// a over b with constant alpha 0..255.
uint32_t Mix(uint32_t a, uint32_t b, int alpha) {
  uint32_t out = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    out |= ((ca * alpha + cb * (255 - alpha)) / 255) << shift;
  }
  return out;
}

bool Click() { return Input().released && !Input().leftHeld; }

void OpenAndRaise(ReplyBox* box) {
  if (!box) return;
  if (!box->IsOpen()) (void)OpenPanel(box->Id());
  BringToFront(box->Id());
}

}  // namespace

uint64_t EngineClockMs() { return Writing().clock.Read(Sys().Ticks()); }

EnginePanel::EnginePanel(int engine)
    : Panel(engine == 1 ? kPanelEngine1 : kPanelEngine2),
      engine_(engine == 1 ? 1 : 2),
      engineRef_(Writing().EngineAt(engine_)) {}

// ---------------------------------------------------------------------------------
// [SECTION] layout and the list's scrolling
// ---------------------------------------------------------------------------------
void EnginePanel::Layout(int windowWidth, int windowHeight) {
  windowWidth_ = windowWidth;
  windowHeight_ = windowHeight;
  y_ = kTop;
  height_ = windowHeight - y_ - 20;
  listHeight_ = windowHeight - y_ - 115;
  SetRect(x_, y_, x_ + width_, y_ + height_);
  LayoutList();
}

void EnginePanel::LoadImages() {
  back_ = LoadResourceImage(engine_ == 1 ? "WHITE_ENGINE_1_BACK" : "WHITE_ENGINE_2_BACK");
  logo_ = LoadResourceImage(engine_ == 1 ? "WHITE_ENGINE_1_LOGO" : "WHITE_ENGINE_2_LOGO");
  const int theme = CurrentTheme() & 3;
  const std::string prefix = theme == 3 ? "WHITE_LEFT_WAIT_" : std::string(ThemePrefix(theme)) + "SLOT_WAIT_";
  for (int i = 0; i < 3; ++i) waits_[i] = LoadResourceImage(prefix + std::to_string(i));
}

void EnginePanel::LayoutList() {
  SlotListScroll& s = scroll_;
  const int n = SlotCount(engineRef_);
  s.visibleRows = std::max(listHeight_ / kRowHeight, 0);
  s.trackHeight = listHeight_ - 35;
  const int V = s.visibleRows, T = s.trackHeight;
  if (V <= 0 || n <= V) {
    s.thumbHeight = T;
  } else {
    const double h = T / (static_cast<double>(n) / V);
    s.thumbHeight = h < 0 ? T : std::min(static_cast<int>(h), T);
  }
  s.rowStep = n > 0 ? T / n : 0;
  s.thumbPos = 0;
  s.firstRow = 0;
  lastCount_ = n;
  // Scrolled row by row, as by the wheel, until the selected slot stands near the
  // middle of the view.
  const int downs = engineRef_.cycle.selectedSlot - V / 2;
  for (int i = 0; i < downs; ++i) WheelDown();
}

void EnginePanel::ClampScroll() {
  SlotListScroll& s = scroll_;
  const int lowest = std::max(s.trackHeight - s.thumbHeight, 0);
  s.thumbPos = std::clamp(s.thumbPos, 0, lowest);
  if (s.firstRow < 0) s.firstRow = 0;
}

void EnginePanel::WheelUp() {
  SlotListScroll& s = scroll_;
  if (s.thumbHeight >= s.trackHeight) return;  // the thumb fills the track
  if (s.firstRow > 0) {
    s.firstRow -= 1;
    s.thumbPos -= s.rowStep;
  } else {
    s.thumbPos = 0;
  }
  ClampScroll();
}

void EnginePanel::WheelDown() {
  SlotListScroll& s = scroll_;
  if (s.thumbHeight >= s.trackHeight) return;
  const int n = SlotCount(engineRef_);
  if (s.firstRow < n && s.thumbPos < s.trackHeight - s.thumbHeight) {
    s.firstRow += 1;
    s.thumbPos += s.rowStep;
  } else if (s.firstRow == 0) {
    s.thumbPos = 0;
  } else {
    s.thumbPos = s.trackHeight - s.thumbHeight;
  }
  ClampScroll();
}

void EnginePanel::Wheel(int delta) {
  if (delta > 0)
    WheelUp();
  else if (delta < 0)
    WheelDown();
}

void EnginePanel::Key(int /*code*/) {}

// ---------------------------------------------------------------------------------
// [SECTION] EngineUpdate (the engine step, the reply box follow, the pointer)
// ---------------------------------------------------------------------------------
void EnginePanel::Hover(int x, int y, bool /*leftHeld*/) { PointerUpdate(x, y); }

// The waiting dots of running slots advance one step every 7 frames. The count runs
// here, in every frame's step, rather than in the draw: a frame that draws nothing
// still counts, and only a frame that moves the dots draws them again, and only
// them, instead of the whole list every frame while an article is written.
void EnginePanel::StepWaitingDots() {
  // One step every seven frames at 60 a second, by the clock: a loop that sleeps
  // until a piece comes runs fewer frames, and the dots keep their pace.
  constexpr uint64_t kDotsStepMs = 7 * 1000 / 60;
  const uint64_t now = Writing().nowMs;
  ++animCounter_;
  if (now - lastDotsMs_ < kDotsStepMs && now >= lastDotsMs_) return;
  lastDotsMs_ = now;
  animCounter_ = 0;
  const int n = SlotCount(engineRef_);
  for (int i = 0; i < n; ++i) {
    if (LoadSlotState(Slot(engineRef_, i)) != kSlotRunning) continue;
    SlotWaitPhase(engineRef_, i) = (SlotWaitPhase(engineRef_, i) + 1) % 3;
    const int row = i - scroll_.firstRow;
    if (row < 0 || row >= scroll_.visibleRows) continue;
    // Three dots 8 pixels apart, each a picture (or a 5-pixel square without one).
    int w = 5, h = 5;
    for (const Image& dot : waits_) {
      w = std::max(w, dot.Width());
      h = std::max(h, dot.Height());
    }
    const int top = RowTop(row);
    Damage().MarkDirty(x_ + 160, top + 14, x_ + 160 + 8 * 2 + w, top + 14 + h);
  }
}

void EnginePanel::AfterWritingStep(const WritingReport& report, bool boardShown) {
  StepWaitingDots();
  const int e = engine_ - 1;
  // While batch writing runs, a free engine's countdown (or its wait after a
  // failure) moved: its bar is drawn again.
  if (reply_ && boardShown && report.counting[e]) {
    const int barY = reply_->Y() + 51;
    Damage().MarkDirty(x_, barY, x_ + width_ - 4 + reply_->Width() / 2, barY + 3);
  }
  EngineCycle& c = engineRef_.cycle;
  switch (report.event[e]) {
    case CycleEvent::Started:
      Damage().MarkDirty();
      StartArticleShown(c.selectedSlot);
      break;
    case CycleEvent::Receiving:
      // The reply box follows the stream of the selected slot.
      // (only what the new text changed on screen is drawn again).
      if (reply_ && reply_->SlotShown() == c.selectedSlot) reply_->FollowSlot(reply_->IsOpen() && boardShown);
      break;
    case CycleEvent::Finished:
    case CycleEvent::Failed:
      Damage().MarkDirty();  // the title, the count, the countdown
      FinishedShown(report.slot[e]);
      break;
    default: break;
  }
  if (SlotCount(engineRef_) != lastCount_) LayoutList();
}

void EnginePanel::PointerUpdate(int x, int y) {
  // This frame's hover flags.
  hoveredSlot_ = -1;
  clearHovered_ = false;
  thumbHovered_ = false;
  const bool click = Click() && !suppressClick_;
  if (Click()) suppressClick_ = false;
  if (!shown_ || drag_ != DragMode::None || x < 0 || y < 0) return;
  PointerStep(x, y, click && Input().pressTarget == Id());
}

void EnginePanel::StartArticleShown(int index) {
  // What the user edited in the box goes back into its slot before the box shows
  // the new article.
  const bool storeBack = !replyStale_;
  replyStale_ = false;
  LayoutList();
  OpenAndRaise(reply_);
  if (reply_) reply_->ShowSlot(index, storeBack);
}

void EnginePanel::FinishedShown(int finishedSlot) {
  if (!reply_) return;
  if (engineRef_.cycle.selectedSlot == finishedSlot && reply_->SlotShown() == finishedSlot) reply_->FollowSlot();
}

void EnginePanel::PointerStep(int x, int y, bool click) {
  EngineCycle& c = engineRef_.cycle;
  // a. The clear button.
  const int cx = ClearButtonX(), cy = ClearButtonY();
  const int px = Input().pressX, py = Input().pressY;
  if (x >= cx && x < cx + 23 && y >= cy && y < cy + 23) {
    clearHovered_ = true;
    // A click is a press and a release on the button, not a drag ending on it.
    const bool pressedHere = px >= cx && px < cx + 23 && py >= cy && py < cy + 23;
    if (click && pressedHere && EngineChannelFree(engineRef_)) {
      // The list is cleared, not the day: the day's count stays.
      if (engine_ == 1 || SlotCount(engineRef_) > 0) {
        c.selectedSlot = -1;
        if (reply_ && reply_->IsOpen()) (void)ClosePanel(reply_->Id());
        (void)ClearEngine(engineRef_);
        // The box's slot is gone: nothing may be stored back into its index.
        replyStale_ = true;
        LayoutList();
      }
    }
    return;
  }
  // b. The scroll bar's thumb.
  const SlotListScroll& s = scroll_;
  const int n = SlotCount(engineRef_);
  const int sbx = ScrollBarX();
  if (x >= sbx && x < sbx + 10 && y >= ThumbTop() && y < ThumbTop() + s.thumbHeight) thumbHovered_ = true;
  // c. The rows.
  const int listBottom = y_ + kListTop + listHeight_;
  if (x < x_ || x >= x_ + width_ - 21 || y >= listBottom) return;
  for (int r = 0; r < s.visibleRows; ++r) {
    const int index = s.firstRow + r;
    if (index >= n) break;
    const int top = RowTop(r);
    if (y < top || y >= top + 33) continue;
    hoveredSlot_ = index;
    const bool pressedHere = px >= x_ && px < x_ + width_ - 21 && py >= top && py < top + 33;
    if (click && pressedHere && index != c.selectedSlot) {
      const bool storeBack = !replyStale_ && reply_ && reply_->SlotShown() >= 0 && reply_->SlotShown() < n;
      c.selectedSlot = index;
      replyStale_ = false;
      OpenAndRaise(reply_);
      if (reply_) reply_->ShowSlot(index, storeBack);
    }
    break;
  }
}

// ---------------------------------------------------------------------------------
// [SECTION] drags and the menu's delete
// ---------------------------------------------------------------------------------
void EnginePanel::Drag(int dx, int dy, const MouseMsg& /*msg*/) {
  SlotListScroll& s = scroll_;
  if (drag_ == DragMode::None) {
    // What the drag moves depends on where its press landed.
    const int px = Input().pressX, py = Input().pressY;
    const int sbx = ScrollBarX();
    const bool onThumb = s.thumbHeight < s.trackHeight && px >= sbx && px < sbx + 10 && py >= ThumbTop() &&
                         py < ThumbTop() + s.thumbHeight;
    if (onThumb) {
      drag_ = DragMode::Thumb;
      s.dragStartPos = s.thumbPos;
      s.dragStartRow = s.firstRow;
      s.dragOffset = 0;
    } else if (py >= y_ && py < y_ + 60 && px >= x_ && px < x_ + width_) {
      drag_ = DragMode::Panel;
    } else {
      drag_ = DragMode::Ignore;
    }
  }
  if (dx != 0 || dy != 0) dragMoved_ = true;
  if (drag_ == DragMode::Thumb) {
    s.dragOffset += dy;
    if (s.rowStep > 0) {
      const int steps = s.dragOffset / s.rowStep;
      s.thumbPos = s.dragStartPos + s.rowStep * steps;
      if (s.thumbPos < s.trackHeight - s.thumbHeight)
        s.firstRow = s.dragStartRow + steps;
      else
        s.firstRow = SlotCount(engineRef_) - s.visibleRows;
    }
    ClampScroll();
  } else if (drag_ == DragMode::Panel) {
    x_ += dx;
    y_ += dy;
    SetRect(x_, y_, x_ + width_, y_ + height_);
  }
}

void EnginePanel::EndPress(const MouseMsg& /*msg*/) {
  if (drag_ == DragMode::Panel && dragMoved_) {
    // The panel lays itself out at its new place; its reply box stays beside it.
    height_ = windowHeight_ - y_ - 20;
    listHeight_ = windowHeight_ - y_ - 115;
    SetRect(x_, y_, x_ + width_, y_ + height_);
    LayoutList();
    if (reply_) reply_->Layout(windowWidth_, windowHeight_);
  }
  // The release that ends a drag is not a click on whatever lies under it.
  suppressClick_ = drag_ != DragMode::None && drag_ != DragMode::Ignore && dragMoved_;
  drag_ = DragMode::None;
  dragMoved_ = false;
}

int EnginePanel::DeleteSlotFromMenu(int index) {
  if (RemoveSlot(Writing(), engineRef_, index) != 0) return -1;
  Damage().MarkDirty();  // the list, the reply box and maybe the count
  EngineCycle& c = engineRef_.cycle;
  c.selectedSlot = SlotCount(engineRef_) > 0 ? 0 : -1;
  if (reply_) {
    if (reply_->IsOpen()) BringToFront(reply_->Id());
    // Shown again even when the box is hidden: the slot it showed may have moved,
    // and a later store back must not land in another article.
    if (c.selectedSlot >= 0) {
      reply_->ShowSlot(0, false);
      replyStale_ = false;
    } else {
      replyStale_ = true;
    }
  }
  LayoutList();
  return 0;
}

// ---------------------------------------------------------------------------------
// [SECTION] drawing
// ---------------------------------------------------------------------------------
void EnginePanel::Draw(Painter& p) {
  p.SetFillColor(ThemeColor(kThemePanel));
  p.Bar(x_, y_, x_ + width_, y_ + height_);
  p.SetColor(ThemeColor(kThemePanelFrame));
  p.Rectangle(x_, y_, x_ + width_, y_ + height_);
  // The title strip: the 50 x 23 back image stretched to the panel width, the logo
  // over it.
  p.BlitStretched(x_, y_ + 28, width_, 23, back_);
  p.BlitAlpha(x_, y_ + 28, logo_);
  // The clear button: a frame with a cross, filled while hovered.
  const int cx = ClearButtonX(), cy = ClearButtonY();
  if (clearHovered_) {
    p.SetFillColor(ThemeColor(HighlightColorRow()));
    p.Bar(cx, cy, cx + 23, cy + 23);
  }
  p.SetColor(ThemeColor(kThemeThumbHot));
  p.Rectangle(cx + 4, cy + 4, cx + 19, cy + 19);
  p.Line(cx + 8, cy + 8, cx + 15, cy + 15);
  p.Line(cx + 14, cy + 8, cx + 7, cy + 15);
  DrawList(p);
}

void EnginePanel::DrawList(Painter& p) {
  const SlotListScroll& s = scroll_;
  const int n = SlotCount(engineRef_);
  const EngineCycle& c = engineRef_.cycle;
  const int theme = CurrentTheme() & 3;
  const int listTop = y_ + kListTop;

  // 1. The visible rows (the waiting dots move in StepWaitingDots).
  p.SetBackgroundMode(BackgroundMode::Transparent);
  p.SetFont(15, 0, Utf8ToGbk("微软雅黑"));
  const uint32_t onBar = theme == 3 ? 0xFF010101 : 0xFFFCFCFC;
  for (int r = 0; r < s.visibleRows; ++r) {
    const int index = s.firstRow + r;
    if (index >= n) break;
    const int top = RowTop(r);
    if (top + 33 > listTop + listHeight_) break;
    const bool selected = index == c.selectedSlot;
    const bool hovered = !selected && index == hoveredSlot_;
    uint32_t color = ThemeColor(ListTextColorRow());
    if (selected || hovered) {
      const int alpha = selected ? 255 : 175;
      // The highlight bar spans the row at any panel width.
      p.SetFillColor(Mix(ThemeColor(HighlightColorRow()), ThemeColor(kThemePanel), alpha));
      p.Bar(x_ + 11, top, x_ + width_ - 21, top + 33);
      color = onBar;
    }
    if (SlotMarks(engineRef_, index) & (kSlotMarkFailed | kSlotMarkUnsaved)) color = kFailedTitle[theme];
    if (SlotMarks(engineRef_, index) & kSlotMarkSetAside) {
      color = kSetAsideTitle[theme];
      p.SetFillColor(color);
      p.Bar(x_ + 13, top + 4, x_ + 17, top + 29);
    }
    // The title, clipped to its row.
    const EngineSlot& slot = Slot(engineRef_, index);
    {
      PainterScope title(p, x_ + 20, top + 6, x_ + width_ - 10, top + 38);
      p.SetColor(color);
      p.Text(5, 2, std::string_view(slot.title, strnlen(slot.title, kSlotTitleSize)));
    }
    if (LoadSlotState(slot) == kSlotRunning) {
      const int phase = SlotWaitPhase(engineRef_, index) % 3;
      const int order[3] = {(phase + 2) % 3, (phase + 1) % 3, phase};
      for (int k = 0; k < 3; ++k) {
        const int dx = x_ + 160 + 8 * k, dy = top + 14;
        if (!waits_[order[k]].Empty()) {
          p.BlitAlpha(dx, dy, waits_[order[k]]);
        } else {
          p.SetFillColor(kWaitDot[order[k]]);
          p.Bar(dx, dy, dx + 5, dy + 5);
        }
      }
    }
  }

  // 2. The scroll track and, when the list is longer than the view, the thumb.
  const int sbx = ScrollBarX();
  p.SetFillColor(ThemeColor(kThemeTrack));
  p.Bar(sbx, listTop, sbx + 10, listTop + std::max(s.trackHeight, 0));
  if (n > s.visibleRows && s.thumbHeight < s.trackHeight && s.thumbHeight > 0) {
    const int tt = ThumbTop();
    p.SetFillColor(ThemeColor(kThemeOutline));
    p.Bar(sbx, tt, sbx + 10, tt + s.thumbHeight);
    const uint32_t corner = ThemeColor(kThemeTrack);
    p.PutPixel(sbx, tt, corner);
    p.PutPixel(sbx + 9, tt, corner);
    p.PutPixel(sbx, tt + s.thumbHeight - 1, corner);
    p.PutPixel(sbx + 9, tt + s.thumbHeight - 1, corner);
  }
}

// ---------------------------------------------------------------------------------
// [SECTION] countdown bars
// ---------------------------------------------------------------------------------
void DrawEngineCountdowns(Painter& p, const EngineButtons& buttons, const EnginePanel& one, const EnginePanel& two) {
  static const Image engine = LoadResourceImage("WHITE_ENGINE_1");
  static const Image turbo = LoadResourceImage("WHITE_TURBO_1");
  static const Image barPicture = LoadResourceImage("WHITE_ENGINE_BAR");
  p.BlitAlpha(buttons.x1, buttons.y1, engine);
  p.BlitAlpha(buttons.x2, buttons.y2, turbo);

  const WritingState& w = Writing();
  const uint64_t now = w.nowMs;  // the last writing step's reading of the clock
  for (const EnginePanel* panel : {&one, &two}) {
    if (!panel->Reply() || !panel->Shown()) continue;
    const ReplyBox& box = *panel->Reply();
    const Engine& engine = w.EngineAt(panel->Engine());
    const Countdown& cd = engine.countdown;
    const int length = box.BarLength();
    const int barY = box.Y() + 51;
    const int end = panel->X() + panel->Width() - 5 + box.Width() / 2;
    if (!barPicture.Empty()) {
      p.BlitStretched(panel->X(), barY, length, 3, barPicture);
    } else {
      p.SetFillColor(kCountdownBarFallback);
      p.Bar(panel->X(), barY, panel->X() + length, barY + 3);
    }
    if (!BatchState(w) || !EngineChannelFree(engine)) continue;
    // After a failed request the engine's wait runs out instead of the pause:
    // what is left of it, shrinking towards the bar's right end.
    const uint64_t left = EngineWaitRemainingMs(engine, now);
    if (left > 0) {
      const uint64_t total = std::max<uint64_t>(engine.cycle.waitMs, left);
      const int filled = static_cast<int>(length * static_cast<double>(left) / static_cast<double>(total));
      p.SetFillColor(kBackoffFill);
      p.Bar(end - filled, barY, end, barY + 3);
      continue;
    }
    p.SetFillColor(kCountdownFill);
    p.Bar(end - static_cast<int>(length * cd.Fraction()), barY, end, barY + 3);
  }
}

}  // namespace kv
