// The figures of the statistics view, read from what the program keeps: the usage
// ledger (tokens and cost per request and model), the article rows beside it (where
// each article went, why one failed) and, for days before those rows were kept,
// the day folders themselves (their articles and set-aside shelves). Drawing-free;
// LoadUsageHistory runs on a worker thread of the view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ai/price_table.h"
#include "ai/run_log.h"
#include "platform/platform.h"

namespace kv {

inline constexpr int kMaxHistoryDays = 366;
inline constexpr size_t kMaxFailedRows = 20000;

struct DayFigures {
  int32_t date = 0;  // YYYYMMDD
  int kept = 0;
  int setAside[3] = {0, 0, 0};  // 重复, 未完成, 待审
  int failed = 0;               // articles that failed
  int failures[kFailureKinds] = {};
  int64_t tokens = 0;
  double cost = 0;
  bool costEstimated = false;        // some of it priced now (rows of an older ledger) or from estimated tokens
  bool fromFolders = false;          // the articles were counted in the day folder (no article rows)
  std::vector<int64_t> modelTokens;  // by UsageHistory::models
  std::vector<double> modelCost;
  int SetAside() const { return setAside[0] + setAside[1] + setAside[2]; }
};

struct HourFigures {
  int kept = 0;
  int setAside[3] = {0, 0, 0};
  int failed = 0;
};

struct FailedRow {
  LocalTime when{};
  int engine = 0;
  FailureKind kind = FailureKind::Service;
};

struct UsageHistory {
  int32_t today = 0;
  std::vector<DayFigures> days;       // oldest first, the last is today
  HourFigures hours[24];              // today's articles by hour (from the article rows)
  std::vector<std::string> models;    // the models of the span, dearest first ("" unknown)
  std::vector<FailedRow> failedRows;  // failed and cut articles of the span (bounded)
  int64_t ledgerRows = 0, articleRows = 0;
  int failures[kFailureKinds] = {};  // over the span
};

// A ledger outcome word ("http 429", "timeout", ...) as a failure kind (None for "ok").
FailureKind FailureFromOutcome(std::string_view outcome);

// The `days` days up to `today` (1..366). usageFolder: where the ledger lies;
// textPath: the folder of the day folders (GBK). Missing or damaged files leave
// their days empty; every file read is bounded.
UsageHistory LoadUsageHistory(const std::string& usageFolderGbk, const std::string& textPathGbk, const LocalTime& today,
                              int days, const PriceTable& prices);

// The figures as a table, tab-separated (UTF-8): one line per day, then the hours
// of today and the failures by kind.
std::string HistoryTableText(const UsageHistory& h);

}  // namespace kv
