// The small modal boxes drawn over the main window: new fragment (type 2), unlock
// (type 5), window size (type 8) and daily article target (type 9). One box object
// serves them all; at most one is open, and OpenBoxType() tells which (-1 none).
//
// Sections:
//   [types and hooks]  what the box needs from the window shell and the stores
//   [DialogBox]        opening and layout, keys, pointer, apply rules, drawing
//   [clipboard]        the TextBlock exchange with the system clipboard
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gfx/image.h"
#include "gfx/painter.h"
#include "ui/boxes/box_field.h"

namespace kv {

class ServiceBox;
class PriceBox;
class StatsView;

// ---------------------------------------------------------------- [types and hooks]
enum : int {
  kBoxNone = -1,
  kBoxNewFragment = 2,
  kBoxUnlock = 5,
  kBoxWindowSize = 8,
  kBoxDailyTarget = 9,
  kBoxService = 12,  // the service settings box ("接口设置", service_box.h)
  kBoxPrices = 13,   // the price table ("价格", price_box.h)
  kBoxStats = 14,    // the statistics view ("统计", ui/stats_view.h)
};

// The type of the open box, -1 when none. Setting it to -1 closes the box.
int& OpenBoxType();

// What a box reads from and does to the rest of the program. The window shell
// fills the window hooks; DefaultBoxHooks() binds the storage and board ones.
// An unset hook reads as "nothing there" and an action hook left unset is skipped.
struct BoxHooks {
  // --- window shell ---
  std::function<void(int* w, int* h)> windowSize;  // current window W x H
  std::function<void(int* x, int* y)> anchor;      // current scene's last mouse position
  std::function<int()> blinkPhase;                 // 0 or 1
  std::function<void()> unlocked;                  // clear the window's locked flag
  // Store the new window size as the saved size (and in the scene header), set or
  // clear the maximised flag, centre the window when not maximised, set run code 3
  // and let every panel re-lay out.
  std::function<void(int w, int h, bool maximise)> applyWindowSize;
  std::function<void(int* w, int* h)> savedSize;  // the size the window-size line shows

  // --- stores ---
  std::function<bool()> frameHasScenes;  // frame 0 holds at least one scene
  // MakeStamp(kind) then CreateFragment(name, stamp, kind): the fragment's index, -1 full.
  std::function<int(const std::string& gbkName, int kind)> createFragment;
  std::function<bool(const std::string& gbk)> checkScenePassword;
  std::function<long long()> dailyTargetBound;             // upper bound from config.cfg
  std::function<void(long long target)> storeDailyTarget;  // set and SaveConfig
  std::function<std::string()> dailyTargetHint;            // reserved hint text of config.cfg
  std::function<std::string()> workDir;                    // where service.cfg lives (GBK)
};

// Hooks bound to the real stores (board and storage). The window hooks stay unset.
BoxHooks DefaultBoxHooks();

// ---------------------------------------------------------------- [DialogBox]
class DialogBox {
 public:
  static constexpr int kMaxFields = 3;

  DialogBox() = default;
  explicit DialogBox(BoxHooks hooks) : hooks_(std::move(hooks)) {}
  DialogBox(const DialogBox&) = default;
  DialogBox& operator=(const DialogBox&) = default;
  // A box that goes away while open leaves no open box behind.
  ~DialogBox() {
    if (type != kBoxNone && OpenBoxType() == type) OpenBoxType() = kBoxNone;
  }
  BoxHooks& Hooks() { return hooks_; }

  void OpenBox(int type, int value, int kind);
  void RelayoutBox();
  void Close();
  bool IsOpen() const { return OpenBoxType() != kBoxNone && OpenBoxType() == type; }

  void BoxKey(int code);
  void BoxPress(int x, int y);
  void BoxHover(int x, int y);
  void BoxRelease(int x, int y);
  // Applies the open box: Enter or a release on OK.
  void Apply();

  void DrawBox(Painter& painter);
  // Reloads the box images for a theme (once per theme; a repeat does nothing).
  void ReloadImages(int theme);

  // --- state (read by the shell and by tests) ---
  int type = kBoxNone;
  int value = 0;  // creation value given at opening
  int kind = 0;   // fragment kind of type 2
  bool takesText = false;
  int left = 0, top = 0, right = 0, bottom = 0;
  BoxField fields[kMaxFields];
  int fieldCount = 0;
  int focus = 0;
  int allSelected = 0;  // 0 none, 1 by a click, 2 by Ctrl+A
  bool hasOk = false, hasClose = false;
  int okX = 0, okY = 0, closeX = 0, closeY = 0;
  int okHover = 0, closeHover = 0;
  int message = -1;  // 3: wrong password
  int messageX = 0, messageY = 0;

  BoxField& Focused() { return fields[focus]; }
  // The service settings box (null until it was first opened).
  ServiceBox* Service() { return service_.get(); }
  PriceBox* Prices() { return prices_.get(); }
  StatsView* Stats() { return stats_.get(); }

 private:
  void Layout(bool opening);
  void WindowSize(int* w, int* h) const;
  void PlaceAtAnchor(int width, int height);
  void InsertChar(int code);
  void Paste();
  bool FieldHit(int x, int y, int* field) const;
  void DrawFieldText(Painter& p, const BoxField& f, bool opaque, uint32_t color);

  BoxHooks hooks_;
  std::shared_ptr<ServiceBox> service_;  // the settings box while type is kBoxService
  std::shared_ptr<PriceBox> prices_;
  std::shared_ptr<StatsView> stats_;
  // The price box and the statistics view: opened, laid out, fed and drawn alike.
  bool OpenOwnBox(int boxType);
  bool OwnBoxOpen() const { return type == kBoxPrices || type == kBoxStats; }
  void PlaceOwnBox();
  int pendingLead_ = -1;  // lead byte of a two-byte character waiting for its trail
  int imageTheme_ = -1;
  Image background_[4];  // by box kind: case, lock, resize, while
  Image ok_[2], close_[2];
};

// ---------------------------------------------------------------- [clipboard]
struct TextBlock {
  int status = -1;   // 1 text present, -1 none
  int length = 0;    // bytes
  std::string text;  // GBK
};
void SetClipboardText(const TextBlock& block);
TextBlock GetClipboardText();

}  // namespace kv
