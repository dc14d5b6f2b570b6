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
// The log is process-wide: every thread and every part of the process writes to the
// one stream, from before start-up to after shutdown.
struct LogSink {
  std::atomic<int> level{static_cast<int>(LogLevel::Warn)};
  std::mutex fileMutex;
  FILE* file = nullptr;  // guarded by fileMutex
};
LogSink g_log;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the process-wide log
const char* const kLevelNames[] = {"debug", "info", "warn", "error", "off"};
}  // namespace

void SetLogLevel(LogLevel level) { g_log.level = static_cast<int>(level); }
LogLevel GetLogLevel() { return static_cast<LogLevel>(g_log.level.load()); }

void SetLogFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_log.fileMutex);
  if (g_log.file) fclose(g_log.file);
  g_log.file = path.empty() ? nullptr : OpenAppendStream(path);
}

void LogMessage(LogLevel level, const char* fmt, ...) {
  if (static_cast<int>(level) < g_log.level.load() || level == LogLevel::Off) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_log.fileMutex);
  fprintf(stderr, "korvalin %s: %s\n", kLevelNames[static_cast<int>(level)], text);
  if (g_log.file) {
    time_t t = time(nullptr);
    struct tm tmv;
    LocalTm(t, &tmv);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
    fprintf(g_log.file, "%s %s: %s\n", when, kLevelNames[static_cast<int>(level)], text);
    fflush(g_log.file);
  }
}

}  // namespace kv
