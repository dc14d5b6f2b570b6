// An engine panel (panel 4 for engine 1, 5 for engine 2): the list of the engine's
// articles under its title strip, with the clear button and the scroll bar. It
// draws what the writing core exposes and forwards the pointer; whether and when
// the engine writes is decided by the writing step (ai/writing_step.h), which the
// frame loop runs every frame. After it, AfterWritingStep lets the panel and its
// reply box follow (a new article shown, the stream followed, the list grown).
#pragma once

#include <string>

#include "ai/writing_step.h"
#include "board/panel_stack.h"
#include "gfx/image.h"

namespace kv {

class ReplyBox;
struct Engine;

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
  int visibleRows = 0;  // V = list height / 38
  int trackHeight = 0;  // T = list height - 35
  int thumbHeight = 0;
  int rowStep = 0;  // T / n, truncated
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

  // engine 1 or 2 of the current writing state.
  explicit EnginePanel(int engine);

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
  // The hover operation: the pointer on the clear button, the scroll bar and the
  // rows (a click acts only where it was pressed).
  void Hover(int x, int y, bool leftHeld) override;
  void EndPress(const MouseMsg& msg) override;
  void Drag(int dx, int dy, const MouseMsg& msg) override;
  void Wheel(int delta) override;
  void Key(int code) override;

  // After each frame's writing step, whatever is shown: a started article is shown
  // in the reply box (the box first stores back what was edited), the selected
  // slot's stream is followed, a finished one shown whole; the waiting dots move.
  // boardShown: the board view is on screen (else nothing is marked for drawing
  // but what a later whole frame draws anyway).
  void AfterWritingStep(const WritingReport& report, bool boardShown);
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

  void PointerUpdate(int x, int y);
  void StartArticleShown(int index);
  void FinishedShown(int finishedSlot);
  void PointerStep(int x, int y, bool click);
  void ClampScroll();
  void DrawList(Painter& p);

  int engine_;
  kv::Engine& engineRef_;  // reached through the writing state once, at construction
  ReplyBox* reply_ = nullptr;
  int hoveredSlot_ = -1;
  bool clearHovered_ = false;
  bool thumbHovered_ = false;
  int x_ = 358, y_ = kTop, width_ = kMinWidth, height_ = 0;
  int windowWidth_ = 0, windowHeight_ = 0;
  int listHeight_ = 0;
  int lastCount_ = -1;
  int animCounter_ = 0;
  uint64_t lastDotsMs_ = 0;  // when the running rows' dots last stepped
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

// In the board view's draw pass after the panels: the two engine pictures of the
// top area and each shown engine's countdown bar, its pause (or the wait after a
// failed request) as the writing core had it at the last writing step; the bar's
// length follows the panel and its reply box.
void DrawEngineCountdowns(Painter& painter, const EngineButtons& buttons, const EnginePanel& one,
                          const EnginePanel& two);

// The milliseconds clock of the engines: the platform's ticks, widened (by the
// current writing state's clock) so their wrap never turns a wait into an endless one.
uint64_t EngineClockMs();

}  // namespace kv
