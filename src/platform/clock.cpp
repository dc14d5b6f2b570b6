/*
 * Reads the steady clock for intervals and splits the system clock into local calendar fields.
 */
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/local_tm.h"

namespace kv {

// The steady clock's starting point is unspecified, so only differences between two readings mean
// something.
uint64_t MonotonicMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int64_t MonotonicNs() {
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

LocalTime SystemLocalTime() {
  const auto now = std::chrono::system_clock::now();
  // Seconds and milliseconds both come from this one reading, so they cannot disagree across a
  // second's boundary.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  LocalTm(secs, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  // tm_sec can be 60 in a leap second.
  t.second = std::min(tm.tm_sec, 59);
  t.weekday = tm.tm_wday;
  t.millisecond = static_cast<int>(ms % 1000);
  return t;
}

// Later dates give larger numbers, so they compare as integers.
int32_t DateNumber(const LocalTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

}  // namespace kv
