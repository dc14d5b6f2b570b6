// [SECTION] catalogue
// [SECTION] opening
// [SECTION] mouse and keys
// [SECTION] drawing and images
#include "board/context_menu.h"

#include <string>

#include "board/panel_stack.h"
#include "board/text_model.h"
#include "gfx/painter.h"
#include "gfx/resources.h"
#include "gfx/theme.h"
#include "platform/encoding.h"
#include "platform/frame_damage.h"

namespace kv {

// [SECTION] catalogue

namespace {

struct CatalogueEntry {
  int item;
  const char* label;  // UTF-8; GBK when rendered
};
// LoadMenuImages renders labels from this table alone, so an item added to a panel's menu needs an
// entry here to have an image.
constexpr CatalogueEntry kCatalogue[] = {
    {kItemLock, "锁定(L)"},
    {kItemWindowSize, "调整窗口大小"},
    {kItemClose, "关闭"},
    {kItemAbout, "关于 Korvalin(A)"},
    {kItemCheckUpdate, "检查更新"},
    {kItemCopyAll, "复制全部"},
    {kItemDelete, "删除(X)"},
    {kItemDailyTarget, "设置每日创作数"},
    {kItemWorkSettings, "工作设置"},
    {kItemService, "接口设置"},
    {kItemPrices, "价格"},
};

// Colours by theme 0..3.
constexpr uint32_t kTextNormal[4] = {0xFFD7D7CA, 0xFFFCFCFC, 0xFFFCFCFC, 0xFF000000};
constexpr uint32_t kTextHighlighted[4] = {0xFFF1F1F1, 0xFFF1F1F1, 0xFFF1F1F1, 0xFF000000};
constexpr uint32_t kFillNormal[4] = {0xFF242424, 0xFF151612, 0xFF0D1B22, 0xFFFCFCFC};
constexpr uint32_t kFillHighlighted[4] = {0xFF626255, 0xFF484944, 0xFF243E51, 0xFFDDE3E7};
constexpr uint32_t kBorder[4] = {0xFF585855, 0xFF585855, 0xFF2C536D, 0xFFCAD5DD};
constexpr uint32_t kGreyLabel = 0xFFB4B4B4;
constexpr uint32_t kCornerPixel = 0xFFFCFCFC;

constexpr const char* kThemePrefix[4] = {"BLACK_", "WORKDAY_", "STARS_", "WHITE_"};

constexpr int kKeyEsc = 27;

}  // namespace

// Returns null for an item that is not in the catalogue.
const char* MenuItemLabel(int item) {
  for (const CatalogueEntry& e : kCatalogue)
    if (e.item == item) return e.label;
  return nullptr;
}

// [SECTION] opening

void ContextMenu::Add(int item, int accelerator) {
  // Items beyond the capacity are dropped silently, which keeps both arrays within bounds.
  if (itemCount_ >= kMaxItems) return;
  items_[itemCount_] = item;
  accelerators_[itemCount_] = accelerator;
  ++itemCount_;
}

// Builds the list for a panel, places it and, for a right click, shows it. Other gestures go
// through the same steps but leave the menu closed. The result is an item to run at once, which
// only the copy gesture on a reply panel gives; otherwise it is -1.
int ContextMenu::OpenMenu(int panelType, int x, int y, int gesture) {
  // A gesture never disturbs a menu the user is looking at (Ctrl+Alt held over an
  // open menu would otherwise rebuild its list under the pointer).
  if (gesture != kGestureRightClick && IsOpen()) return -1;

  // 1. A clean list.
  itemCount_ = 0;
  accelerators_.fill(-1);
  // Cleared each time so that a delete cannot refer to the entry of an earlier menu.
  engineTarget_ = -1;
  panelType_ = panelType;
  int result = -1;

  // 2. The panel's items.
  switch (panelType) {
    case kPanelReply1:
    case kPanelReply2:
      Add(kItemCopyAll, 'c');
      if (gesture == kGestureCopy) result = kItemCopyAll;
      break;
    case kPanelEngine1: {
      // An unset hook counts as no entry, and without an entry the delete item is not offered.
      const int entry = hooks_.engineEntry ? hooks_.engineEntry() : -1;
      if (entry >= 0) {
        Add(kItemDelete, 'x');
        engineTarget_ = entry;
      }
      break;
    }
    case kPanelDaily:
      if (hooks_.onDailyLimitLine && hooks_.onDailyLimitLine(x, y)) Add(kItemDailyTarget, -1);
      break;
    case -2:  // the top bar, or the settings button's sentinel point
      // The sentinel point stands for the settings button; it is replaced by the button's real
      // position, 29 pixels further down, before the rectangle is computed.
      if (x == kSettingsMenuX && y == kSettingsMenuY) {
        x = settingsX_;
        y = settingsY_ + 29;
        Add(kItemWorkSettings, -1);
        Add(kItemService, -1);
        Add(kItemPrices, -1);
        Add(kItemCheckUpdate, -1);
        Add(kItemAbout, 'a');
      } else {
        Add(kItemWindowSize, -1);
        Add(kItemLock, 'l');
        Add(kItemClose, -1);
      }
      break;
    default: break;
  }
  // An empty list is never shown: the menu is marked closed and nothing is laid out.
  if (itemCount_ == 0) {
    openFlag_ = -1;
    return -1;
  }

  // 3. The rectangle, kept inside the window at the bottom and right edges.
  int W = 0, H = 0;
  if (hooks_.windowSize) hooks_.windowSize(&W, &H);
  left_ = x;
  top_ = y;
  right_ = x + kWidth;
  // The 8 extra pixels are 4 above the first row and 4 below the last, matching the row offset
  // used further down.
  bottom_ = y + 8 + kItemHeight * itemCount_;
  if (H > 0 && bottom_ > H) {
    // Moves the menu up until it ends 3 pixels above the window's bottom: with H = 600 and a
    // bottom of 620 the shift is 620 - 597 = 23.
    const int shift = bottom_ - (H - 3);
    top_ -= shift;
    bottom_ -= shift;
  }
  if (W > 0 && right_ > W) {
    right_ = W;
    left_ = W - kWidth;
  }

  // 4. The rows.
  hovered_.fill(0);
  // Positions are stored by item number, not by row, so mouse and drawing code look them up
  // through items_.
  for (int i = 0; i < itemCount_; ++i) {
    itemX_[items_[i]] = left_ + 3;
    itemY_[items_[i]] = top_ + 4 + kItemHeight * i;
  }

  // 5-6. Shown only for a right click.
  if (gesture == kGestureRightClick) {
    // Item images depend on the theme, so they are rendered again only after it has changed.
    if (imageTheme_ != CurrentTheme()) LoadMenuImages();
    // Needs the final rectangle for its size and the loaded corner images, so it comes after both
    // steps.
    BuildBackground();
    openFlag_ = 0;
    Damage().MarkDirty();
  } else {
    openFlag_ = -1;
  }
  return gesture == kGestureCtrlAlt ? -1 : result;
}

// Opens the menu for a gesture and immediately runs the item when OpenMenu names one.
int ContextMenu::Gesture(int panelType, int x, int y, int gesture) {
  const int item = OpenMenu(panelType, x, y, gesture);
  if (item >= 0) RunMenuItem(item);
  return item;
}

void ContextMenu::RunMenuItem(int item) {
  // Numbers outside the item range, including -1 for no item, are ignored.
  if (item < 0 || item > kItemPrices) return;
  if (hooks_.run) hooks_.run(item);
}

void ContextMenu::Close() {
  openFlag_ = -1;
  Damage().MarkDirty();
  hovered_.fill(0);
  // Called last, when the menu already counts as closed, and told which panel it belonged to.
  if (hooks_.closed) hooks_.closed(panelType_);
}

// [SECTION] mouse and keys

void ContextMenu::MenuMouse(int x, int y) {
  InputState& in = Input();
  const bool click = in.released != 0 && in.leftHeld == 0;
  // Cleared first, so at most one row is highlighted and none is when the pointer is outside.
  hovered_.fill(0);
  if (Contains(x, y)) {
    for (int i = 0; i < itemCount_; ++i) {
      const int item = items_[i];
      // The row's first line belongs to it and the line after its last does not, so neighbouring
      // rows never both match.
      if (y < itemY_[item] || y >= itemY_[item] + kItemHeight) continue;
      if (!click) {
        hovered_[item] = 1;
      } else {
        RunMenuItem(item);
        // Uses up the release so that the same click does not also reach what lies under the menu.
        in.released = 0;
        Close();
      }
      break;
    }
  } else if (click) {
    in.released = 0;
    Close();
  }
}

void ContextMenu::MenuKey(int key) {
  if (key == kKeyEsc) {
    Close();
    return;
  }
  if (ComposingCount() != 0) return;  // the input method owns the keys
  if (key < 32 || key > 127) return;
  // Accelerators are stored in lower case, so capitals are folded first: 'X' (88) becomes 'x'
  // (120).
  if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
  // Copy the list first: an item may open another menu.
  int matched[kMaxItems];
  int count = 0;
  for (int i = 0; i < itemCount_; ++i)
    if (accelerators_[i] == key) matched[count++] = items_[i];
  if (count == 0) return;  // no item has that letter: the menu stays
  for (int i = 0; i < count; ++i) RunMenuItem(matched[i]);
  Close();
}

// [SECTION] drawing and images

const Image& ContextMenu::ItemImage(int item, bool highlighted) const {
  // One shared empty image lets the function return a reference for invalid items too.
  static const Image empty;
  return Valid(item) ? itemImages_[item][highlighted ? 1 : 0] : empty;
}

// Renders each catalogue item in its normal and highlighted state and loads the corners and the
// badge for the current theme. DrawMenu then only copies finished images.
void ContextMenu::LoadMenuImages() {
  const int theme = CurrentTheme() & 3;
  static const std::string face = Utf8ToGbk("微软雅黑");
  for (const CatalogueEntry& e : kCatalogue) {
    const std::string label = Utf8ToGbk(e.label);
    for (int state = 0; state < 2; ++state) {
      Image image(kItemWidth, kItemHeight, state ? kFillHighlighted[theme] : kFillNormal[theme]);
      Painter p(&image);
      p.SetBackgroundMode(BackgroundMode::Transparent);
      p.SetFont(-12, 0, face);
      uint32_t color = state ? kTextHighlighted[theme] : kTextNormal[theme];
      // These two labels stay grey in both states, whatever the theme; they still highlight their
      // background.
      if (e.item == kItemService || e.item == kItemPrices) color = kGreyLabel;
      p.SetColor(color);
      p.Text(22, 3, label);
      if (state) {
        // Rounded corners: three pixels at each.
        const int r = kItemWidth - 1, b = kItemHeight - 1;
        const int corners[12][2] = {{0, 0}, {1, 0}, {0, 1},     {r, 0}, {r - 1, 0}, {r, 1},
                                    {0, b}, {1, b}, {0, b - 1}, {r, b}, {r - 1, b}, {r, b - 1}};
        for (const auto& c : corners) p.PutPixel(c[0], c[1], kCornerPixel);
      }
      itemImages_[e.item][state] = std::move(image);
    }
  }
  for (int i = 0; i < 4; ++i) {
    const std::string name = std::string(kThemePrefix[theme]) + "AUTOMENU_MARGIN_" + char('0' + i);
    corners_[i] = LoadResourceImage(name);
  }
  badge_ = LoadResourceImage("AUTOMENU_POINTU");
  // Remembered so that OpenMenu can tell when the images belong to another theme.
  imageTheme_ = CurrentTheme();
}

void ContextMenu::BuildBackground() {
  const int theme = CurrentTheme() & 3;
  const int w = right_ - left_, h = bottom_ - top_;
  // A rectangle without area gets an empty background instead of an image of zero or negative
  // size.
  if (w <= 0 || h <= 0) {
    background_.Clear();
    return;
  }
  background_ = Image(w, h, kFillNormal[theme]);
  Painter p(&background_);
  p.SetColor(kBorder[theme]);
  p.Rectangle(0, 0, w, h);
  // Top-left, bottom-left, top-right, bottom-right.
  p.Blit(0, 0, corners_[0]);
  // Corners are placed by their own size, so images of other dimensions still end flush with the
  // edges.
  p.Blit(0, h - corners_[1].Height(), corners_[1]);
  p.Blit(w - corners_[2].Width(), 0, corners_[2]);
  p.Blit(w - corners_[3].Width(), h - corners_[3].Height(), corners_[3]);
}

void ContextMenu::DrawMenu(Painter& p) {
  if (!IsOpen()) return;
  p.BlitColorKey(left_, top_, background_, 0xFF000000, 255);
  bool updateListed = false;
  for (int i = 0; i < itemCount_; ++i) {
    const int item = items_[i];
    p.Blit(itemX_[item], itemY_[item], itemImages_[item][hovered_[item] ? 1 : 0]);
    if (item == kItemCheckUpdate) updateListed = true;
  }
  // The badge is drawn after the rows so that it lies on top, and only when the update item is in
  // this menu, since its stored position would otherwise be out of date.
  if (updateListed && hooks_.newerVersion && hooks_.newerVersion()) {
    p.BlitColorKey(itemX_[kItemCheckUpdate] + 6, itemY_[kItemCheckUpdate] + 7, badge_, 0xFF000000, 255);
  }
}

}  // namespace kv
