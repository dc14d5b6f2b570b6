/*
 * Keeps the day's token and cost counters in memory and one CSV row per request on disk, and reads
 * those rows back. AppendUsageRow prices a row, adds its cost to the counters and writes it with
 * LedgerLine; ParseLedgerLine reverses that for LedgerTotalsOn. The day's tokens are not added
 * there: AddTodayTokens is a call of its own. todayMutex guards the counters, ledgerMutex the
 * folder, the prices and the appending; where both are held, ledgerMutex is taken first.
 */
#include "ai/usage_meter.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kv {
int64_t TodayTokens(UsageMeter& m, int32_t today) {
  std::lock_guard<std::mutex> lock(m.todayMutex);
  // Reading does not roll the day over; the old count stays stored until AddTodayTokens sees a
  // later day.
  return m.day == today ? m.tokens : 0;
}

bool TodayTokensEstimated(UsageMeter& m, int32_t today) {
  std::lock_guard<std::mutex> lock(m.todayMutex);
  return m.day == today && m.estimated;
}

void AddTodayTokens(UsageMeter& m, int32_t day, int64_t tokens, bool estimated) {
  std::lock_guard<std::mutex> lock(m.todayMutex);
  if (day != m.day) {
    // A request of an earlier day finishing after midnight does not count for the
    // new day; the first one of a later day starts its count.
    if (day < m.day) return;
    // Day, count and flag change together under the lock, so no reader sees the new day with the
    // old count.
    m.day = day;
    m.tokens = 0;
    m.estimated = false;
  }
  if (tokens > 0) m.tokens += tokens;
  // Sticky for the rest of the day: one estimated request marks the whole total, even if it added
  // no tokens.
  m.estimated = m.estimated || estimated;
}

int64_t EstimateTokens(std::string_view utf8) {
  int64_t ascii = 0, other = 0;
  for (unsigned char c : utf8) {
    if (c < 0x80)
      ++ascii;
    else if ((c & 0xC0) != 0x80)
      ++other;  // a lead byte: one character
  }
  // ASCII is rounded up to whole tokens and UTF-8 continuation bytes were skipped above. "abc"
  // plus two CJK characters gives 2 + (3 + 3) / 4 = 3; an empty text gives 0.
  return other + (ascii + 3) / 4;
}

void SetUsageFolder(UsageMeter& m, const std::string& folderGbk) {
  std::lock_guard<std::mutex> lock(m.ledgerMutex);
  m.folder = folderGbk;
  // A new folder gets its own warning if writing to it fails.
  m.ledgerWarned = false;
}

std::string LedgerPath(const std::string& folderGbk, const LocalTime& when) {
  char name[32];
  std::snprintf(name, sizeof name, "/%04d-%02d.csv", when.year, when.month);
  return folderGbk + name;
}

std::string LedgerHeader() {
  return "time,engine,key,prompt_tokens,completion_tokens,source,outcome,model,cached_tokens,cost_yuan\n";
}

namespace {
// The model as the ledger keeps it: printable ASCII without commas, at most 64.
std::string LedgerModel(const std::string& model) {
  std::string m = model.substr(0, kMaxModelName);
  // The two comparisons catch bytes from 0x80 up whether char is signed or not. A comma or line
  // feed left in would shift the cells or split the row for ParseLedgerLine.
  for (char& c : m)
    if (c <= ' ' || c > '~' || c == ',') c = '_';
  return m.empty() ? "-" : m;
}

// Accepts plain digits only, with no sign or blanks, and leaves *out alone on failure. The length
// limit is what prevents overflow: callers pass at most 10 digits, which fits easily in int64_t.
bool Digits(std::string_view cell, size_t maxLen, int64_t* out) {
  if (cell.empty() || cell.size() > maxLen) return false;
  int64_t v = 0;
  for (char c : cell) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}
}  // namespace

std::string LedgerLine(const UsageRow& r) {
  // The precisions in the format cap the fingerprint at 16 and the outcome at 32 characters. The
  // string from LedgerModel is a temporary that lives until the snprintf call ends, so its c_str()
  // may be used only inside it.
  char line[320];
  // The fingerprint and the outcome are the program's own ASCII; kept short anyway.
  std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d,%d,%.16s,%lld,%lld,%s,%.32s,%s,%lld,%.6f\n",
                r.when.year, r.when.month, r.when.day, r.when.hour, r.when.minute, r.when.second, r.engine,
                r.keyFingerprint.empty() ? "-" : r.keyFingerprint.c_str(), static_cast<long long>(r.promptTokens),
                static_cast<long long>(r.completionTokens),
                r.estimated  ? "estimated"
                : r.reported ? "reported"
                             : "none",
                r.outcome.c_str(), LedgerModel(r.model).c_str(), static_cast<long long>(r.cachedTokens),
                r.costYuan > 0 ? r.costYuan : 0.0);
  return line;
}

bool ParseLedgerLine(std::string_view line, LedgerRecord* out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // time,engine,key,prompt,completion,source,outcome[,model,cached,cost]
  std::string_view cells[10];
  size_t count = 0, at = 0;
  // Splits into at most ten cells; anything after a tenth comma is ignored. An empty cell still
  // counts, so "a,,b" gives three.
  while (count < 10) {
    size_t comma = line.find(',', at);
    const bool last = comma == std::string_view::npos;
    if (last) comma = line.size();
    cells[count++] = line.substr(at, comma - at);
    if (last) break;
    at = comma + 1;
  }
  // Seven cells is the older layout, ten the present one. Eight or nine means the row was damaged.
  if (count != 7 && count != 10) return false;
  const std::string_view t = cells[0];
  int64_t y, mo, d, h, mi, se;
  // The cells sit at fixed offsets in "YYYY-MM-DD HH:MM:SS", 19 characters. The header fails here
  // too, its first cell being "time". A second of 60 is let through for leap seconds.
  if (t.size() != 19 || !Digits(t.substr(0, 4), 4, &y) || !Digits(t.substr(5, 2), 2, &mo) ||
      !Digits(t.substr(8, 2), 2, &d) || !Digits(t.substr(11, 2), 2, &h) || !Digits(t.substr(14, 2), 2, &mi) ||
      !Digits(t.substr(17, 2), 2, &se) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
    return false;
  // Filled in a local record, so *out changes only when the row is accepted.
  LedgerRecord r;
  r.when.year = static_cast<int>(y);
  r.when.month = static_cast<int>(mo);
  r.when.day = static_cast<int>(d);
  r.when.hour = static_cast<int>(h);
  r.when.minute = static_cast<int>(mi);
  r.when.second = static_cast<int>(se);
  int64_t engine = 0;
  if (!Digits(cells[1], 2, &engine)) return false;
  r.engine = static_cast<int>(engine);
  if (!Digits(cells[3], 10, &r.promptTokens) || !Digits(cells[4], 10, &r.completionTokens)) return false;
  r.estimated = cells[5] == "estimated";
  r.outcome = std::string(cells[6].substr(0, 32));
  if (count == 10) {
    if (cells[7] != "-") r.model = std::string(cells[7].substr(0, kMaxModelName));
    // The optional columns are forgiving: an unreadable cache count becomes 0, and an unreadable
    // cost leaves hasCost false so that RecordCost prices the row. A bad token count above rejects
    // the whole row instead.
    if (!Digits(cells[8], 10, &r.cachedTokens)) r.cachedTokens = 0;
    double cost = 0;
    if (ParsePrice(cells[9], 1e6, &cost)) {
      r.hasCost = true;
      r.costYuan = cost;
    }
  }
  *out = std::move(r);
  return true;
}

double RecordCost(const LedgerRecord& r, const PriceTable& prices, bool* estimated) {
  if (estimated) *estimated = r.estimated || !r.hasCost;
  if (r.hasCost) return r.costYuan;
  const ModelPrice* p = FindPrice(prices, r.model);
  // A model for which FindPrice returns nothing costs 0.
  return p ? CostYuan(*p, r.promptTokens, r.cachedTokens, r.completionTokens) : 0;
}

LedgerDayTotals LedgerTotalsOn(const std::string& folderGbk, const LocalTime& day, const PriceTable& prices) {
  LedgerDayTotals totals;
  std::vector<uint8_t> bytes;
  // A month of rows is a few megabytes at most; a file beyond the bound is left unread.
  if (ReadSettingsFile(LedgerPath(folderGbk, day), 64u << 20, &bytes) != SettingsFileRead::kOk) return totals;
  char prefix[16];
  // Ends in the blank after the date, 11 characters as in "2025-03-07 ", so rows of other days are
  // passed over without being parsed.
  std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02d ", day.year, day.month, day.day);
  size_t pos = 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) break;  // a row cut short by a crash counts nothing
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.substr(0, 11) != prefix) continue;
    LedgerRecord r;
    if (!ParseLedgerLine(line, &r)) continue;
    totals.tokens += r.promptTokens + r.completionTokens;
    bool costEstimated = false;
    totals.cost += RecordCost(r, prices, &costEstimated);
    totals.estimated = totals.estimated || r.estimated;
  }
  return totals;
}

int64_t LedgerTokensOn(const std::string& folderGbk, const LocalTime& day, bool* estimated) {
  // An empty price table will do, as the cost is thrown away.
  const LedgerDayTotals t = LedgerTotalsOn(folderGbk, day, PriceTable());
  if (estimated) *estimated = t.estimated;
  return t.tokens;
}

double TodayCost(UsageMeter& m, int32_t today) {
  std::lock_guard<std::mutex> lock(m.todayMutex);
  return m.costDay == today ? m.cost : 0;
}

void AddTodayCost(UsageMeter& m, int32_t day, double yuan) {
  std::lock_guard<std::mutex> lock(m.todayMutex);
  // The same day rule as AddTodayTokens, but with its own day field: cost and tokens arrive in
  // separate calls, and each must reset only its own count.
  if (day != m.costDay) {
    if (day < m.costDay) return;  // an earlier day's row finishing late
    m.costDay = day;
    m.cost = 0;
  }
  if (yuan > 0) m.cost += yuan;
}

void SetPrices(UsageMeter& m, const PriceTable& prices) {
  std::lock_guard<std::mutex> lock(m.ledgerMutex);
  m.prices = prices;
}

PriceTable CurrentPrices(UsageMeter& m) {
  std::lock_guard<std::mutex> lock(m.ledgerMutex);
  // Returned as a copy, so the caller can use it without the lock while SetPrices replaces the
  // table.
  return m.prices;
}

double DailyMoneyBudget(UsageMeter& m) {
  std::lock_guard<std::mutex> lock(m.ledgerMutex);
  return m.prices.dailyBudgetYuan;
}

bool AppendUsageRow(UsageMeter& m, const UsageRow& given) {
  UsageRow row = given;
  // Held until the row is written, so the price table cannot change under the pointer from
  // FindPrice and rows from different threads are appended one at a time.
  std::unique_lock<std::mutex> lock(m.ledgerMutex);
  // Only a negative cost means unpriced; 0 is a real cost and is kept.
  if (row.costYuan < 0) {
    // The service's own figures priced by the model's row (the "*" row when it has
    // none); estimated tokens give an estimated cost, marked so by the source column.
    const ModelPrice* p = FindPrice(m.prices, row.model);
    row.costYuan = p ? CostYuan(*p, row.promptTokens, row.cachedTokens, row.completionTokens) : 0;
  }
  {
    // This scope must end before AddTodayCost, which locks todayMutex itself; a std::mutex cannot
    // be locked twice by one thread.
    std::lock_guard<std::mutex> today(m.todayMutex);
    m.costSinceStart += row.costYuan;
    m.tokensSinceStart += row.promptTokens + row.completionTokens;
  }
  AddTodayCost(m, DateNumber(row.when), row.costYuan);
  // The counters are already updated by now, so a request counts in memory even when there is no
  // ledger or the write fails.
  if (m.folder.empty()) return false;
  (void)MakeFolder(m.folder);
  const bool ok = AppendRecordLine(LedgerPath(m.folder, row.when), LedgerHeader(), LedgerLine(row));
  if (!ok && !m.ledgerWarned) {
    m.ledgerWarned = true;  // once: a full disk must not fill the log as well
    KV_LOG_WARN("usage ledger: a row could not be written under the usage folder");
  }
  return ok;
}

}  // namespace kv
