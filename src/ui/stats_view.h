// The statistics view ("统计"), opened from the console: today's articles by hour
// (kept, set aside by shelf, failed, as stacked bars); the last 7 or 30 days'
// articles, tokens and cost per day (cost per model when there is more than one);
// the failures by kind over the same span, each clickable to its failed rows, and a
// day's bar clickable to its folder. The figures copy as a text table and the
// charts save as a PNG. The figures are read on a worker thread; the view draws
// "正在读取…" until they are there. Opened through the dialog box object.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai/usage_stats.h"
#include "gfx/image.h"
#include "gfx/painter.h"

namespace kv {

class StatsView {
 public:
  static constexpr int kWidth = 1000, kHeight = 720;

  // Where the figures come from: the ledger's folder, the folder of the day
  // folders (GBK), the frame's time and the prices.
  struct Source {
    std::string usageFolder, textPath;
    LocalTime now{};
    PriceTable prices;
  };

  StatsView() = default;
  ~StatsView();
  StatsView(const StatsView&) = delete;
  StatsView& operator=(const StatsView&) = delete;

  void Open(int windowWidth, int windowHeight, const Source& source);
  void Layout(int windowWidth, int windowHeight);
  void Close();
  // Returns false when the view should close (Esc).
  bool Key(int code);
  void Hover(int x, int y);
  // Returns false when the view should close (its close button).
  bool Release(int x, int y);
  void Draw(Painter& p);

  // --- actions (buttons, tests) ---
  void SetSpan(int days);  // 7 or 30: the figures are read again
  void CopyTable();
  // Writes the charts as a PNG beside the ledger; the path (GBK), empty on failure.
  std::string SavePng();
  // Takes the worker's figures when they are ready (called by Hover every frame).
  bool Poll();
  // Waits for the worker (tests).
  void WaitLoaded();

  // --- state (drawing, tests) ---
  bool Loaded() const { return loaded_; }
  const UsageHistory& History() const { return history_; }
  int span = 7;
  int selectedKind = -1;  // the failure kind whose rows are listed; -1 none
  std::string status;     // UTF-8
  int left = 0, top = 0;
  int hover = -1;
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  };
  // Buttons: 0 close, 1 seven days, 2 thirty days, 3 copy, 4 save PNG.
  struct Button {
    int id;
    Rect r;
  };
  std::vector<Button> Buttons() const;
  // As last drawn, in window coordinates: each day's bar (by day index), each
  // failure kind's line, each listed failed row (by index into failedRows).
  std::vector<Rect> dayBars, kindRows;
  std::vector<std::pair<Rect, size_t>> failedRowRects;
  // The charts of the box without its buttons, drawn with the origin at (ox, oy).
  void DrawCharts(Painter& p, int ox, int oy);

 private:
  struct Job;
  void Start();
  void MarkDirty() const;
  std::string DayFolder(int32_t date) const;
  Source source_;
  std::shared_ptr<Job> job_;
  std::thread worker_;
  bool loaded_ = false;
  UsageHistory history_;
  int imageTheme_ = -1;
  Image close_[2];
};

}  // namespace kv
