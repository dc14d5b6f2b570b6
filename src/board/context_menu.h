// The one context menu of the main window. A right click on a panel or the top bar,
// the console's settings button, or a gesture with a default command calls OpenMenu
// with the panel type under the pointer; OpenMenu builds the list of items that
// panel has and, for a right click, shows it. While it is open it takes all mouse
// and keyboard input. What an item does is the window's business (the run hook).
//
// Sections:
//   catalogue   item numbers, labels and accelerators
//   ContextMenu opening, mouse, keys, drawing, item images
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "gfx/image.h"

namespace kv {

class Painter;

// --- catalogue ------------------------------------------------------------------

// Item numbers (`MenuItem`) of the items a panel lists.
enum MenuItem : int {
  kItemLock = 7,            // "锁定(L)"
  kItemWindowSize = 10,     // "调整窗口大小"
  kItemClose = 33,          // "关闭"
  kItemAbout = 102,         // "关于 Korvalin(A)"
  kItemCheckUpdate = 103,   // "检查更新"
  kItemCopyAll = 104,       // "复制全部"
  kItemDelete = 106,        // "删除(X)"
  kItemDailyTarget = 122,   // "设置每日创作数"
  kItemWorkSettings = 123,  // "工作设置"
  kItemService = 124,       // "接口设置"
  kItemPrices = 125,        // "价格"
};
inline constexpr int kMenuItemSlots = 126;  // item numbers 0..125
static_assert(kItemPrices < kMenuItemSlots, "every item number has its slot");

// Gestures (`MenuGesture`): -1 a right click shows the menu; 1 Ctrl+Alt builds the
// list and runs nothing; 7 a reply box's copy tool runs its copy item at once.
enum : int {
  kGestureRightClick = -1,
  kGestureCtrlAlt = 1,
  kGestureCopy = 7,
};

// The point the console's settings button hands over: the settings menu opens just
// below the button instead of at this point.
inline constexpr int kSettingsMenuX = -319, kSettingsMenuY = -407;

// The label of an item number (UTF-8), or null for a slot no panel lists.
const char* MenuItemLabel(int item);

// What the menu reads from and does to the window around it. An unset hook reads
// as "nothing there".
struct MenuHooks {
  std::function<void(int* w, int* h)> windowSize;
  // The row of engine 1's panel the pointer was over (its selected entry), -1 none.
  std::function<int()> engineEntry;
  // The console is shown and (x, y) lies on its daily limit line.
  std::function<bool(int x, int y)> onDailyLimitLine;
  // A newer program version is known: the badge goes over item 103.
  std::function<bool()> newerVersion;
  // Performs an item (called by RunMenuItem for items 0..123).
  std::function<void(int item)> run;
  // After the menu closed: the shell clears its click state and the hover states of
  // the top bar (for a top-bar menu) and the options tab.
  std::function<void(int panelType)> closed;
};

// --- ContextMenu ------------------------------------------------------------------

class ContextMenu {
 public:
  static constexpr int kWidth = 186;
  static constexpr int kItemWidth = 180, kItemHeight = 23;
  static constexpr int kMaxItems = kMenuItemSlots;

  ContextMenu() = default;
  explicit ContextMenu(MenuHooks hooks) : hooks_(std::move(hooks)) {}
  MenuHooks& Hooks() { return hooks_; }

  // Builds the item list of the panel type for the point. Gesture -1 shows the
  // menu when the panel has items and returns -1; any other gesture leaves the menu
  // as it is and returns the panel's default item for it, or -1.
  int OpenMenu(int panelType, int x, int y, int gesture);
  // OpenMenu for a gesture, then the item it names runs: the item, or -1.
  int Gesture(int panelType, int x, int y, int gesture);
  // Performs an item; item numbers above 123 (and below 0) do nothing.
  void RunMenuItem(int item);
  // Each frame while open: hover, and a left click (the released flag) runs the
  // item under the pointer or, outside the menu, closes it.
  void MenuMouse(int x, int y);
  // Each key while open: Esc closes; a letter runs the items with that accelerator.
  void MenuKey(int key);
  void DrawMenu(Painter& painter);
  // Renders every item's two images for the current theme.
  void LoadMenuImages();
  // Closes the menu and runs the closed hook.
  void Close();

  // Where the console's settings button stands (its left and top); the settings
  // menu opens at its left edge, 29 pixels below its top.
  void SetSettingsButton(int x, int y) {
    settingsX_ = x;
    settingsY_ = y;
  }

  bool IsOpen() const { return openFlag_ == 0; }
  // The process-wide menu-open flag: 0 while shown, -1 when closed.
  int OpenFlag() const { return openFlag_; }
  void SetOpenFlag(int flag) { openFlag_ = flag; }
  int PanelType() const { return panelType_; }
  // Strictly inside the menu rectangle.
  bool Contains(int x, int y) const { return x > left_ && x < right_ && y > top_ && y < bottom_; }
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Right() const { return right_; }
  int Bottom() const { return bottom_; }
  int ItemCount() const { return itemCount_; }
  int ItemAt(int position) const { return position >= 0 && position < itemCount_ ? items_[position] : -1; }
  int AcceleratorAt(int position) const {
    return position >= 0 && position < itemCount_ ? accelerators_[position] : -1;
  }
  int ItemX(int item) const { return Valid(item) ? itemX_[item] : 0; }
  int ItemY(int item) const { return Valid(item) ? itemY_[item] : 0; }
  bool Hovered(int item) const { return Valid(item) && hovered_[item] != 0; }
  int EngineTarget() const { return engineTarget_; }
  const Image& ItemImage(int item, bool highlighted) const;
  const Image& Background() const { return background_; }

 private:
  static bool Valid(int item) { return item >= 0 && item < kMenuItemSlots; }
  void Add(int item, int accelerator);
  void BuildBackground();

  MenuHooks hooks_;
  int openFlag_ = -1;
  int panelType_ = 0;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  int itemCount_ = 0;
  std::array<int, kMaxItems> items_{};
  std::array<int, kMaxItems> accelerators_{};
  std::array<int, kMenuItemSlots> itemX_{}, itemY_{};
  std::array<uint8_t, kMenuItemSlots> hovered_{};
  int engineTarget_ = -1;
  int settingsX_ = 10, settingsY_ = 5;

  // Pre-rendered rows of the items a panel lists (normal, highlighted), by item
  // number; slots no panel lists stay empty.
  std::array<std::array<Image, 2>, kMenuItemSlots> itemImages_;
  int imageTheme_ = -1;
  Image background_;
  std::array<Image, 4> corners_;
  Image badge_;
};

}  // namespace kv
