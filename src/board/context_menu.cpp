#include "board/context_menu.h"

#include "gfx/painter.h"

namespace kv {

int ContextMenu::OpenMenu(int panelType, int x, int y, int /*gesture*/) {
  panelType_ = panelType;
  itemCount_ = 0;
  left_ = x;
  top_ = y;
  right_ = x + 186;
  bottom_ = y + 8;
  // No panel lists items yet: no menu is shown and nothing runs.
  openFlag_ = -1;
  return -1;
}

void ContextMenu::MenuMouse(int /*x*/, int /*y*/) {}

void ContextMenu::MenuKey(int key) {
  if (key == 27) Close();
}

void ContextMenu::DrawMenu(Painter& /*painter*/) {}

void ContextMenu::Close() {
  openFlag_ = -1;
  if (onClose) onClose(panelType_);
}

}  // namespace kv
