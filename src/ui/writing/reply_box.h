// A reply box (panel 6 for engine 1, 7 for engine 2): shows the text of its engine's
// selected article right of the engine panel in a slot text view, follows it while
// it streams in, and offers three tools (larger text, smaller text, copy all), the
// character count and a handle on its left border that moves the border between
// the engine panel and the box.
//
// Sections of the source: layout and images, showing and following a slot, mouse
// (tools, border drag, text view), wheel and keys, drawing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ai/writing_step.h"
#include "board/panel_stack.h"
#include "gfx/image.h"
#include "ui/writing/slot_text_view.h"

namespace kv {

struct Engine;

class EnginePanel;

class ReplyBox : public Panel {
 public:
  // The three tools along the bottom, left to right.
  enum Tool : int { kToolLarger = 0, kToolSmaller = 1, kToolCopy = 2 };
  static constexpr int kToolWidth = 22, kToolHeight = 23;
  // The border never leaves the engine panel narrower than this, nor the box.
  static constexpr int kMinPanelWidth = 208;
  static constexpr int kMinBoxWidth = 60;
  // Where the character count stands: right-aligned at x + width - 20 from
  // CountY(), never wider or taller than this (a 12-pixel "%.1f 字").
  static constexpr int kCountBoxWidth = 120, kCountBoxHeight = 20;

  ReplyBox(int engine, EnginePanel& panel);
  ~ReplyBox() override;

  int Engine() const { return engine_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Right() const { return x_ + width_; }

  // Whether the box takes keys (its text view gets them once a slot is shown).
  bool HasEditor() const { return true; }

  // While the border between the engine panel and the box is dragged: the new
  // extent of the box (left, top, right, bottom). False when no drag runs.
  bool ResizeOutline(int* left, int* top, int* right, int* bottom) const;

  void Layout(int windowWidth, int windowHeight) override;
  void LoadImages() override;
  void Draw(Painter& painter) override;
  void Hover(int x, int y, bool leftHeld) override;
  void EndPress(const MouseMsg& msg) override;
  void Drag(int dx, int dy, const MouseMsg& msg) override;
  // The wheel over the box goes to its text view; with Ctrl held it changes the
  // text size. The first form takes Ctrl from the keyboard state.
  void Wheel(int delta) override;
  void Wheel(int delta, bool ctrl);
  void Key(int code) override;
  // Shows the engine's slot `index`; with storeBack the view first writes its size
  // level, and its text when the user edited it, back into the slot it showed
  // (under the engine text lock). The text of a slot whose request still runs, or
  // has ended but was not yet taken over by the engine, stays as the worker wrote
  // it: the view's copy may be behind.
  void ShowSlot(int index, bool storeBack);
  // While the shown slot streams: the view takes the slot's reply again (under the
  // engine text lock) and keeps its caret and scroll state. With `shown` (the box
  // is on screen) the change is rendered at once and only what it changed on
  // screen is marked: the rows, the scroll bar, the character count.
  void FollowSlot(bool shown = false);
  int SlotShown() const { return slotShown_; }
  // The engine's countdown (the writing core holds it).
  Countdown& EngineCountdown();
  // The countdown bar's full length in pixels: half the box and the engine panel.
  int BarLength() const;

  // Menu item 104 "复制全部": the whole text of the view goes to the clipboard.
  // -1 when the box has no text view.
  int CopyAll();
  // The last key code its text view received.
  int LastKey() const { return lastKey_; }

  // --- read-outs (drawing, tests) ---
  SlotTextView* View() { return view_.get(); }
  const SlotTextView* View() const { return view_.get(); }
  int ToolX(int tool) const;
  int ToolY() const { return y_ + height_ - 53; }
  bool ToolHovered(int tool) const { return toolHover_[tool]; }
  // The border handle: 6 pixels wide at (x + 2, y + height / 2 - 40).
  int HandleX() const { return x_ + 2; }
  int HandleY() const { return y_ + height_ / 2 - 40; }
  bool HandleHovered() const { return handleHover_; }
  bool BorderDragging() const { return borderDragging_; }
  // The text view's rectangle: (x + 10, y + 84), width - 15 wide, ending 10 pixels
  // above the tool row so that no text runs under the tools and the count.
  int ViewX() const { return x_ + 10; }
  int ViewY() const { return y_ + 84; }
  int ViewWidth() const { return width_ - 15; }
  int ViewHeight() const { return height_ - 147; }
  // The character count's line, right-aligned to x + width - 20.
  int CountY() const { return y_ + height_ - 48; }

  // Set by the main window: the caret's blink phase (0 off, 1 on).
  std::function<int()> blinkPhase;

 private:
  void BeginPress(int x, int y);
  int ClampBorder(int c) const;
  void MoveBorder(int c);
  void RunTool(int tool);
  bool InToolRow(int y) const { return y >= ToolY() && y < ToolY() + kToolHeight; }
  int ToolAt(int x, int y) const;

  int engine_;
  kv::Engine& engineRef_;  // reached through the writing state once, at construction
  EnginePanel& panel_;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  int windowWidth_ = 0, windowHeight_ = 0;
  bool laidOut_ = false;

  std::unique_ptr<SlotTextView> view_;
  int slotShown_ = -1;
  int32_t shownId_ = 0;  // the shown slot's id: a store back never goes to another slot
  int lastKey_ = 0;

  // pointer
  std::array<bool, 3> toolHover_{};
  bool handleHover_ = false;
  bool pressActive_ = false;  // a left press that started on this box is held
  bool pressInView_ = false;  // ... and went to the text view
  bool borderDragging_ = false;
  int grabOffset_ = 0;  // pointer x - border x at the press
  int borderX_ = 0;     // where the border would go if released now

  Image back_, arrow_, handle_;
  std::array<Image, 4> corners_;
  std::array<std::array<Image, 2>, 3> tools_;
  std::array<Image, 3> toolTips_;
  std::string countLabel_;  // the character count as last drawn, GBK
  size_t countBytes_ = 0;   // ... for a text of this many bytes
  bool countValid_ = false;
};

}  // namespace kv
