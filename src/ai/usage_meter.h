// What the service's answers cost: tokens per request, the day's total for the
// console and the daily budget, and the monthly ledger under "usage/".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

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
  bool reported = false;  // neither: a try that brought nothing ("none")
  std::string outcome;    // "ok", "http 401", "network", ... (ASCII)
};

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

}  // namespace kv
