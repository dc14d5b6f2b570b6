// The daily counter panel (panel 3): the tall column at the left edge of the main
// window, titled "控制台". It shows the writing day's count in large digits, shows the
// daily limit line, starts and stops batch writing, opens the day's article folder
// and holds the settings button that opens the settings menu.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "board/panel_stack.h"
#include "gfx/image.h"

namespace kv {

class DailyCounterPanel : public Panel {
 public:
  static constexpr int kWidth = 338;
  static constexpr int kDragZone = 60;  // a press this near the top drags the panel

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

  // The folder the folder button opens: the day's article folder for the day the
  // program started (GBK). Empty: the button opens nothing.
  void SetDayFolder(const std::string& gbkPath) { dayFolder_ = gbkPath; }
  const std::string& DayFolder() const { return dayFolder_; }

  // --- read-outs (drawing, tests) ---
  // 1 while batch writing runs or is still stopping (the button shows stop).
  int BatchRunning() const { return batchRunning_; }
  bool BatchHovered() const { return batchHover_; }
  bool FolderHovered() const { return folderHover_; }
  // 0 normal, 1 hovered, 2 pressed.
  int SettingsState() const { return settingsState_; }
  bool TitleBlack() const { return seenPointer_; }
  // Buttons and lines in window coordinates.
  int BatchButtonX() const { return x_ + 41; }
  int BatchButtonY() const { return listTop_ + 14; }
  int FolderButtonX() const { return x_ + 41; }
  int FolderButtonY() const { return listTop_ + 54; }
  int LimitLineY() const { return listTop_ + 182; }
  // Where "篇" stands after the count (window x), as last drawn.
  int UnitX() const { return unitX_; }

  // Set by the main window: whether engine 1's chat channel is idle (the batch
  // button keeps its stop image until it is). Unset: idle.
  std::function<bool()> engine1Idle;
  // Set by the main window: whether the update check found a newer version (the
  // settings button then carries the badge).
  std::function<bool()> updateFound;
  // Set by the main window: the day's limits and what the day cost, for the lines
  // under the count. Unset: no target, nothing spent.
  struct Figures {
    int64_t target = 0;  // the daily article target; 0 or less: none (∞)
    int64_t tokens = 0;  // the day's tokens
    bool tokensEstimated = false;
    int64_t budget = 0;      // the daily token budget; 0: none
    int stoppedBy = 0;       // 1 the target, 2 the budget stopped batch writing today
    int count = 0;           // the writing day's articles
    bool batchOn = false;    // batch writing runs (the writing core's batch request)
    int waitingSaves = 0;    // articles that could not be saved yet (batch writing pauses)
    bool keptAwake = false;  // the machine is kept from sleeping for batch writing
    bool operator==(const Figures&) const = default;
  };
  std::function<Figures()> figures;
  // Set by the main window: the batch button turns batch writing on or off (the
  // writing core owns the request; the panel only forwards the button).
  std::function<void(bool on)> setBatchWriting;
  // The lines as drawn (GBK), for tests.
  static std::string LimitLine(const Figures& f);
  static std::string UsageLine(const Figures& f);
  static std::string StopLine(const Figures& f);
  // "待保存 N 篇（文件夹可写后自动保存，创作暂停）" while articles wait; empty otherwise.
  static std::string WaitingLine(const Figures& f);
  // "批量创作中，电脑保持唤醒" while the machine is kept awake; empty otherwise.
  static std::string AwakeLine(const Figures& f);
  // Set by the main window: the settings button was clicked at (x, y); it opens
  // the settings menu below the button.
  std::function<void(int x, int y)> onSettings;
  // Set by the main window: today's articles set aside on a shelf (0 重复, 1 未完成,
  // 2 待审), and the subfolder (GBK) a click on its count opens. Unset: no line.
  std::function<int(int shelf)> setAsideCount;
  std::function<std::string(int shelf)> setAsideFolder;
  // Set by the main window: a repair worth knowing of (GBK), shown small under the
  // set-aside counts; empty: none.
  std::function<std::string()> notice;

  static constexpr int kShelves = 3;
  static constexpr int kShelfLineY = 100;  // in the content area, under the count
  // The shelf count under the pointer (0..2), -1 none.
  int ShelfHovered() const { return shelfHover_; }
  // A shelf's clickable label in window coordinates, as last drawn (empty before).
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  };
  Rect ShelfRect(int shelf) const { return shelfRects_[shelf]; }

 private:
  void PlaceInner();
  void DrawShelves(Painter& p, int ox, int oy, const std::string& face);
  // What the panel shows, as one value: a hover step that changes it marks the
  // panel for drawing (the count and the badge also change without input).
  uint64_t ShownState() const;
  uint64_t drawnState_ = ~uint64_t{0};
  bool Engine1Idle() const { return !engine1Idle || engine1Idle(); }

  bool openAtStart_;
  int x_ = 0, y_ = 1;
  int height_ = 0;
  int listTop_ = 0;
  int windowHeight_ = 0;
  bool seenPointer_ = false;
  std::string title_;
  std::string dayFolder_;
  Figures Current() const { return figures ? figures() : Figures(); }

  int batchRunning_ = 0;
  bool batchHover_ = false, folderHover_ = false;
  int settingsState_ = 0;
  bool pressActive_ = false;  // a left press that started on the panel is held
  bool dragging_ = false;     // ... in the top 60 pixels: the panel follows it
  bool moved_ = false;
  int unitX_ = 0;
  int shelfHover_ = -1;
  std::array<Rect, kShelves> shelfRects_{};

  std::array<Image, 3> settings_;
  Image play_, stop_, folder_, playTip_, stopTip_, folderTip_, background_, badge_;
  std::array<Image, 2> titles_;  // grey, black
  int titlesTheme_ = -1;
};

}  // namespace kv
