// What the service's answers cost: tokens per request, the day's total for the
// console and the daily budget, and the monthly ledger under "usage/".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "ai/price_table.h"
#include "ai/run_log.h"
#include "ai/sse_stream.h"  // TokenUsage, read from the stream
#include "platform/platform.h"

namespace kv {

// The ledger's folder and the day's figures (part of the writing state).
struct UsageMeter {
  std::mutex ledgerMutex;
  std::string folder;  // GBK; empty: no ledger
  bool ledgerWarned = false;
  std::mutex todayMutex;
  int32_t day = 0;
  int64_t tokens = 0;
  bool estimated = false;
  // What the day cost in yuan (rows of `costDay`), and every row's cost and tokens
  // since the start, which a run's summary takes its share of.
  int32_t costDay = 0;
  double cost = 0;
  double costSinceStart = 0;
  int64_t tokensSinceStart = 0;
  // The prices rows are costed by (under ledgerMutex) and the daily money budget.
  PriceTable prices = DefaultPriceTable();
  // Batch writing runs and their summaries (the frame thread's alone).
  RunTracker runs;
};

// An estimate from the text when the service reports nothing: a CJK or other
// non-ASCII character counts one token, four ASCII characters one (UTF-8 in).
int64_t EstimateTokens(std::string_view utf8);

// One request in the ledger. The key appears only as its fingerprint.
struct UsageRow {
  LocalTime when{};
  int engine = 0;
  std::string keyFingerprint;
  int64_t promptTokens = 0, completionTokens = 0;
  bool estimated = false;
  bool reported = false;     // neither: a try that brought nothing ("none")
  std::string outcome;       // "ok", "http 401", "network", ... (ASCII)
  std::string model;         // the model asked (ASCII); empty: unknown, priced by the "*" row
  int64_t cachedTokens = 0;  // of the prompt tokens, those the service served from its cache
  double costYuan = -1;      // below 0: costed from the price table when appended
};

// A ledger row read back. Rows of older ledgers have no model, cache or cost: their
// cost is left unknown (hasCost false) for the reader to price.
struct LedgerRecord {
  LocalTime when{};
  int engine = 0;
  int64_t promptTokens = 0, completionTokens = 0, cachedTokens = 0;
  bool estimated = false;
  std::string outcome;
  std::string model;
  bool hasCost = false;
  double costYuan = 0;
};
// One line without its line end; false for a line that is not a row (the header,
// a damaged or cut row).
[[nodiscard]] bool ParseLedgerLine(std::string_view line, LedgerRecord* out);
// The cost of a read row: its own column, else priced now by `prices` (an estimate).
double RecordCost(const LedgerRecord& r, const PriceTable& prices, bool* estimated);

// The day's totals as the ledger holds them (its month's file, read bounded).
struct LedgerDayTotals {
  int64_t tokens = 0;
  double cost = 0;
  bool estimated = false;  // tokens or cost estimated
};
LedgerDayTotals LedgerTotalsOn(const std::string& folderGbk, const LocalTime& day, const PriceTable& prices);

// Where the ledger goes: "<workDir>/usage" (GBK); created when the first row is
// written. Empty: no ledger.
void SetUsageFolder(UsageMeter& meter, const std::string& folderGbk);
// "usage/YYYY-MM.csv" for the row's month.
std::string LedgerPath(const std::string& folderGbk, const LocalTime& when);
// The CSV header and a row (both ASCII, with their line end).
std::string LedgerHeader();
std::string LedgerLine(const UsageRow& row);
// The tokens the ledger holds for `day` (its month's file, read bounded): what a
// restarted program counts as already spent today. *estimated tells whether any
// of them was estimated.
int64_t LedgerTokensOn(const std::string& folderGbk, const LocalTime& day, bool* estimated);
// Appends the row to its month's file in one write (a kill loses at most the row
// being written). Any thread. Returns false when it could not be written.
bool AppendUsageRow(UsageMeter& meter, const UsageRow& row);

// The day's tokens (prompt and completion), kept per day: a count of another day
// reads as 0. Any thread.
int64_t TodayTokens(UsageMeter& meter, int32_t today);
// Whether any of the day's figures was estimated (the service reported no usage).
bool TodayTokensEstimated(UsageMeter& meter, int32_t today);
void AddTodayTokens(UsageMeter& meter, int32_t day, int64_t tokens, bool estimated);
// The day's cost in yuan (0 for another day), and adding to it. Any thread.
double TodayCost(UsageMeter& meter, int32_t today);
void AddTodayCost(UsageMeter& meter, int32_t day, double yuan);
// The prices rows are costed by from now on, and the daily money budget (0 none).
void SetPrices(UsageMeter& meter, const PriceTable& prices);
PriceTable CurrentPrices(UsageMeter& meter);
double DailyMoneyBudget(UsageMeter& meter);

}  // namespace kv
