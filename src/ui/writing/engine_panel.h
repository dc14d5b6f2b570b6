// An engine panel (panel 4 for engine 1, 5 for engine 2): the list of the engine's
// articles under its title strip. This object keeps the panel's geometry, table
// entry, title strip images and entry points; the slot list comes with the engines.
#pragma once

#include <string>

#include "board/panel_stack.h"
#include "gfx/image.h"

namespace kv {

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

class EnginePanel : public Panel {
 public:
  static constexpr int kMinWidth = 208;
  static constexpr int kTop = 160;

  // engine 1 or 2.
  explicit EnginePanel(int engine);

  int Engine() const { return engine_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Engine 2's panel stands right of engine 1's reply box; the shell places it.
  void PlaceAt(int x) { x_ = x; }
  void SetWidth(int width) { width_ = width; }

  void SetName(const std::string& gbk) { name_ = gbk; }
  const std::string& Name() const { return name_; }
  bool Shown() const { return shown_; }
  void SetShown(bool shown) { shown_ = shown; }

  void Layout(int windowWidth, int windowHeight) override;
  void LoadImages() override;
  void Draw(Painter& painter) override;
  void Hover(int x, int y, bool leftHeld) override;
  void EndPress(const MouseMsg& msg) override;
  void Drag(int dx, int dy, const MouseMsg& msg) override;
  void Wheel(int delta) override;
  void Key(int code) override;

  // The row under the pointer in the last hover update (-1 none); the context
  // menu remembers it when it opens.
  int HoveredSlot() const { return hoveredSlot_; }
  // Menu item 106 "删除(X)" on a row: deletes the slot, selects slot 0 and shows it.
  // -1 when the row does not exist or its request still runs (the slot stays).
  int DeleteSlotFromMenu(int index);

 private:
  int engine_;
  int hoveredSlot_ = -1;
  int x_ = 358, y_ = kTop, width_ = kMinWidth, height_ = 0;
  bool shown_ = false;
  std::string name_;
  Image back_, logo_;
};

// The engines' per-frame step in the board view's draw pass, after the panels. For
// now it draws the two engine pictures of the top area.
void BatchTick(Painter& painter, const EngineButtons& buttons);

}  // namespace kv
