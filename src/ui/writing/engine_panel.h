// An engine panel (panel 4 for engine 1, 5 for engine 2): the list of the engine's
// articles under its title strip, with the clear button and the scroll bar. Its
// hover operation is EngineUpdate, the engine's per-frame step; BatchTick, in the
// board view's draw pass, runs both engines' countdowns.
//
// Road of one frame: BatchTick (batch state -> countdown -> start request), then in
// the next hover update EngineUpdate (engine step -> reply box follow).
#pragma once

#include <string>

#include "board/panel_stack.h"
#include "gfx/image.h"

namespace kv {

class ReplyBox;

// The two engine pictures of the top area, placed from the options tab.
struct EngineButtons {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  void Recompute(int tabX, int tabY) {
    x1 = tabX + 80;
    y1 = tabY + 14;
    x2 = x1 + 110;
    y2 = y1;
  }
};

// The list's scroll values (rows of 38 pixels, V visible, n slots, track T).
struct SlotListScroll {
  int visibleRows = 0;   // V = list height / 38
  int trackHeight = 0;   // T = list height - 35
  int thumbHeight = 0;
  int rowStep = 0;       // T / n, truncated
  int thumbPos = 0;
  int firstRow = 0;
  // thumb drag
  int dragStartPos = 0, dragStartRow = 0, dragOffset = 0;
};

class EnginePanel : public Panel {
 public:
  static constexpr int kMinWidth = 208;
  static constexpr int kTop = 160;
  static constexpr int kRowHeight = 38;
  static constexpr int kListTop = 84;  // below the panel top

  // engine 1 or 2.
  explicit EnginePanel(int engine);
  ~EnginePanel() override;

  int Engine() const { return engine_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Engine 2's panel stands right of engine 1's reply box; the shell places it.
  void PlaceAt(int x) { x_ = x; }
  void SetWidth(int width) { width_ = width; }
  // The engine's reply box (the main window pairs them).
  void SetReplyBox(ReplyBox* box) { reply_ = box; }
  ReplyBox* Reply() const { return reply_; }

  void SetName(const std::string& gbk) { name_ = gbk; }
  const std::string& Name() const { return name_; }
  bool Shown() const { return shown_; }
  void SetShown(bool shown) { shown_ = shown; }

  void Layout(int windowWidth, int windowHeight) override;
  void LoadImages() override;
  void Draw(Painter& painter) override;
  // The hover operation: EngineUpdate.
  void Hover(int x, int y, bool leftHeld) override;
  void EndPress(const MouseMsg& msg) override;
  void Drag(int dx, int dy, const MouseMsg& msg) override;
  void Wheel(int delta) override;
  void Key(int code) override;

  // The engine's per-frame step with the pointer (or (-1, -1)): start a raised
  // start request, take over a finished request, follow the stream in the reply
  // box, then the pointer on the clear button, the scroll bar and the rows.
  void EngineUpdate(int x, int y);
  void StepWaitingDots();

  // The row under the pointer in the last hover update (-1 none); the context
  // menu remembers it when it opens.
  int HoveredSlot() const { return hoveredSlot_; }
  // Menu item 106 "删除(X)" on a row: deletes the slot, selects slot 0 and shows it.
  // -1 when the row does not exist or its request still runs (the slot stays).
  int DeleteSlotFromMenu(int index);

  // --- the list (tests read these) ----------------------------------------------
  const SlotListScroll& Scroll() const { return scroll_; }
  int ListHeight() const { return listHeight_; }
  bool ClearHovered() const { return clearHovered_; }
  bool ThumbHovered() const { return thumbHovered_; }
  // Screen rectangle of the clear button and of a visible row's hit area.
  int ClearButtonX() const { return x_ + 65; }
  int ClearButtonY() const { return y_ + 26; }
  int RowTop(int visibleRow) const { return y_ + kListTop + kRowHeight * visibleRow; }
  int ScrollBarX() const { return x_ + width_ - 11; }
  int ThumbTop() const { return y_ + kListTop + scroll_.thumbPos; }
  // Lays the list out: thumb height and row step from the slot count, then
  // scrolled so the selected slot stands near the middle.
  void LayoutList();
  void WheelUp();
  void WheelDown();

 private:
  enum class DragMode { None, Ignore, Panel, Thumb };

  void StartArticleShown(int index);
  void FinishedShown(int finishedSlot, bool failed);
  void PointerStep(int x, int y, bool click);
  void ClampScroll();
  void DrawList(Painter& p);

  int engine_;
  ReplyBox* reply_ = nullptr;
  int hoveredSlot_ = -1;
  bool clearHovered_ = false;
  bool thumbHovered_ = false;
  int x_ = 358, y_ = kTop, width_ = kMinWidth, height_ = 0;
  int windowWidth_ = 0, windowHeight_ = 0;
  int listHeight_ = 0;
  int lastCount_ = -1;
  int animCounter_ = 0;
  bool shown_ = false;
  DragMode drag_ = DragMode::None;
  bool dragMoved_ = false;
  bool suppressClick_ = false;
  bool replyStale_ = false;  // the slot the reply box showed was cleared away
  SlotListScroll scroll_;
  std::string name_;
  Image back_, logo_;
  Image waits_[3];
};

// The engines' countdowns, once per frame in the board view's draw pass after the
// panels (never in the writing wizard's view): the two engine pictures of the top
// area, the countdown bars, and, while batch writing runs, each free engine's pause
// advanced and its start request raised when the pause has run out. An engine
// waiting after a failed request shows that wait running out instead.
void BatchTick(Painter& painter, const EngineButtons& buttons);

// The milliseconds clock of the engines: the platform's ticks, widened so their
// wrap never turns a wait into an endless one.
uint64_t EngineClockMs();

}  // namespace kv
