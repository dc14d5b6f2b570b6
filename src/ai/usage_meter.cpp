#include "ai/usage_meter.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"

namespace kv {
int64_t TodayTokens(UsageMeter& m, int32_t today) {
  std::lock_guard<std::mutex> lock(m.todayMutex);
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
    m.day = day;
    m.tokens = 0;
    m.estimated = false;
  }
  if (tokens > 0) m.tokens += tokens;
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
  return other + (ascii + 3) / 4;
}

void SetUsageFolder(UsageMeter& m, const std::string& folderGbk) {
  std::lock_guard<std::mutex> lock(m.ledgerMutex);
  m.folder = folderGbk;
  m.ledgerWarned = false;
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
                static_cast<long long>(r.completionTokens),
                r.estimated  ? "estimated"
                : r.reported ? "reported"
                             : "none",
                r.outcome.c_str());
  return line;
}

int64_t LedgerTokensOn(const std::string& folderGbk, const LocalTime& day, bool* estimated) {
  if (estimated) *estimated = false;
  std::vector<uint8_t> bytes;
  // A month of rows is a few megabytes at most; a file beyond the bound is left unread.
  if (ReadSettingsFile(LedgerPath(folderGbk, day), 64u << 20, &bytes) != SettingsFileRead::kOk) return 0;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02d ", day.year, day.month, day.day);
  int64_t total = 0;
  size_t pos = 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) break;  // a row cut short by a crash counts nothing
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.substr(0, 11) != prefix) continue;
    // time,engine,key,prompt,completion,source,outcome
    size_t field = 0, at = 0;
    int64_t numbers[2] = {-1, -1};
    std::string_view source;
    while (at <= line.size() && field < 6) {
      size_t comma = line.find(',', at);
      if (comma == std::string_view::npos) comma = line.size();
      const std::string_view cell = line.substr(at, comma - at);
      if (field == 3 || field == 4) {
        int64_t v = 0;
        bool digits = !cell.empty() && cell.size() <= 10;
        for (char c : cell) digits = digits && c >= '0' && c <= '9';
        if (digits)
          for (char c : cell) v = v * 10 + (c - '0');
        numbers[field - 3] = digits ? v : -1;
      } else if (field == 5) {
        source = cell;
      }
      ++field;
      at = comma + 1;
    }
    if (numbers[0] < 0 || numbers[1] < 0) continue;
    total += numbers[0] + numbers[1];
    if (estimated && source == "estimated") *estimated = true;
  }
  return total;
}

bool AppendUsageRow(UsageMeter& m, const UsageRow& row) {
  std::lock_guard<std::mutex> lock(m.ledgerMutex);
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
