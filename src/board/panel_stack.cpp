/*
 * Keeps the panels' z-order as an array of ids plus a count in the shared board state, with the
 * open flags in the panel table changed alongside it. Opening and bringing to front both search
 * with PanelIndex before inserting, so an id stands in the stack at most once.
 */
#include "board/panel_stack.h"

#include <algorithm>

#include "board/board_state.h"

namespace kv {

PanelEntry& PanelTable(int id) {
  BoardState& b = Board();
  if (id >= 1 && id <= kPanelCount) return b.panelTable[id];
  // The scratch entry is wiped on each such lookup, so values written through an earlier reference
  // do not carry over.
  b.scratchEntry = PanelEntry{};
  return b.scratchEntry;
}

PanelStackResult OpenPanel(int id) {
  BoardState& b = Board();
  if (PanelIndex(id) != kUnset) return PanelStackResult::AlreadyIn;
  if (b.panelCount >= kPanelStackMax) return PanelStackResult::Full;
  b.panelStack[b.panelCount++] = id;
  PanelTable(id).open = 1;
  return PanelStackResult::Done;
}

PanelStackResult ClosePanel(int id) {
  BoardState& b = Board();
  if (b.panelCount <= 0) return PanelStackResult::Empty;
  const int index = PanelIndex(id);
  if (index == kUnset) return PanelStackResult::NotIn;
  // Closes the gap: closing 4 in {1, 4, 6} copies 6 to index 1 and the count drops to 2.
  std::copy(b.panelStack + index + 1, b.panelStack + b.panelCount, b.panelStack + index);
  --b.panelCount;
  PanelTable(id).open = 0;
  return PanelStackResult::Done;
}

void BringToFront(int id) {
  BoardState& b = Board();
  if (id >= kPanelStackMax) return;
  int index = PanelIndex(id);
  if (index == kUnset) {
    // Not in the stack: it enters at the front. A full stack pushes its last id
    // out, and that panel is then no longer open.
    if (b.panelCount >= kPanelStackMax) {
      // The flag is cleared first because the shift below overwrites that last id.
      PanelTable(b.panelStack[b.panelCount - 1]).open = 0;
      index = b.panelCount - 1;
    } else {
      index = b.panelCount++;
    }
    PanelTable(id).open = 1;
  }
  // Copied from the back because the ranges overlap. Bringing 6 forward in {1, 4, 6} gives {1, 1,
  // 4}, then {6, 1, 4}; at index 0 nothing moves.
  std::copy_backward(b.panelStack, b.panelStack + index, b.panelStack + index + 1);
  b.panelStack[0] = id;
}

int PanelIndex(int id) {
  const BoardState& b = Board();
  for (int i = 0; i < b.panelCount; ++i) {
    if (b.panelStack[i] == id) return i;
  }
  return kUnset;
}

int PanelStackCount() { return Board().panelCount; }

int PanelAt(int index) {
  const BoardState& b = Board();
  if (index < 0 || index >= b.panelCount) return kUnset;
  return b.panelStack[index];
}

void ResetPanelStack() {
  BoardState& b = Board();
  b.panelCount = 0;
  for (PanelEntry& e : b.panelTable) e.open = 0;
}

InputState& Input() { return Board().input; }

}  // namespace kv
