#include "ai/usage_meter.h"

#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/log.h"

namespace kv {
namespace {

std::mutex g_ledgerMutex;
std::string g_folder;
bool g_ledgerWarned = false;

int64_t TokenField(const nlohmann::json& usage, const char* name) {
  auto it = usage.find(name);
  if (it == usage.end() || !it->is_number()) return -1;
  const double v = it->get<double>();
  // Bounded: a hostile figure neither wraps the day's total nor stops it at once.
  return v >= 0 && v <= 1e9 ? static_cast<int64_t>(v) : -1;
}

std::mutex g_todayMutex;
int32_t g_day = 0;
int64_t g_tokens = 0;
bool g_estimated = false;

}  // namespace

int64_t TodayTokens(int32_t today) {
  std::lock_guard<std::mutex> lock(g_todayMutex);
  return g_day == today ? g_tokens : 0;
}

bool TodayTokensEstimated(int32_t today) {
  std::lock_guard<std::mutex> lock(g_todayMutex);
  return g_day == today && g_estimated;
}

void AddTodayTokens(int32_t day, int64_t tokens, bool estimated) {
  std::lock_guard<std::mutex> lock(g_todayMutex);
  if (day != g_day) {
    // A request of an earlier day finishing after midnight does not count for the
    // new day; the first one of a later day starts its count.
    if (day < g_day) return;
    g_day = day;
    g_tokens = 0;
    g_estimated = false;
  }
  if (tokens > 0) g_tokens += tokens;
  g_estimated = g_estimated || estimated;
}

bool UsageFromEvent(std::string_view line, TokenUsage* out) {
  if (line.find("\"usage\"") == std::string_view::npos) return false;  // the cheap look first
  if (line.substr(0, 5) != "data:") return false;
  std::string_view json = line.substr(5);
  nlohmann::json event = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (event.is_discarded() || !event.is_object()) return false;
  auto it = event.find("usage");
  if (it == event.end() || !it->is_object()) return false;
  TokenUsage u;
  u.prompt = TokenField(*it, "prompt_tokens");
  u.completion = TokenField(*it, "completion_tokens");
  if (!u.Known()) return false;
  *out = u;
  return true;
}

int64_t EstimateTokens(std::string_view utf8) {
  int64_t ascii = 0, other = 0;
  for (unsigned char c : utf8) {
    if (c < 0x80) ++ascii;
    else if ((c & 0xC0) != 0x80) ++other;  // a lead byte: one character
  }
  return other + (ascii + 3) / 4;
}

void SetUsageFolder(const std::string& folderGbk) {
  std::lock_guard<std::mutex> lock(g_ledgerMutex);
  g_folder = folderGbk;
  g_ledgerWarned = false;
}

std::string LedgerPath(const std::string& folderGbk, const LocalTime& when) {
  char name[32];
  std::snprintf(name, sizeof name, "/%04d-%02d.csv", when.year, when.month);
  return folderGbk + name;
}

std::string LedgerHeader() { return "time,engine,key,prompt_tokens,completion_tokens,source,outcome\n"; }

std::string LedgerLine(const UsageRow& r) {
  char line[256];
  // The fingerprint and the outcome are the program's own ASCII; kept short anyway.
  std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d,%d,%.16s,%lld,%lld,%s,%.32s\n", r.when.year,
                r.when.month, r.when.day, r.when.hour, r.when.minute, r.when.second, r.engine,
                r.keyFingerprint.empty() ? "-" : r.keyFingerprint.c_str(), static_cast<long long>(r.promptTokens),
                static_cast<long long>(r.completionTokens), r.estimated ? "estimated" : r.reported ? "reported" : "none",
                r.outcome.c_str());
  return line;
}

bool AppendUsageRow(const UsageRow& row) {
  std::lock_guard<std::mutex> lock(g_ledgerMutex);
  if (g_folder.empty()) return false;
  (void)MakeFolder(g_folder);
  const bool ok = AppendRecordLine(LedgerPath(g_folder, row.when), LedgerHeader(), LedgerLine(row));
  if (!ok && !g_ledgerWarned) {
    g_ledgerWarned = true;  // once: a full disk must not fill the log as well
    KV_LOG_WARN("usage ledger: a row could not be written under the usage folder");
  }
  return ok;
}

void ResetTodayTokens() {
  std::lock_guard<std::mutex> lock(g_todayMutex);
  g_day = 0;
  g_tokens = 0;
  g_estimated = false;
}

}  // namespace kv
