// [SECTION] opening and cells
// [SECTION] keys and pointer
// [SECTION] drawing
#include "ui/boxes/price_box.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ai/usage_meter.h"
#include "ai/writing_state.h"
#include "gfx/resources.h"
#include "gfx/theme.h"
#include "gfx/theme_colors.h"
#include "platform/encoding.h"
#include "platform/frame_damage.h"

namespace kv {
namespace {

std::string G(std::string_view utf8) { return Utf8ToGbk(utf8); }

// Offsets from the box's top left corner, shared by drawing and hit testing. The header takes the
// first kRowH strip, so the 14 visible rows end at 64 + 15 * 24 = 424 and the budget line starts
// at 438.
constexpr int kTableX = 20, kTableY = 64, kRowH = 24, kModelW = 172, kNumberW = 70;
constexpr int kBudgetY = kTableY + (PriceBox::kVisibleRows + 1) * kRowH + 14;
constexpr uint32_t kFill = 0xFFF7F9FB, kBorder = 0xFFB8C4CE, kStrip = 0xFFEAEFF3, kGridLine = 0xFFD8DEE4,
                   kFocusBorder = 0xFF3C8CE7, kButton = 0xFFDCE4EB, kButtonHover = 0xFFC4D4E4, kText = 0xFF1E1E1E,
                   kGrey = 0xFF707070, kWarn = 0xFFB06000;
// UTF-8, in the order of the cell columns. Collect quotes these heads in its messages and Draw
// converts them to GBK.
constexpr const char* kHeads[PriceBox::kColumns] = {"模型",     "输入",     "缓存输入", "输出",
                                                    "分档起点", "分档输入", "分档缓存", "分档输出"};

// Right and bottom edges are excluded, so a point on the border between two cells belongs to just
// one of them.
bool Inside(int x, int y, int l, int t, int w, int h) { return x >= l && x < l + w && y >= t && y < t + h; }
int ColumnX(int c) { return kTableX + (c == 0 ? 0 : kModelW + (c - 1) * kNumberW); }
int ColumnW(int c) { return c == 0 ? kModelW : kNumberW; }

// Four decimals, then trailing zeros and a bare point are cut: 2.5 gives "2.5000" and then "2.5",
// while 100 gives "100." and then "100". The point stops the zero loop before it reaches the whole
// part. Digits past the fourth decimal are rounded away.
std::string Figure(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------
// [SECTION] opening and cells
// ---------------------------------------------------------------------------------

void PriceBox::Fill(const PriceTable& t) {
  // A price of zero shows as "0", but without a positive tier start all four tier cells stay
  // blank. Fill replaces the budget and resets focus and scroll, but leaves status to its callers.
  cells.clear();
  for (const ModelPrice& p : t.rows) {
    cells.push_back({p.model, Figure(p.input), Figure(p.cachedInput), Figure(p.output),
                     p.tierAbove > 0 ? std::to_string(p.tierAbove) : std::string(),
                     p.tierAbove > 0 ? Figure(p.tierInput) : std::string(),
                     p.tierAbove > 0 ? Figure(p.tierCachedInput) : std::string(),
                     p.tierAbove > 0 ? Figure(p.tierOutput) : std::string()});
  }
  budget = t.dailyBudgetYuan > 0 ? Figure(t.dailyBudgetYuan) : std::string();
  takenOn = t.takenOn;
  KeepOneEmptyRow();
  focusRow = focusColumn = firstRow = 0;
}

// A row counts as empty by its model name alone. Surplus rows at the end are dropped first, then a
// blank one is added if the last row has a name. A table already at kMaxPriceRows gets no blank
// row.
void PriceBox::KeepOneEmptyRow() {
  while (cells.size() > 1 && cells.back()[0].empty() && cells[cells.size() - 2][0].empty()) cells.pop_back();
  if ((cells.empty() || !cells.back()[0].empty()) && cells.size() < kMaxPriceRows) cells.emplace_back();
}

void PriceBox::Open(int windowWidth, int windowHeight) {
  std::string problem;
  Fill(LoadPriceTable(workDir ? workDir() : std::string(), &problem));
  status = problem;
  hover = -1;
  // Must come before MarkDirty, which takes its rectangle from left and top.
  Layout(windowWidth, windowHeight);
  MarkDirty();
}

// Centres the box, but never at a negative position: a window 1000 wide gives left 120, while one
// 700 wide would give -30 and gets 0, so the overflow is cut on the right.
void PriceBox::Layout(int windowWidth, int windowHeight) {
  left = std::max(0, (windowWidth - kWidth) / 2);
  top = std::max(0, (windowHeight - kHeight) / 2);
}

void PriceBox::RestoreDefaults() {
  // Fill overwrites the budget with the one from the default table, so the user's entry is set
  // aside and put back. Only the cells change here; the file and the running prices wait for Save.
  const std::string keepBudget = budget;
  Fill(DefaultPriceTable());
  budget = keepBudget;
  status = "已恢复默认价格（尚未保存）";
  MarkDirty();
}

// Stops at the first bad entry, puts the reason in status and moves the focus there. The table is
// built locally and moved to *out only at the end, so a failed check leaves the caller's table
// untouched.
bool PriceBox::Collect(PriceTable* out) {
  PriceTable t;
  t.takenOn = takenOn;
  if (!budget.empty() && !ParsePrice(budget, kMaxDailyBudgetYuan, &t.dailyBudgetYuan)) {
    status = "每日预算须为 0 到 1000000 之间的数字";
    focusRow = -1;
    return false;
  }
  for (size_t r = 0; r < cells.size(); ++r) {
    const auto& c = cells[r];
    // Skipped rows still count in the messages, which use r + 1, the row's place in the grid.
    if (c[0].empty()) continue;
    ModelPrice p;
    p.model = c[0];
    bool nameOk = p.model.size() <= kMaxModelName;
    // Printable ASCII without space or '='. Key filters typed characters the same way, but names
    // that came in through Fill have not passed that filter.
    for (char ch : p.model) nameOk = nameOk && ch > ' ' && ch <= '~' && ch != '=';
    if (!nameOk) {
      status = "第 " + std::to_string(r + 1) + " 行：模型名只能用英文字母、数字和符号，不含空格";
      focusRow = static_cast<int>(r);
      focusColumn = 0;
      return false;
    }
    // Indexed by col - 1. The null entry stands for column 4, the tier start, which is an integer
    // and is parsed on its own below.
    double* fields[] = {&p.input, &p.cachedInput, &p.output, nullptr, &p.tierInput, &p.tierCachedInput, &p.tierOutput};
    for (int col = 1; col < kColumns; ++col) {
      const std::string& text = c[static_cast<size_t>(col)];
      bool ok = true;
      if (col == 4) {
        double v = 0;
        // The tier start must be a whole number up to 1e9: "128000" passes, "128000.5" does not.
        // An empty cell gives 0, which Fill shows as no tier.
        ok = text.empty() || (ParsePrice(text, 1e9, &v) && v == std::floor(v));
        p.tierAbove = static_cast<int64_t>(v);
      } else if (!text.empty()) {
        // An empty price cell is accepted and leaves the field at its initial value in ModelPrice.
        ok = ParsePrice(text, kMaxPrice, fields[col - 1]);
      }
      if (!ok) {
        status = "第 " + std::to_string(r + 1) + " 行“" + std::string(kHeads[col]) + "”须为数字（元/百万 tokens）";
        focusRow = static_cast<int>(r);
        focusColumn = col;
        return false;
      }
    }
    // Names are compared exactly, including case, against the rows accepted so far, so the later
    // of two equal rows gets the focus.
    for (const ModelPrice& q : t.rows)
      if (q.model == p.model) {
        status = "模型 " + p.model + " 出现了两次";
        focusRow = static_cast<int>(r);
        focusColumn = 0;
        return false;
      }
    t.rows.push_back(std::move(p));
  }
  *out = std::move(t);
  return true;
}

// Reached by Enter and by the save button. The box stays open either way, and status tells the
// outcome.
bool PriceBox::Save() {
  MarkDirty();
  PriceTable t;
  if (!Collect(&t)) return false;
  if (!SavePriceTable(workDir ? workDir() : std::string(), t)) {
    status = "无法写入 prices.cfg，价格未保存";
    return false;
  }
  // Only after the file was written, so a failed write leaves the prices in use as they were.
  SetPrices(Writing().usage, t);
  status = "已保存，之后的请求按新价格计费";
  return true;
}

// One pixel is added on the right and bottom because the border is drawn at left + kWidth and top
// + kHeight.
void PriceBox::MarkDirty() const { Damage().MarkDirty(left, top, left + kWidth + 1, top + kHeight + 1); }

std::string& PriceBox::Focused() {
  // Any row outside the table falls back to the budget, so the reference is valid even with
  // focusRow at -1. The column is not checked; callers must keep it within 0 to kColumns - 1.
  if (focusRow < 0 || focusRow >= static_cast<int>(cells.size())) return budget;
  return cells[static_cast<size_t>(focusRow)][static_cast<size_t>(focusColumn)];
}

// ---------------------------------------------------------------------------------
// [SECTION] keys and pointer
// ---------------------------------------------------------------------------------

bool PriceBox::Key(int code) {
  MarkDirty();
  // This may refer into cells. KeepOneEmptyRow can add or remove rows and so invalidate it, which
  // is why text is not touched after that call.
  std::string& text = Focused();
  const bool model = focusRow >= 0 && focusColumn == 0;
  if (code > 32 && code < 127) {
    const char c = static_cast<char>(code);
    // Number cells and the budget take up to 12 digits and points, so signs and exponents can't be
    // typed. Where the points stand is left to ParsePrice in Collect.
    const bool fits =
        model ? text.size() < kMaxModelName && c != '=' : text.size() < 12 && ((c >= '0' && c <= '9') || c == '.');
    if (fits) text.push_back(c);
    // The first character typed into the blank last row turns it into a model row, and a new blank
    // one appears below it.
    KeepOneEmptyRow();
    return true;
  }
  switch (code) {
    case 8:
      if (!text.empty()) text.pop_back();
      break;
    case 9:
      // Tab: the next cell, row by row, then the budget, then the first cell again.
      if (focusRow < 0) {
        focusRow = 0;
        focusColumn = 0;
      } else if (++focusColumn >= kColumns) {
        focusColumn = 0;
        if (++focusRow >= static_cast<int>(cells.size())) focusRow = -1;
      }
      // Scrolls just far enough to show the focused row: with firstRow 0 and focusRow 20 the lower
      // bound is 7, which makes row 20 the last of the 14 visible. Moving back to row 0 pulls
      // firstRow to 0.
      if (focusRow >= 0) firstRow = std::clamp(firstRow, focusRow - kVisibleRows + 1, focusRow);
      break;
    case 13: (void)Save(); break;
    // Closes without saving; unsaved edits are lost, since Open fills the cells again from the
    // stored table.
    case 27: return false;
    default: break;
  }
  return true;
}

// Computed from left and top at each call, so drawing, hover and release agree after a new Layout.
std::vector<PriceBox::Button> PriceBox::Buttons() const {
  return {{0, left + kWidth - 47, top + 2, 45, 24},
          {1, left + kWidth - 130, top + kHeight - 48, 100, 32},
          {2, left + kWidth - 250, top + kHeight - 48, 100, 32}};
}

bool PriceBox::CellAt(int x, int y, int* row, int* column) const {
  // The same rectangle as the budget field in Draw; the two must change together.
  if (Inside(x, y, left + kTableX + 150, top + kBudgetY, 120, 22)) {
    *row = -1;
    *column = 0;
    return true;
  }
  // Only rows on screen can be hit, and r + 1 steps over the header. With firstRow 3, a point 200
  // right and 120 down from the corner lies in the second visible row, so it gives row 4, column
  // 1.
  for (int r = 0; r < kVisibleRows && firstRow + r < static_cast<int>(cells.size()); ++r)
    for (int c = 0; c < kColumns; ++c)
      if (Inside(x, y, left + ColumnX(c), top + kTableY + (r + 1) * kRowH, ColumnW(c), kRowH)) {
        *row = firstRow + r;
        *column = c;
        return true;
      }
  return false;
}

void PriceBox::Hover(int x, int y) {
  int now = -1;
  for (const Button& b : Buttons())
    if (Inside(x, y, b.x, b.y, b.w, b.h)) now = b.id;
  // Repaints only when the pointer enters or leaves a button, not on each move.
  if (now != hover) MarkDirty();
  hover = now;
}

// A release off the buttons moves the focus if it hits a cell. One that hits nothing changes
// nothing and keeps the box open.
bool PriceBox::Release(int x, int y) {
  for (const Button& b : Buttons()) {
    if (!Inside(x, y, b.x, b.y, b.w, b.h)) continue;
    MarkDirty();
    if (b.id == 0) return false;
    if (b.id == 1) (void)Save();
    if (b.id == 2) RestoreDefaults();
    return true;
  }
  int row = 0, column = 0;
  if (CellAt(x, y, &row, &column)) {
    focusRow = row;
    focusColumn = column;
    MarkDirty();
  }
  return true;
}

void PriceBox::Wheel(int delta) {
  // The highest first row that still fills the view: 20 rows give 6, and 14 or fewer give 0, which
  // disables scrolling. Each call moves three rows whatever the size of delta.
  const int most = std::max(0, static_cast<int>(cells.size()) - kVisibleRows);
  firstRow = std::clamp(firstRow + (delta > 0 ? -3 : 3), 0, most);
  MarkDirty();
}

// ---------------------------------------------------------------------------------
// [SECTION] drawing
// ---------------------------------------------------------------------------------

void PriceBox::Draw(Painter& p) {
  const int theme = CurrentTheme();
  // Images are loaded on the first draw and again only when the theme has changed.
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
  p.Text(left + 8, top + 5, G("价格"));
  p.SetFont(-12, 0, yahei);
  p.SetTextColor(kGrey);
  p.Text(left + kTableX, top + 36,
         G("单位：元 / 百万 tokens。分档：提示超过“分档起点”个 tokens 时按分档价格计。模型 * 为其他模型的价格。"));

  // The table: a header row, then the rows with a grid.
  const bool caretOn = blinkPhase && blinkPhase() == 1;
  p.SetFont(-13, 0, yahei);
  p.SetTextColor(kText);
  for (int c = 0; c < kColumns; ++c) p.Text(left + ColumnX(c) + 4, top + kTableY + 4, G(kHeads[c]));
  p.SetFont(15, 0, "Consolas");
  for (int r = 0; r < kVisibleRows && firstRow + r < static_cast<int>(cells.size()); ++r) {
    const int row = firstRow + r;
    const int y = top + kTableY + (r + 1) * kRowH;
    for (int c = 0; c < kColumns; ++c) {
      const int x = left + ColumnX(c);
      const bool focused = row == focusRow && c == focusColumn;
      p.SetFillColor(0xFFFFFFFF);
      p.Bar(x, y, x + ColumnW(c) - 1, y + kRowH - 1);
      p.SetColor(focused ? kFocusBorder : kGridLine);
      p.Rectangle(x, y, x + ColumnW(c) - 1, y + kRowH - 1);
      const std::string& text = cells[static_cast<size_t>(row)][static_cast<size_t>(c)];
      p.SetTextColor(text.empty() && c == 0 ? kGrey : kText);
      // The "+" is only drawn, never stored, and marks the blank row where a new model can be
      // typed.
      const std::string shown = text.empty() && c == 0 && row + 1 == static_cast<int>(cells.size()) ? "+" : text;
      p.Text(x + 4, y + 4, shown);
      if (focused) {
        // Measured from the stored text rather than from shown, so the caret in the blank row
        // stands at the cell's start and not behind the "+".
        const int cx = x + 4 + p.TextWidth(text);
        // Reported in both blink phases, so the caret's area is known while the caret is hidden
        // too.
        Damage().MarkBlinking(cx, y + 3, cx + 2, y + 20);
        if (caretOn) {
          p.SetColor(kText);
          p.Line(cx, y + 4, cx, y + 19);
        }
      }
    }
  }
  if (static_cast<int>(cells.size()) > kVisibleRows) {
    p.SetFont(-12, 0, yahei);
    p.SetTextColor(kGrey);
    // Counts the rows beyond the 14 that fit, including the blank one, and does not change with
    // scrolling: 20 rows show 6.
    p.Text(left + kTableX, top + kTableY + (kVisibleRows + 1) * kRowH + 1,
           G("滚轮查看其余 " + std::to_string(cells.size() - kVisibleRows) + " 行"));
  }

  // The daily budget in yuan.
  p.SetFont(-14, 0, yahei);
  p.SetTextColor(kText);
  p.Text(left + kTableX, top + kBudgetY + 2, G("每日预算 ￥"));
  {
    const int x = left + kTableX + 150, y = top + kBudgetY;
    p.SetFillColor(0xFFFFFFFF);
    p.Bar(x, y, x + 120, y + 22);
    p.SetColor(focusRow < 0 ? kFocusBorder : kGridLine);
    p.Rectangle(x, y, x + 120, y + 22);
    p.SetFont(15, 0, "Consolas");
    p.SetTextColor(kText);
    p.Text(x + 4, y + 3, budget);
    if (focusRow < 0) {
      const int cx = x + 4 + p.TextWidth(budget);
      Damage().MarkBlinking(cx, y + 3, cx + 2, y + 20);
      if (caretOn) {
        p.SetColor(kText);
        p.Line(cx, y + 3, cx, y + 18);
      }
    }
    p.SetFont(-12, 0, yahei);
    p.SetTextColor(kGrey);
    p.Text(x + 132, y + 4, G("今日费用达到此数时停止批量创作，次日自动继续；留空为不限"));
  }
  p.SetFont(-12, 0, yahei);
  p.SetTextColor(kWarn);
  p.Text(left + kTableX, top + kBudgetY + 34,
         G("默认价格取自各服务公布的价目（" + takenOn + "），不会联网更新，请以服务商当前价目为准自行核对修改。"));
  if (!status.empty()) {
    p.SetFont(-13, 0, yahei);
    p.SetTextColor(kText);
    // The messages are kept in UTF-8 and converted only here. The line runs beside the lower
    // buttons, which are drawn after it and so cover a long message.
    p.Text(left + kTableX, top + kHeight - 40, G(status));
  }
  for (const Button& b : Buttons()) {
    if (b.id == 0) {
      p.BlitAlpha(b.x, b.y, close_[hover == 0 ? 1 : 0]);
      continue;
    }
    p.SetFillColor(hover == b.id ? kButtonHover : kButton);
    p.Bar(b.x, b.y, b.x + b.w, b.y + b.h);
    p.SetColor(kBorder);
    p.Rectangle(b.x, b.y, b.x + b.w, b.y + b.h);
    p.SetFont(-14, 0, yahei);
    p.SetTextColor(kText);
    const std::string text = G(b.id == 1 ? "保存" : "恢复默认");
    // TextWidth measures with the current font, so SetFont has to come before this centring.
    p.Text(b.x + (b.w - p.TextWidth(text)) / 2, b.y + 7, text);
  }
}

}  // namespace kv
