// The daily counter panel (panel 3): the tall column at the left edge of the main
// window, titled "控制台". It counts the day's articles and holds the batch and
// folder buttons; this object keeps its geometry, table entry and entry points.
#pragma once

#include <functional>
#include <string>

#include "board/panel_stack.h"
#include "gfx/image.h"

namespace kv {

// The console's two process-wide values. Batch request: 0 while continuous creation
// runs, -1 stopped (the batch button sets it, the engines' countdowns read it).
// Daily count: articles written today (raised once per finished article, set to 0
// by an engine's clear button). Main thread only.
int& BatchRequest();
int& DailyCount();

class DailyCounterPanel : public Panel {
 public:
  static constexpr int kWidth = 338;

  // openAtStart: the scene asks for the panel (bit 0 of the header's panel byte);
  // the main window then puts it on the panel stack.
  DailyCounterPanel(int windowWidth, int windowHeight, bool openAtStart);

  bool OpenAtStart() const { return openAtStart_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int Height() const { return height_; }
  int ListTop() const { return listTop_; }

  void Layout(int windowWidth, int windowHeight) override;
  void LoadImages() override;
  void Draw(Painter& painter) override;
  void Hover(int x, int y, bool leftHeld) override;
  void EndPress(const MouseMsg& msg) override;
  void Drag(int dx, int dy, const MouseMsg& msg) override;
  void Wheel(int delta) override;
  void Key(int code) override;
  // The panel's mouse operation once more at a double click on it.
  void DoubleClick(int x, int y, bool leftHeld) { Hover(x, y, leftHeld); }

  // Set by the main window: whether engine 1's chat channel is idle (the batch
  // button keeps its stop image until it is).
  std::function<bool()> engine1Idle;

 private:
  bool openAtStart_;
  int x_ = 0, y_ = 1;
  int height_ = 0;
  int listTop_ = 0;
  int windowHeight_ = 0;
  bool seenPointer_ = false;
  std::string title_;
};

}  // namespace kv
