#include "board/panel_stack.h"

#include <algorithm>

namespace kv {

namespace {

PanelEntry g_table[kPanelCount + 1];  // index 0 unused
PanelEntry g_scratch;
int g_stack[kPanelStackMax];
int g_count = 0;

}  // namespace

PanelEntry& PanelTable(int id) {
  if (id >= 1 && id <= kPanelCount) return g_table[id];
  g_scratch = PanelEntry{};
  return g_scratch;
}

PanelStackResult OpenPanel(int id) {
  if (PanelIndex(id) != kUnset) return PanelStackResult::AlreadyIn;
  if (g_count >= kPanelStackMax) return PanelStackResult::Full;
  g_stack[g_count++] = id;
  PanelTable(id).open = 1;
  return PanelStackResult::Done;
}

PanelStackResult ClosePanel(int id) {
  if (g_count <= 0) return PanelStackResult::Empty;
  const int index = PanelIndex(id);
  if (index == kUnset) return PanelStackResult::NotIn;
  std::copy(g_stack + index + 1, g_stack + g_count, g_stack + index);
  --g_count;
  PanelTable(id).open = 0;
  return PanelStackResult::Done;
}

void BringToFront(int id) {
  if (id >= kPanelStackMax) return;
  int index = PanelIndex(id);
  if (index == kUnset) {
    // Not in the stack: it enters at the front. A full stack pushes its last id
    // out, and that panel is then no longer open.
    if (g_count >= kPanelStackMax) {
      PanelTable(g_stack[g_count - 1]).open = 0;
      index = g_count - 1;
    } else {
      index = g_count++;
    }
    PanelTable(id).open = 1;
  }
  std::copy_backward(g_stack, g_stack + index, g_stack + index + 1);
  g_stack[0] = id;
}

int PanelIndex(int id) {
  for (int i = 0; i < g_count; ++i) {
    if (g_stack[i] == id) return i;
  }
  return kUnset;
}

int PanelStackCount() { return g_count; }

int PanelAt(int index) {
  if (index < 0 || index >= g_count) return kUnset;
  return g_stack[index];
}

void ResetPanelStack() {
  g_count = 0;
  for (PanelEntry& e : g_table) e.open = 0;
}

InputState& Input() {
  static InputState state;
  return state;
}

}  // namespace kv
