// A small logger: levels, standard error, and a log file when asked for.
// Never pass a secret (an API key, a password) to it.
#pragma once

#include <string>

namespace kv {

enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3, Off = 4 };

void SetLogLevel(LogLevel level);
LogLevel GetLogLevel();
// Also appends every message to this file (GBK path; empty: stop).
void SetLogFile(const std::string& path);

#ifdef __MINGW32__
// The Windows build's printf family is the C99 one (__USE_MINGW_ANSI_STDIO).
#define KV_PRINTF_FORMAT gnu_printf
#else
#define KV_PRINTF_FORMAT printf
#endif
void LogMessage(LogLevel level, const char* fmt, ...) __attribute__((format(KV_PRINTF_FORMAT, 2, 3)));

#define KV_LOG_DEBUG(...) ::kv::LogMessage(::kv::LogLevel::Debug, __VA_ARGS__)
#define KV_LOG_INFO(...) ::kv::LogMessage(::kv::LogLevel::Info, __VA_ARGS__)
#define KV_LOG_WARN(...) ::kv::LogMessage(::kv::LogLevel::Warn, __VA_ARGS__)
#define KV_LOG_ERROR(...) ::kv::LogMessage(::kv::LogLevel::Error, __VA_ARGS__)

}  // namespace kv
