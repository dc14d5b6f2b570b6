// [SECTION] loading
// [SECTION] keys, pointer and actions
// [SECTION] charts
// [SECTION] drawing
#include "ui/stats_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>

#include "gfx/resources.h"
#include "gfx/theme.h"
#include "gfx/theme_colors.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/frame_damage.h"
#include "platform/platform.h"
#include "ui/boxes/dialog_box.h"

// The charts leave as a PNG; the writer's functions stay private to this file.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace kv {
namespace {

// Text handed to the painter or the clipboard is GBK, while literals, labels and the status line
// in this file stay UTF-8, so conversion happens at the last moment. Plain digits have the same
// bytes in both and may skip it.
std::string G(std::string_view utf8) { return Utf8ToGbk(utf8); }

// Colours are 0xAARRGGBB; SavePng relies on that order when it splits pixels into bytes.
constexpr uint32_t kFill = 0xFFF7F9FB, kBorder = 0xFFB8C4CE, kStrip = 0xFFEAEFF3, kAxis = 0xFF8A96A0,
                   kGridLine = 0xFFE2E7EC, kButton = 0xFFDCE4EB, kButtonHover = 0xFFC4D4E4, kText = 0xFF1E1E1E,
                   kGrey = 0xFF707070, kSelected = 0xFFD6E6F5;
// Kept, 重复, 未完成, 待审, failed: the console's own colours where it has them.
constexpr uint32_t kLayerColors[5] = {0xFF3C8CE7, 0xFFB35C00, 0xFFE0A030, 0xFF8E6BBF, 0xFFD03030};
// Same order as kLayerColors. The article charts feed layer 0 from kept, layers 1 to 3 from
// setAside[0] to [2] and layer 4 from failed, so all of these must change together.
constexpr const char* kLayerLabels[5] = {"保留", "重复", "未完成", "待审", "失败"};
// One colour per cost layer. DrawCharts caps the layers at six to stay inside this table.
constexpr uint32_t kModelColors[6] = {0xFF2E7D6B, 0xFF3C8CE7, 0xFFB35C00, 0xFF8E6BBF, 0xFFD03030, 0xFF7A8A96};
constexpr uint32_t kTokenColor = 0xFF2E7D6B;

// Sections of the box (box coordinates).
constexpr int kHourX = 20, kHourY = 64, kHourW = 470, kHourH = 190;
// The chart titles sit 26 above their plot, this one only 6 above its own y, so both titles of the
// top row land at y 38 (64 - 26 and 44 - 6).
constexpr int kKindX = 530, kKindY = 44, kKindW = 450;
constexpr int kDayX = 20, kDayY = 332, kDayW = 960, kDayH = 120;
constexpr int kTokX = 20, kTokY = 512, kTokW = 450, kTokH = 110;
constexpr int kCostX = 530, kCostY = 512, kCostW = 450, kCostH = 110;
// Must cover the lowest plot and the date labels under it: the bars end at 512 + 110 = 622 and the
// labels start 3 below that.
constexpr int kChartsHeight = 652;  // what the PNG holds

// Rounds up to 1, 2, 5 or 10 times a power of ten: for 37, p is 10, 10 and 20 are too small, and
// 50 is returned. Zero, negative and NaN input gives 1, so callers can divide by the result.
double NiceMax(double v) {
  if (!(v > 0)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= v) return m * p;
  // Reached only when rounding in log10 or pow leaves 10 * p a hair below v.
  return 10 * p;
}

// Gives UTF-8 with the unit scaled: 12345 becomes "1.2万", 20000 becomes "2万", 950 stays "950".
std::string CountText(double v) {
  char t[32];
  if (v >= 100000000)
    std::snprintf(t, sizeof t, "%.1f亿", v / 1e8);
  else if (v >= 10000)
    std::snprintf(t, sizeof t, "%.1f万", v / 1e4);
  else
    std::snprintf(t, sizeof t, "%.0f", v);
  std::string s = t;
  const size_t dot = s.find(".0");
  // ".0" goes only when the text ends there or a multi-byte unit follows (its first byte is 0x80
  // or more), so a digit after it would keep the decimals whole.
  if (dot != std::string::npos && (dot + 2 == s.size() || static_cast<unsigned char>(s[dot + 2]) >= 0x80))
    s.erase(dot, 2);
  return s;
}

std::string MoneyText(double v) {
  char t[32];
  std::snprintf(t, sizeof t,
                v >= 10 || v == 0 ? "￥%.0f"
                : v >= 1          ? "￥%.1f"
                : v >= 0.1        ? "￥%.2f"
                : v >= 0.01       ? "￥%.3f"
                                  : "￥%.4f",
                v);
  return t;
}

// Takes a date as yyyymmdd: 20240315 / 100 % 100 is 3 and 20240315 % 100 is 15, giving "03-15".
std::string DayLabel(int32_t date) {
  char t[8];
  std::snprintf(t, sizeof t, "%02d-%02d", date / 100 % 100, date % 100);
  return t;
}

// Measures with the font that is current, so the caller sets it first. The advance is the 14
// pixels up to the text, the text itself and a gap of 12; the caller adds it to x for the next
// swatch.
void Swatch(Painter& p, int x, int y, uint32_t color, const std::string& labelUtf8, int* advance) {
  p.SetFillColor(color);
  p.Bar(x, y + 3, x + 10, y + 13);
  p.SetTextColor(kText);
  const std::string text = G(labelUtf8);
  p.Text(x + 14, y, text);
  *advance = 14 + p.TextWidth(text) + 12;
}

// Axes with four grid lines and their labels; returns the scale's top value.
double Axes(Painter& p, int x, int y, int w, int h, double max, const std::function<std::string(double)>& label) {
  // The bars must be scaled by this rounded top, not by the raw maximum, or they would not agree
  // with the grid labels.
  const double top = NiceMax(max);
  p.SetFont(-11, 0, G("微软雅黑"));
  for (int i = 0; i <= 4; ++i) {
    // Multiplying before dividing spreads the rounding: with h = 190 the lines lie 0, 47, 95, 142
    // and 190 above the base.
    const int gy = y + h - h * i / 4;
    p.SetColor(i == 0 ? kAxis : kGridLine);
    p.Line(x, gy, x + w, gy);
    const std::string t = G(label(top * i / 4));
    p.SetTextColor(kGrey);
    // Right-aligned, ending 4 pixels left of the axis; callers therefore leave 30 or 40 pixels
    // beside the plot.
    p.Text(x - 4 - p.TextWidth(t), gy - 7, t);
  }
  // Drawn after the grid, whose lines start at the same x and would otherwise cut into the axis.
  p.SetColor(kAxis);
  p.Line(x, y, x, y + h);
  return top;
}

// Stacked bars: n bars of `layers` values each, bottom layer first. Fills `rects`
// (window coordinates shifted by ox, oy) with each bar's whole column.
void StackedBars(Painter& p, int x, int y, int w, int h, int n, int layers, const uint32_t* colors,
                 const std::function<double(int, int)>& value, const std::function<std::string(double)>& yLabel,
                 const std::function<std::string(int)>& xLabel, int labelEvery, int ox, int oy,
                 std::vector<StatsView::Rect>* rects) {
  // The scale comes from the tallest whole stack, so value is called for each bar and layer here
  // and again while drawing; it must return the same figure both times.
  double max = 0;
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (int l = 0; l < layers; ++l) sum += value(i, l);
    max = std::max(max, sum);
  }
  const double top = Axes(p, x, y, w, h, max, yLabel);
  // Both lower limits guard the integer division: no bars at all must not divide by zero, and very
  // many must still be a pixel wide. For the hours, 440 / 24 gives a slot of 18 and a bar of 12.
  const int slot = std::max(1, w / std::max(1, n));
  const int barW = std::max(1, slot * 7 / 10);
  // Sized up front so that the index of a rectangle is the index of its bar; Hover and Release
  // depend on that.
  if (rects) rects->assign(static_cast<size_t>(n), StatsView::Rect{});
  for (int i = 0; i < n; ++i) {
    const int bx = x + 1 + i * slot + (slot - barW) / 2;
    double base = 0;
    for (int l = 0; l < layers; ++l) {
      const double v = value(i, l);
      if (!(v > 0)) continue;
      // Both edges are rounded from the running sum, so neighbouring layers share an edge. With h
      // = 110, top = 100 and two layers of 3, the edges fall at 3 and 7; rounding each height
      // alone would give 3 + 3 and lose a pixel.
      const int y0 = y + h - static_cast<int>(std::lround(base / top * h));
      base += v;
      const int y1 = y + h - static_cast<int>(std::lround(base / top * h));
      p.SetFillColor(colors[l]);
      // A layer that rounds to no height is not drawn, but it has already been added to base and
      // still lifts the layers above it.
      if (y1 < y0) p.Bar(bx, y1, bx + barW, y0);
    }
    // The full plot height is recorded, not the drawn height, so days with a tiny bar or none can
    // still be hovered and clicked.
    if (rects) (*rects)[static_cast<size_t>(i)] = StatsView::Rect{ox + bx, oy + y, barW, h};
    if (i % labelEvery == 0 || i == n - 1) {
      const std::string t = G(xLabel(i));
      const int tw = p.TextWidth(t);
      if (i % labelEvery == 0 || n - 1 - i >= labelEvery / 2) {
        p.SetTextColor(kGrey);
        p.Text(bx + barW / 2 - tw / 2, y + h + 3, t);
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------
// [SECTION] loading
// ---------------------------------------------------------------------------------

struct StatsView::Job {
  // Guards done and history, the two fields that the worker writes and Poll reads.
  std::mutex mutex;
  // Set after history under the same lock, so whoever sees true also finds the complete history.
  bool done = false;
  UsageHistory history;
};

// Destroying a std::thread that is still joinable ends the process, so a running load is waited
// for.
StatsView::~StatsView() {
  if (worker_.joinable()) worker_.join();
}

// Blocks until an earlier load has ended, because assigning over a joinable std::thread ends the
// process. The fresh job discards any earlier result that was never polled.
void StatsView::Start() {
  if (worker_.joinable()) worker_.join();
  loaded_ = false;
  job_ = std::make_shared<Job>();
  // The worker gets copies of what it reads and its own reference to the job.
  worker_ = std::thread([job = job_, source = source_, days = span] {
    // The slow reading runs outside the lock, so Poll on the caller's thread waits at most for the
    // move below.
    UsageHistory h = LoadUsageHistory(source.usageFolder, source.textPath, source.now, days, source.prices);
    std::lock_guard<std::mutex> lock(job->mutex);
    job->history = std::move(h);
    job->done = true;
  });
}

// Returns true just once per load, on the call that takes the result over; before that and
// afterwards it returns false.
bool StatsView::Poll() {
  if (loaded_ || !job_) return false;
  {
    std::lock_guard<std::mutex> lock(job_->mutex);
    if (!job_->done) return false;
    history_ = std::move(job_->history);
  }
  // The worker has nothing left to do once done is set, so this join hardly waits.
  if (worker_.joinable()) worker_.join();
  loaded_ = true;
  // The new span may hold no failure of the selected kind; dropping the selection brings the hint
  // back in place of an empty list.
  if (selectedKind >= 0 && history_.failures[selectedKind] == 0) selectedKind = -1;
  MarkDirty();
  return true;
}

// After the join the worker has set done, so Poll takes the result at once. Without a job both
// steps do nothing.
void StatsView::WaitLoaded() {
  if (worker_.joinable()) worker_.join();
  (void)Poll();
}

// The span chosen earlier is kept and loaded again. The hit rectangles are emptied because they
// hold window positions from the last drawing, and Layout comes before MarkDirty, which needs left
// and top.
void StatsView::Open(int windowWidth, int windowHeight, const Source& source) {
  source_ = source;
  status.clear();
  selectedKind = -1;
  hover = -1;
  dayBars.clear();
  kindRows.clear();
  failedRowRects.clear();
  Layout(windowWidth, windowHeight);
  Start();
  MarkDirty();
}

// In a window smaller than the box the offset stops at 0. Only left and top change here; the hit
// rectangles follow at the next DrawCharts.
void StatsView::Layout(int windowWidth, int windowHeight) {
  left = std::max(0, (windowWidth - kWidth) / 2);
  top = std::max(0, (windowHeight - kHeight) / 2);
}

// Waits for a running load, then drops the job, so a later Poll finds nothing to take.
void StatsView::Close() {
  if (worker_.joinable()) worker_.join();
  job_.reset();
}

// The region reaches one pixel beyond the box to include a border line that falls on left + kWidth
// or top + kHeight.
void StatsView::MarkDirty() const { Damage().MarkDirty(left, top, left + kWidth + 1, top + kHeight + 1); }

// 20240315 gives textPath + "/20240315". An empty textPath gives an empty string, which Release
// reports as a day without a folder.
std::string StatsView::DayFolder(int32_t date) const {
  char name[16];
  std::snprintf(name, sizeof name, "/%08d", static_cast<int>(date));
  return source_.textPath.empty() ? std::string() : source_.textPath + name;
}

// ---------------------------------------------------------------------------------
// [SECTION] keys, pointer and actions
// ---------------------------------------------------------------------------------

void StatsView::SetSpan(int days) {
  // Choosing the current span again while it is loading or loaded changes nothing; it does not
  // restart the load.
  if (days == span && (loaded_ || job_)) return;
  span = days;
  Start();
  MarkDirty();
}

void StatsView::CopyTable() {
  if (!loaded_) return;
  std::string text = HistoryTableText(history_);
  // With a kind selected, its individual rows follow the table, in stored order and without the
  // limit of five that the box has.
  if (selectedKind >= 0) {
    text += "\n" + std::string(FailureLabelUtf8(static_cast<FailureKind>(selectedKind))) + "\t引擎\n";
    for (const FailedRow& r : history_.failedRows) {
      if (static_cast<int>(r.kind) != selectedKind) continue;
      char line[64];
      std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d\t%d\n", r.when.year, r.when.month, r.when.day,
                    r.when.hour, r.when.minute, r.when.second, r.engine);
      text += line;
    }
  }
  TextBlock block;
  block.status = 1;
  block.text = G(text);
  // Counted after the conversion: Chinese characters take two bytes in GBK but three in UTF-8.
  block.length = static_cast<int>(block.text.size());
  SetClipboardText(block);
  status = "表格已复制（制表符分隔，可粘贴到表格软件）";
  MarkDirty();
}

namespace {
// The PNG writer may deliver its output in several pieces, so each is appended to the vector
// passed as context.
void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}
}  // namespace

// Returns the GBK path of the written picture, or an empty string with the reason in status.
std::string StatsView::SavePng() {
  MarkDirty();
  if (!loaded_ || source_.usageFolder.empty()) {
    status = "图片未保存：统计尚未读完";
    return std::string();
  }
  // Holds the charts alone, without title strip and buttons. A selected kind's list is part of the
  // picture, as DrawCharts reads the same state.
  Image image(kWidth, kChartsHeight, kFill);
  {
    Painter ip(&image);
    ip.SetBackgroundMode(BackgroundMode::Transparent);
    // The hit areas belong to the box on screen, not to the picture.
    const std::vector<Rect> bars = dayBars, kinds = kindRows;
    const auto rows = failedRowRects;
    DrawCharts(ip, 0, 0);
    dayBars = bars;
    kindRows = kinds;
    failedRowRects = rows;
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kChartsHeight * 4);
  for (int y = 0; y < kChartsHeight; ++y) {
    const uint32_t* row = image.Row(y);
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* o = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
      // Turns 0xAARRGGBB into the byte order R, G, B, A that the writer expects: 0xFFD6E6F5
      // becomes D6 E6 F5 FF. Alpha is fixed at opaque, whatever the drawing left in the top byte.
      o[0] = static_cast<uint8_t>(row[x] >> 16);
      o[1] = static_cast<uint8_t>(row[x] >> 8);
      o[2] = static_cast<uint8_t>(row[x]);
      o[3] = 0xFF;
    }
  }
  std::vector<uint8_t> png;
  if (!stbi_write_png_to_func(AppendBytes, &png, kWidth, kChartsHeight, 4, rgba.data(), kWidth * 4)) {
    status = "图片未保存：无法编码";
    return std::string();
  }
  // The time is the one passed to Open, not the moment of saving, so saving the same span twice in
  // one opening yields the same name. An example is "stats-20240309-080503-30d.png".
  const LocalTime& t = source_.now;
  char name[64];
  std::snprintf(name, sizeof name, "/stats-%04d%02d%02d-%02d%02d%02d-%dd.png", t.year, t.month, t.day, t.hour, t.minute,
                t.second, span);
  (void)MakeFolder(source_.usageFolder);
  std::string path = source_.usageFolder + name;
  // The result of MakeFolder is ignored because a folder that could not be made shows up here as a
  // failed write.
  if (WriteFileAtomic(path, png.data(), png.size()) != kIoOk) {
    status = "图片未保存：无法写入 usage 文件夹";
    return std::string();
  }
  status = "图片已保存：" + GbkToUtf8(path);
  return path;
}

// False asks the caller to close the box (27 is Escape); every other key counts as handled.
bool StatsView::Key(int code) {
  if (code == 27) return false;
  if (code == 3) CopyTable();  // Ctrl+C
  return true;
}

// Computed from left and top on each call, so drawing, hovering and clicking share one geometry.
// The ids are also the hover values and the cases in Release.
std::vector<StatsView::Button> StatsView::Buttons() const {
  const int y = top + kHeight - 46;
  return {{0, {left + kWidth - 47, top + 2, 45, 24}},
          {1, {left + 20, y, 70, 30}},
          {2, {left + 96, y, 70, 30}},
          {3, {left + kWidth - 250, y, 110, 30}},
          {4, {left + kWidth - 130, y, 110, 30}}};
}

// Also picks up a finished load. Hover values are ranges that DrawCharts tests again: buttons from
// 0, kinds from 100, days from 200, failed rows from 1000, and -1 for nothing. More than 800 day
// bars would run into the failed rows.
void StatsView::Hover(int x, int y) {
  (void)Poll();
  int now = -1;
  for (const Button& b : Buttons())
    if (b.r.Contains(x, y)) now = b.id;
  // The test on now in this and the following loops lets an earlier area win and stops at the
  // first match.
  for (size_t i = 0; now < 0 && i < kindRows.size(); ++i)
    if (kindRows[i].Contains(x, y)) now = 100 + static_cast<int>(i);
  for (size_t i = 0; now < 0 && i < dayBars.size(); ++i)
    if (dayBars[i].Contains(x, y)) now = 200 + static_cast<int>(i);
  for (size_t i = 0; now < 0 && i < failedRowRects.size(); ++i)
    if (failedRowRects[i].first.Contains(x, y)) now = 1000 + static_cast<int>(i);
  if (now != hover) MarkDirty();
  hover = now;
}

// Returns false only for the close button; a click that hits nothing still returns true and keeps
// the box open.
bool StatsView::Release(int x, int y) {
  for (const Button& b : Buttons()) {
    if (!b.r.Contains(x, y)) continue;
    MarkDirty();
    switch (b.id) {
      case 0: return false;
      case 1: SetSpan(7); break;
      case 2: SetSpan(30); break;
      case 3: CopyTable(); break;
      case 4: (void)SavePng(); break;
      default: break;
    }
    return true;
  }
  for (size_t i = 0; i < kindRows.size(); ++i) {
    if (!kindRows[i].Contains(x, y)) continue;
    // A kind lists its failed rows; a second click puts the list away.
    selectedKind = selectedKind == static_cast<int>(i) ? -1 : static_cast<int>(i);
    MarkDirty();
    return true;
  }
  // The status is set even without a platform; the guard only keeps Sys() from being used when
  // there is none.
  const auto open = [this](int32_t date) {
    const std::string folder = DayFolder(date);
    if (folder.empty() || !FolderExists(folder)) {
      status = "这一天没有文章文件夹";
    } else {
      status = "已打开 " + GbkToUtf8(folder);
      if (HasPlatform()) (void)Sys().OpenInShell(folder);
    }
    MarkDirty();
  };
  // Checked against both sizes because the bars stem from the last drawing, while history_ may
  // since have been replaced by a shorter span.
  for (size_t i = 0; i < dayBars.size() && i < history_.days.size(); ++i)
    if (dayBars[i].Contains(x, y)) {
      open(history_.days[i].date);
      return true;
    }
  // Each rectangle carries its index into failedRows, since the list on screen is filtered and
  // reversed. The index is checked in case a new load has replaced the rows.
  for (const auto& [rect, index] : failedRowRects)
    if (rect.Contains(x, y) && index < history_.failedRows.size()) {
      const LocalTime& w = history_.failedRows[index].when;
      // Builds the yyyymmdd form that DayFolder takes: 2024, 3 and 9 give 20240309.
      open(w.year * 10000 + w.month * 100 + w.day);
      return true;
    }
  return true;
}

// ---------------------------------------------------------------------------------
// [SECTION] charts
// ---------------------------------------------------------------------------------

void StatsView::DrawCharts(Painter& p, int ox, int oy) {
  // Inside this scope drawing uses box coordinates from 0, 0; the hit rectangles get ox and oy
  // added because the pointer arrives in window coordinates.
  PainterScope scope(p, ox, oy, ox + kWidth, oy + kChartsHeight);
  const std::string yahei = G("微软雅黑");
  p.SetBackgroundMode(BackgroundMode::Transparent);
  const UsageHistory& h = history_;
  const auto title = [&](int x, int y, const std::string& text) {
    p.SetFont(-14, 0, yahei);
    p.SetTextColor(kText);
    p.Text(x, y, G(text));
  };
  const auto legend = [&](int x, int y, int count) {
    p.SetFont(-12, 0, yahei);
    for (int l = 0; l < count; ++l) {
      int advance = 0;
      Swatch(p, x, y, kLayerColors[l], kLayerLabels[l], &advance);
      x += advance;
    }
  };
  const auto whole = [](double v) { return CountText(v); };

  // Today by hour.
  title(kHourX, kHourY - 26, "今天（按小时）");
  legend(kHourX + 130, kHourY - 24, 5);
  p.SetFont(-11, 0, yahei);
  StackedBars(
      p, kHourX + 30, kHourY, kHourW - 30, kHourH, 24, 5, kLayerColors,
      [&](int i, int l) {
        const HourFigures& f = h.hours[i];
        return static_cast<double>(l == 0 ? f.kept : l == 4 ? f.failed : f.setAside[l - 1]);
      },
      whole, [](int i) { return std::to_string(i); }, 3, ox, oy, nullptr);

  // Failures by kind over the span; a selected kind lists its rows.
  char head[64];
  std::snprintf(head, sizeof head, "失败类型（近 %d 天）", span);
  title(kKindX, kKindY - 6, head);
  // Starts at 1 so that the bar width below never divides by zero when no kind has failures.
  int most = 1;
  for (int k = 0; k < kFailureKinds; ++k) most = std::max(most, h.failures[k]);
  kindRows.assign(kFailureKinds, Rect{});
  p.SetFont(-12, 0, yahei);
  for (int k = 0; k < kFailureKinds; ++k) {
    const int y = kKindY + 20 + k * 19;
    if (selectedKind == k || hover == 100 + k) {
      p.SetFillColor(selectedKind == k ? kSelected : kGridLine);
      p.Bar(kKindX - 4, y - 1, kKindX + kKindW, y + 17);
    }
    p.SetTextColor(kText);
    p.Text(kKindX, y, G(FailureLabelUtf8(static_cast<FailureKind>(k))));
    const std::string n = std::to_string(h.failures[k]);
    p.Text(kKindX + 110 - p.TextWidth(n), y, n);
    // The largest count fills 450 - 130 = 320 pixels, so 3 out of 12 gives 80. A count too small
    // for one pixel gets no bar, but its number still shows.
    const int barW = (kKindW - 130) * h.failures[k] / most;
    p.SetFillColor(kLayerColors[4]);
    if (barW > 0) p.Bar(kKindX + 120, y + 4, kKindX + 120 + barW, y + 13);
    // 18 high with rows 19 apart, so neighbouring rows never overlap.
    kindRows[static_cast<size_t>(k)] = Rect{ox + kKindX - 4, oy + y - 1, kKindW + 4, 18};
  }
  failedRowRects.clear();
  const int listY = kKindY + 20 + kFailureKinds * 19 + 6;
  if (selectedKind >= 0) {
    // The latest rows of the kind, newest first; a click opens the day's folder.
    int shown = 0;
    // Counts down from the newest row; testing before the decrement keeps the unsigned index from
    // wrapping on an empty list.
    for (size_t i = h.failedRows.size(); i-- > 0 && shown < 5;) {
      const FailedRow& r = h.failedRows[i];
      if (static_cast<int>(r.kind) != selectedKind) continue;
      char line[80];
      std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d  引擎 %d  %s", r.when.year, r.when.month,
                    r.when.day, r.when.hour, r.when.minute, r.when.second, r.engine, FailureLabelUtf8(r.kind));
      const int y = listY + shown * 17;
      // Taken before the push below, so it equals the position Hover adds to 1000.
      const int index = static_cast<int>(failedRowRects.size());
      p.SetTextColor(hover == 1000 + index ? kLayerColors[0] : kGrey);
      p.Text(kKindX, y, G(line));
      failedRowRects.push_back({Rect{ox + kKindX, oy + y, kKindW, 16}, i});
      ++shown;
    }
    // The counts and the single rows are separate data, so a kind can have a count above and still
    // nothing to list.
    if (shown == 0) {
      p.SetTextColor(kGrey);
      p.Text(kKindX, listY, G("逐条记录始于本版本；更早的失败只按天计数"));
    }
  } else {
    p.SetTextColor(kGrey);
    p.Text(kKindX, listY, G("点击一种失败查看它的记录；点击某天的柱条打开当天文件夹"));
  }

  // Articles per day.
  const int n = static_cast<int>(h.days.size());
  // Chosen by the days actually loaded. For 30 days each slot is 930 / 30 = 31 pixels, so labels
  // stand 93 apart.
  const int every = n <= 7 ? 1 : n <= 31 ? 3 : 30;
  std::snprintf(head, sizeof head, "每日文章（近 %d 天）", span);
  title(kDayX, kDayY - 26, head);
  legend(kDayX + 170, kDayY - 24, 5);
  p.SetFont(-11, 0, yahei);
  StackedBars(
      p, kDayX + 30, kDayY, kDayW - 30, kDayH, n, 5, kLayerColors,
      [&](int i, int l) {
        const DayFigures& d = h.days[static_cast<size_t>(i)];
        return static_cast<double>(l == 0 ? d.kept : l == 4 ? d.failed : d.setAside[l - 1]);
      },
      whole, [&](int i) { return DayLabel(h.days[static_cast<size_t>(i)].date); }, every, ox, oy, &dayBars);
  // The hovered index may come from a longer span drawn before, hence the check. The rectangle is
  // in window coordinates, so ox and oy are taken off again.
  if (hover >= 200 && hover - 200 < static_cast<int>(dayBars.size())) {
    const Rect& r = dayBars[static_cast<size_t>(hover - 200)];
    p.SetColor(kAxis);
    p.Rectangle(r.x - ox - 1, r.y - oy, r.x - ox + r.w + 1, r.y - oy + r.h);
  }

  // Tokens and cost per day (cost by model when there is more than one).
  int64_t tokens = 0;
  double cost = 0;
  bool estimated = false;
  for (const DayFigures& d : h.days) {
    tokens += d.tokens;
    cost += d.cost;
    // A single estimated day marks the whole total as estimated.
    estimated = estimated || d.costEstimated;
  }
  title(kTokX, kTokY - 26, "每日 tokens（合计 " + CountText(static_cast<double>(tokens)) + "）");
  p.SetFont(-11, 0, yahei);
  StackedBars(
      p, kTokX + 40, kTokY, kTokW - 40, kTokH, n, 1, &kTokenColor,
      [&](int i, int) { return static_cast<double>(h.days[static_cast<size_t>(i)].tokens); }, whole,
      [&](int i) { return DayLabel(h.days[static_cast<size_t>(i)].date); },
      n <= 7    ? 1
      : n <= 31 ? 7
                : 60,
      ox, oy, nullptr);
  char costHead[96];
  std::snprintf(costHead, sizeof costHead, "每日费用（合计 %s%s）", MoneyText(cost).c_str(),
                estimated ? "，含估算" : "");
  title(kCostX, kCostY - 26, costHead);
  // The sixth layer is a model of its own when there are exactly six, and the sum of the remainder
  // when there are more.
  const int models = static_cast<int>(std::min<size_t>(h.models.size(), 6));
  if (models > 1) {
    // The dearest five by name, the rest together.
    p.SetFont(-12, 0, yahei);
    int x = kCostX + 200;
    for (int m = 0; m < models; ++m) {
      int advance = 0;
      const std::string& name = h.models[static_cast<size_t>(m)];
      Swatch(p, x, kCostY - 24, kModelColors[m],
             m == 5 && h.models.size() > 6 ? "其他"
             : name.empty()                ? "未知模型"
                                           : name.substr(0, 16),
             &advance);
      x += advance;
    }
  }
  p.SetFont(-11, 0, yahei);
  StackedBars(
      p, kCostX + 40, kCostY, kCostW - 40, kCostH, n, std::max(models, 1), kModelColors,
      [&](int i, int l) {
        const DayFigures& d = h.days[static_cast<size_t>(i)];
        // Without a split by model the day's own total is drawn, which also works when the model
        // list is empty.
        if (models <= 1) return d.cost;
        // Needs a modelCost entry for each model on each day, as the index is not checked. With
        // eight models, layers 0 to 4 map directly and layer 5 adds up entries 5 to 7.
        if (l < 5 || h.models.size() <= 6) return d.modelCost[static_cast<size_t>(l)];
        double rest = 0;
        for (size_t m = 5; m < d.modelCost.size(); ++m) rest += d.modelCost[m];
        return rest;
      },
      MoneyText, [&](int i) { return DayLabel(h.days[static_cast<size_t>(i)].date); },
      n <= 7    ? 1
      : n <= 31 ? 7
                : 60,
      ox, oy, nullptr);
}

// ---------------------------------------------------------------------------------
// [SECTION] drawing
// ---------------------------------------------------------------------------------

void StatsView::Draw(Painter& p) {
  const int theme = CurrentTheme();
  // The close images depend only on the theme, so they are loaded when it changes and not on each
  // drawing.
  if (theme != imageTheme_) {
    imageTheme_ = theme;
    close_[0] = LoadResourceImage(std::string(ThemePrefix(theme)) + "NEWBOX_NO_0");
    close_[1] = LoadResourceImage(std::string(ThemePrefix(theme)) + "NEWBOX_NO_1");
  }
  const std::string yahei = G("微软雅黑");
  p.SetFillColor(kFill);
  p.Bar(left, top, left + kWidth, top + kHeight);
  p.SetFillColor(kStrip);
  p.Bar(left, top, left + kWidth, top + 26);
  p.SetColor(kBorder);
  p.Rectangle(left, top, left + kWidth, top + kHeight);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  p.SetFont(-13, 0, yahei);
  p.SetTextColor(ThemeColor(kThemeText));
  p.Text(left + 8, top + 5, G("统计"));

  if (loaded_) {
    // Starts below the 26-pixel title strip; this offset is what ends up in the hit rectangles.
    DrawCharts(p, left, top + 30);
  } else {
    p.SetFont(-14, 0, yahei);
    p.SetTextColor(kGrey);
    p.Text(left + 20, top + 60, G("正在读取…"));
  }
  if (!status.empty()) {
    p.SetFont(-12, 0, yahei);
    p.SetTextColor(kText);
    // Keeps a long status, such as a full path, between the span buttons, which end at left + 166,
    // and the copy button at left + kWidth - 250. The text position below is relative to this
    // scope.
    PainterScope clip(p, left + 180, top + kHeight - 46, left + kWidth - 260, top + kHeight - 10);
    p.Text(0, 8, G(status));
  }
  for (const Button& b : Buttons()) {
    if (b.id == 0) {
      p.BlitAlpha(b.r.x, b.r.y, close_[hover == 0 ? 1 : 0]);
      continue;
    }
    const bool on = (b.id == 1 && span == 7) || (b.id == 2 && span == 30);
    // The active span keeps its selected colour even under the pointer.
    p.SetFillColor(on ? kSelected : hover == b.id ? kButtonHover : kButton);
    p.Bar(b.r.x, b.r.y, b.r.x + b.r.w, b.r.y + b.r.h);
    p.SetColor(kBorder);
    p.Rectangle(b.r.x, b.r.y, b.r.x + b.r.w, b.r.y + b.r.h);
    p.SetFont(-14, 0, yahei);
    p.SetTextColor(kText);
    const char* label = b.id == 1 ? "7 天" : b.id == 2 ? "30 天" : b.id == 3 ? "复制表格" : "保存图片";
    const std::string text = G(label);
    p.Text(b.r.x + (b.r.w - p.TextWidth(text)) / 2, b.r.y + 6, text);
  }
}

}  // namespace kv
