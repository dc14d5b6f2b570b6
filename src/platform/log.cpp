#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/files.h"
#include "platform/local_tm.h"

namespace kv {
namespace {
std::atomic<int> g_level{static_cast<int>(LogLevel::Warn)};
std::mutex g_fileMutex;
FILE* g_file = nullptr;
const char* const kLevelNames[] = {"debug", "info", "warn", "error", "off"};
}  // namespace

void SetLogLevel(LogLevel level) { g_level = static_cast<int>(level); }
LogLevel GetLogLevel() { return static_cast<LogLevel>(g_level.load()); }

void SetLogFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_fileMutex);
  if (g_file) fclose(g_file);
  g_file = path.empty() ? nullptr : OpenAppendStream(path);
}

void LogMessage(LogLevel level, const char* fmt, ...) {
  if (static_cast<int>(level) < g_level.load() || level == LogLevel::Off) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_fileMutex);
  fprintf(stderr, "korvalin %s: %s\n", kLevelNames[static_cast<int>(level)], text);
  if (g_file) {
    time_t t = time(nullptr);
    struct tm tmv;
    LocalTm(t, &tmv);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
    fprintf(g_file, "%s %s: %s\n", when, kLevelNames[static_cast<int>(level)], text);
    fflush(g_file);
  }
}

}  // namespace kv
