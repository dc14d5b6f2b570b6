// The floating panels of the main window: the panel table (one entry per panel id
// 1..7), the z-ordered panel stack (index 0 is the front: drawn last, hit first,
// receives keys), the common panel interface the shell drives, and the mouse and
// keyboard state the shell's input steps share with every panel.
//
// Panel ids: 1 About box, 2 update notice, 3 daily counter panel, 4 and 5 the two
// engine panels, 6 and 7 their reply boxes. Main thread only.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kv {

class Painter;

inline constexpr int kPanelCount = 7;  // ids 1..7
inline constexpr int kPanelStackMax = 100;
inline constexpr int kNone = -1;
inline constexpr int kUnset = -9999;

enum PanelId : int {
  kPanelAbout = 1,
  kPanelUpdate = 2,
  kPanelDaily = 3,
  kPanelEngine1 = 4,
  kPanelEngine2 = 5,
  kPanelReply1 = 6,
  kPanelReply2 = 7,
};

// One panel table entry. The rectangle is in window coordinates; every panel keeps
// its own entry up to date when it moves or is laid out.
struct PanelEntry {
  int32_t open = 0;  // 1 while the panel is in the stack
  int32_t id = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;

  // Strictly inside: a point on an edge is not in the panel.
  bool Contains(int x, int y) const { return x > left && x < right && y > top && y < bottom; }
};

// The entry of a panel id 1..7; ids outside that range get a scratch entry that is
// never open.
PanelEntry& PanelTable(int id);

// --- stack operations ---------------------------------------------------------------
// What OpenPanel and ClosePanel did.
enum class [[nodiscard]] PanelStackResult{
    Done,
    AlreadyIn,  // OpenPanel: the id is in the stack already and does not move
    Full,       // OpenPanel: no room for another id
    NotIn,      // ClosePanel: the id is not in the stack
    Empty,      // ClosePanel: the stack is empty
};
// The panels 1..7 always find room, so opening one of them is never refused.
static_assert(kPanelStackMax >= kPanelCount);

// Appends the id at the back of the stack and marks it open.
PanelStackResult OpenPanel(int id);
// Removes the id, moving the panels behind it forward, and clears its open flag.
PanelStackResult ClosePanel(int id);
// Writes the id at index 0; each panel in front of its old place moves back by one.
// An id that was not in the stack pushes the last one out (when the stack is full)
// or grows the stack by one. Ids of 100 or more are ignored.
void BringToFront(int id);
// Index of the id in the stack, or -9999.
int PanelIndex(int id);
int PanelStackCount();
// The id at an index (0 = front), or -9999 outside the stack.
int PanelAt(int index);
// Empties the stack and clears every open flag (a new main window starts clean).
void ResetPanelStack();

// --- shared input state ---------------------------------------------------------------
// Written by the shell's input steps; read by the panels, the boxes and the menu.
struct InputState {
  int hoverTarget = -1;        // HitTest at the last mouse message
  int pressTarget = -1;        // the hover target at the last left press
  int pressX = 0, pressY = 0;  // where the last left press landed
  uint8_t leftHeld = 0;        // from a left press to the next left release
  uint8_t released = 0;        // a left release was handled in the last mouse step
  uint8_t rightHeld = 0;
  uint8_t pressCounter = 0;
  int pressRing[256] = {};  // hover target of each press, indexed by the press counter
  uint32_t pressTimes[2] = {0, 0};
  double clickInterval = 1e9;  // seconds between the last two presses
  int dragState = -1;
  int windowDragArmed = -1;  // 0 while the window itself is being dragged
  int moveCounter = 0;
  uint8_t ctrlHeld = 0;
  int keyboardFocus = kUnset;
  int previousFocus = kUnset;
};
InputState& Input();

// Drag states.
enum : int {
  kDragNone = -1,
  kDragLeftPressed = 0,
  kDragLeftReleased = 1,
  kDragRightPressed = 2,
  kDragRightReleased = 3,
  kDragInBox = 4,
  kDragBackground = 5,
  kDragWheel = 6,
  kDragRight = 7,
  kDragPanel = 10,
  kDragOptionsTab = 12,
  kDragWindow = 50,
  kDragResize = 51,
};

// --- the panel interface ------------------------------------------------------------
// One object per panel id. The shell calls these; what each does beyond keeping its
// rectangle is the panel's own business.
class Panel {
 public:
  explicit Panel(int id) : id_(id) { Entry().id = id; }
  virtual ~Panel() = default;
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  int Id() const { return id_; }
  PanelEntry& Entry() { return PanelTable(id_); }
  const PanelEntry& Entry() const { return PanelTable(id_); }
  bool IsOpen() const { return Entry().open != 0; }

  // Lays the panel out for a window of that size and updates its table entry.
  virtual void Layout(int windowWidth, int windowHeight) = 0;
  // (Re)loads images for the current theme.
  virtual void LoadImages() {}
  virtual void Draw(Painter& painter) = 0;
  // Hover and click: (x, y) is the pointer, or (-1, -1) to clear the hover state;
  // it is a click when Input().released is set and the left button is not held.
  virtual void Hover(int /*x*/, int /*y*/, bool /*leftHeld*/) {}
  // The left press that started on this panel has ended.
  virtual void EndPress(const MouseMsg& /*msg*/) {}
  // The pressed panel is being dragged by (dx, dy) since the last step.
  virtual void Drag(int /*dx*/, int /*dy*/, const MouseMsg& /*msg*/) {}
  virtual void Wheel(int /*delta*/) {}
  virtual void Key(int /*code*/) {}

 protected:
  // Sets the rectangle of the table entry.
  void SetRect(int left, int top, int right, int bottom) {
    PanelEntry& e = Entry();
    e.left = left;
    e.top = top;
    e.right = right;
    e.bottom = bottom;
  }

 private:
  int id_;
};

}  // namespace kv
