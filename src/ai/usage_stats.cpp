/*
 * Builds a day-by-day history of articles, failures, tokens and cost from the monthly files, and
 * prints it as tab-separated text. LoadUsageHistory makes three passes: ledger rows give tokens,
 * cost and model shares; article rows give results and failure kinds; days without article rows
 * fall back on the files in the day's folder and the failures seen in the ledger. The passes share
 * one day index, 0 being the oldest day. Failures are summed and models ranked last, as both need
 * finished figures. HistoryTableText relies on each day's model lists following h.models.
 */
#include "ai/usage_stats.h"

#include <algorithm>
#include <cstdio>

#include "ai/article_checks.h"  // DateBefore
#include "ai/usage_meter.h"
#include "platform/encoding.h"
#include "platform/files.h"

namespace kv {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of a year that starts on 1 March. For 1970-01-01 the year is 1969, so era is 4, yoe 369,
  // doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Packs a date as YYYYMMDD, 7 March 2025 being 20250307. Such numbers compare in date order but
// cannot be subtracted to count days.
int32_t DateOf(const LocalTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

LocalTime TimeOfDate(int32_t date) {
  LocalTime t;
  t.year = date / 10000;
  t.month = date / 100 % 100;
  t.day = date % 100;
  return t;
}

// Calls f(line) for each complete line of a bounded file.
template <typename F>
void ForEachLine(const std::string& path, F&& f) {
  std::vector<uint8_t> bytes;
  if (ReadSettingsFile(path, 64u << 20, &bytes) != SettingsFileRead::kOk) return;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) break;  // a row cut short by a crash
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The view points into the local buffer, so f must copy whatever it keeps.
    f(line);
    pos = end + 1;
  }
}

// "YYYY-MM-DD HH:MM:SS" at the start of a row: its date and hour.
bool RowTime(std::string_view line, LocalTime* t) {
  if (line.size() < 19) return false;
  int v[6] = {};
  const size_t at[6] = {0, 5, 8, 11, 14, 17}, len[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    for (size_t k = 0; k < len[i]; ++k) {
      const char c = line[at[i] + k];
      if (c < '0' || c > '9') return false;
      v[i] = v[i] * 10 + (c - '0');
    }
  }
  // The hour check matters beyond tidiness: LoadUsageHistory uses the hour as an index into
  // h.hours.
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23) return false;
  t->year = v[0];
  t->month = v[1];
  t->day = v[2];
  t->hour = v[3];
  t->minute = v[4];
  t->second = v[5];
  return true;
}

int CountTxt(const std::string& folder) {
  int n = 0;
  // The name must be longer than the ending, and the ending must be lower case.
  for (const std::string& name : ListFolderFiles(folder, 100000))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) ++n;
  return n;
}

}  // namespace

FailureKind FailureFromOutcome(std::string_view o) {
  if (o == "ok") return FailureKind::None;
  if (o == "broken") return FailureKind::CutShort;
  if (o == "timeout") return FailureKind::TimeOut;
  if (o == "http 401" || o == "http 403") return FailureKind::Key;
  if (o == "http 402") return FailureKind::Balance;
  if (o == "http 429") return FailureKind::RateLimit;
  // Whatever is not named above lands here, including "network" and other http codes.
  return FailureKind::Service;
}

UsageHistory LoadUsageHistory(const std::string& usageFolder, const std::string& textPath, const LocalTime& today,
                              int days, const PriceTable& prices) {
  UsageHistory h;
  days = std::clamp(days, 1, kMaxHistoryDays);
  h.today = DateOf(today);
  // Today is one of the days: a span of 7 ending on 20250307 starts on 20250301.
  const int32_t first = DateBefore(h.today, days - 1);
  h.days.resize(static_cast<size_t>(days));
  for (int i = 0; i < days; ++i) h.days[static_cast<size_t>(i)].date = DateBefore(h.today, days - 1 - i);
  const int64_t firstDay = DaysFromCivil(first / 10000, first / 100 % 100, first % 100);
  const auto dayIndex = [&](const LocalTime& t) -> int {
    // The packed dates decide whether the row is in the span; the index needs real day numbers.
    // From 20250228 to 20250301 the packed difference is 73, the true one 1.
    const int32_t d = DateOf(t);
    if (d < first || d > h.today) return -1;
    return static_cast<int>(DaysFromCivil(t.year, t.month, t.day) - firstDay);
  };

  // The months the span touches, oldest first.
  std::vector<LocalTime> months;
  for (LocalTime m = TimeOfDate(first);;) {
    months.push_back(m);
    // Stops after today's month is added. A span from mid December 2024 to early January 2025
    // gives 2024-12 and 2025-01, the year going up when the month wraps to 1.
    if (m.year * 100 + m.month >= today.year * 100 + today.month) break;
    m.month = m.month == 12 ? 1 : m.month + 1;
    if (m.month == 1) ++m.year;
  }

  // Tokens and cost per day and model from the ledger. The models are few: a short
  // list searched from the last one found keeps a year of rows quick.
  std::vector<std::string> names;
  // Kept in the order models are first met, parallel to names; the ranking at the end maps this to
  // h.models.
  std::vector<std::vector<std::pair<int64_t, double>>> perModel;  // [model][day]
  size_t lastModel = 0;
  // Gathered for the whole span, since which days have article rows is known only after the next
  // pass. Days that have them ignore these counts, as the ledger counts requests and not articles.
  std::vector<std::vector<int>> outcomeFailures(h.days.size(), std::vector<int>(kFailureKinds, 0));
  for (const LocalTime& m : months) {
    ForEachLine(LedgerPath(usageFolder, m), [&](std::string_view line) {
      LedgerRecord r;
      if (!ParseLedgerLine(line, &r)) return;
      const int i = dayIndex(r.when);
      if (i < 0) return;
      ++h.ledgerRows;
      DayFigures& d = h.days[static_cast<size_t>(i)];
      bool estimated = false;
      const double cost = RecordCost(r, prices, &estimated);
      const int64_t tokens = r.promptTokens + r.completionTokens;
      d.tokens += tokens;
      d.cost += cost;
      d.costEstimated = d.costEstimated || estimated;
      // Neighbouring rows often share a model, so the search runs only when it changes. The size
      // test also covers the first row, when names is still empty.
      if (lastModel >= names.size() || names[lastModel] != r.model) {
        lastModel = std::find(names.begin(), names.end(), r.model) - names.begin();
        if (lastModel == names.size()) {
          names.push_back(r.model);
          perModel.emplace_back(h.days.size(), std::pair<int64_t, double>(0, 0));
        }
      }
      auto& cell = perModel[lastModel][static_cast<size_t>(i)];
      cell.first += tokens;
      cell.second += cost;
      const FailureKind k = FailureFromOutcome(r.outcome);
      if (k != FailureKind::None) outcomeFailures[static_cast<size_t>(i)][static_cast<int>(k)] += 1;
    });
  }

  // Where each article went, from the article rows.
  std::vector<bool> hasRows(h.days.size(), false);
  for (const LocalTime& m : months) {
    ForEachLine(ArticlesPath(usageFolder, m), [&](std::string_view line) {
      LocalTime t;
      if (!RowTime(line, &t)) return;
      const int i = dayIndex(t);
      if (i < 0) return;
      // time,engine,result,failure
      const size_t c1 = line.find(',', 19), c2 = line.find(',', c1 == std::string_view::npos ? 0 : c1 + 1);
      // The time stamp must fill exactly the first 19 characters. If there is no first comma, the
      // second search starts at 0, which does no harm because the row is refused here.
      if (c1 != 19 || c2 == std::string_view::npos) return;
      const size_t c3 = line.find(',', c2 + 1);
      if (c3 == std::string_view::npos) return;
      ArticleResult result;
      if (!ResultFromWord(line.substr(c2 + 1, c3 - c2 - 1), &result)) return;
      // The last cell runs to the end of the line, so it depends on ForEachLine having removed the
      // CR.
      const FailureKind kind = FailureFromWord(line.substr(c3 + 1));
      const std::string_view engineCell = line.substr(c1 + 1, c2 - c1 - 1);
      ++h.articleRows;
      // A single accepted row is enough to turn off the folder fallback for that day.
      hasRows[static_cast<size_t>(i)] = true;
      DayFigures& d = h.days[static_cast<size_t>(i)];
      // Hours are kept for today only; on other days the pointer is null.
      HourFigures* hour = d.date == h.today ? &h.hours[t.hour] : nullptr;
      switch (result) {
        case ArticleResult::Kept:
          ++d.kept;
          if (hour) ++hour->kept;
          break;
        case ArticleResult::NearCopy:
        case ArticleResult::Unfinished:
        case ArticleResult::Review: {
          // Relies on NearCopy, Unfinished and Review having the values 1 to 3 in that order. The
          // resulting slots 0 to 2 are shared with kShelves and the table's columns, so reordering
          // one means changing the others.
          const int s = static_cast<int>(result) - 1;
          ++d.setAside[s];
          if (hour) ++hour->setAside[s];
          break;
        }
        default:
          ++d.failed;
          if (hour) ++hour->failed;
          break;
      }
      if (kind != FailureKind::None) {
        ++d.failures[static_cast<int>(kind)];
        // When the list is full, further failures are still counted above but no longer listed. An
        // engine cell other than "2" is taken as 1.
        if (h.failedRows.size() < kMaxFailedRows) h.failedRows.push_back({t, engineCell == "2" ? 2 : 1, kind});
      }
    });
  }

  // Days without article rows: the day folder's own files, the ledger's failures.
  for (size_t i = 0; i < h.days.size(); ++i) {
    DayFigures& d = h.days[i];
    if (hasRows[i]) continue;
    // Copied before the folder is looked for, so a day without a folder still shows its ledger
    // failures.
    for (int k = 0; k < kFailureKinds; ++k) d.failures[k] = outcomeFailures[i][static_cast<size_t>(k)];
    if (textPath.empty()) continue;
    char name[16];
    std::snprintf(name, sizeof name, "/%08d", static_cast<int>(d.date));
    const std::string folder = textPath + name;
    if (!FolderExists(folder)) continue;
    d.fromFolders = true;
    d.kept = CountTxt(folder);
    static constexpr const char* kShelves[3] = {"重复", "未完成", "待审"};
    // The shelf names are UTF-8 in the source, while the path they are joined to is GBK.
    for (int s = 0; s < 3; ++s) d.setAside[s] = CountTxt(folder + "/" + Utf8ToGbk(kShelves[s]));
  }
  for (const DayFigures& d : h.days)
    for (int k = 0; k < kFailureKinds; ++k) h.failures[k] += d.failures[k];

  // The models, dearest first, and each day's share of them.
  std::vector<std::pair<double, size_t>> order;
  for (size_t m = 0; m < names.size(); ++m) {
    double total = 0;
    for (const auto& cell : perModel[m]) total += cell.second;
    order.emplace_back(total, m);
  }
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    // Equal totals, such as several models costing 0, are ordered by name so the columns come out
    // the same each time.
    return a.first != b.first ? a.first > b.first : names[a.second] < names[b.second];
  });
  for (const auto& [total, m] : order) h.models.push_back(names[m]);
  for (size_t day = 0; day < h.days.size(); ++day) {
    DayFigures& d = h.days[day];
    // Each day gets an entry for every model, 0 where it was not used, so position rank means the
    // same model as h.models[rank].
    d.modelTokens.resize(order.size());
    d.modelCost.resize(order.size());
    for (size_t rank = 0; rank < order.size(); ++rank) {
      d.modelTokens[rank] = perModel[order[rank].second][day].first;
      d.modelCost[rank] = perModel[order[rank].second][day].second;
    }
  }
  return h;
}

// Writes the daily table, today's hours and the failure totals as blocks parted by a blank line.
// The header cells and the row cells are built separately, so a column added to one must be added
// at the same place in the other.
std::string HistoryTableText(const UsageHistory& h) {
  std::string t = "日期\t保留\t重复\t未完成\t待审\t失败\ttokens\t费用(元)";
  for (const std::string& m : h.models) t += "\t" + (m.empty() ? std::string("未知模型") : m) + "(元)";
  for (int k = 0; k < kFailureKinds; ++k) t += std::string("\t") + FailureLabelUtf8(static_cast<FailureKind>(k));
  t += "\n";
  char cell[64];
  for (const DayFigures& d : h.days) {
    std::snprintf(cell, sizeof cell, "%04d-%02d-%02d", d.date / 10000, d.date / 100 % 100, d.date % 100);
    t += cell;
    for (int v : {d.kept, d.setAside[0], d.setAside[1], d.setAside[2], d.failed}) t += "\t" + std::to_string(v);
    // The cost is followed by "~" when part of it was estimated; the last line of the text
    // explains the mark.
    std::snprintf(cell, sizeof cell, "\t%lld\t%.4f%s", static_cast<long long>(d.tokens), d.cost,
                  d.costEstimated ? "~" : "");
    t += cell;
    for (double c : d.modelCost) {
      std::snprintf(cell, sizeof cell, "\t%.4f", c);
      t += cell;
    }
    for (int k = 0; k < kFailureKinds; ++k) t += "\t" + std::to_string(d.failures[k]);
    t += "\n";
  }
  t += "\n今天\t保留\t重复\t未完成\t待审\t失败\n";
  // Hours without articles are printed as zeros, so the block has 24 rows whatever the time of
  // day.
  for (int hour = 0; hour < 24; ++hour) {
    const HourFigures& f = h.hours[hour];
    std::snprintf(cell, sizeof cell, "%02d:00\t%d\t%d\t%d\t%d\t%d\n", hour, f.kept, f.setAside[0], f.setAside[1],
                  f.setAside[2], f.failed);
    t += cell;
  }
  t += "\n失败类型\t次数\n";
  for (int k = 0; k < kFailureKinds; ++k)
    t += std::string(FailureLabelUtf8(static_cast<FailureKind>(k))) + "\t" + std::to_string(h.failures[k]) + "\n";
  t += "\n~ 表示含估算（旧账本按当前价格计价，或用量为估算）\n";
  return t;
}

}  // namespace kv
