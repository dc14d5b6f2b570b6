// A reply box (panel 6 for engine 1, 7 for engine 2): shows the text of its engine's
// selected article right of the engine panel. This object keeps the box's
// geometry, table entry, title strip images, the border-drag outline and its entry
// points; the text view comes with the text editor.
#pragma once

#include "board/panel_stack.h"
#include "gfx/image.h"

namespace kv {

class EnginePanel;

// The engine's pause before its next article, drawn as a bar under its header.
struct Countdown {
  int duration = 60;
  double target = 0;    // reply box width / 2 + engine panel width - 5
  double step = 0;      // target / duration
  double position = 0;  // 0 when the box is created and after every finished article
};

class ReplyBox : public Panel {
 public:
  ReplyBox(int engine, EnginePanel& panel);

  int Engine() const { return engine_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Right() const { return x_ + width_; }

  // Whether the box has a text view that takes keys (it has one from creation).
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
  void Wheel(int delta) override;
  void Key(int code) override;
  // Shows the engine's slot `index`; with storeBack the view first writes its text
  // and size level back into the slot it showed (under the engine text lock).
  void ShowSlot(int index, bool storeBack);
  // While the shown slot streams: the view takes the slot's reply again.
  void FollowSlot();
  int SlotShown() const { return slotShown_; }
  Countdown& EngineCountdown() { return countdown_; }

  // Menu item 104 "复制全部": the whole text of the view goes to the clipboard.
  // -1 when the box has no text view.
  int CopyAll();
  // The last key code its text view received.
  int LastKey() const { return lastKey_; }

 private:
  int engine_;
  EnginePanel& panel_;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  bool borderDragging_ = false;
  int borderX_ = 0;
  int lastKey_ = 0;
  int slotShown_ = -1;
  Countdown countdown_;
  Image back_, arrow_;
};

}  // namespace kv
