#include "storage/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

namespace kv {
namespace {
std::mutex g_clockMutex;
std::function<LocalTime()> g_clock;
std::atomic<uint32_t> g_seedCounter{0};

LocalTime SystemLocalTime() {
  LocalTime t;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.weekday = tm.tm_wday;
  return t;
}
}  // namespace

void SetLocalClock(std::function<LocalTime()> clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clock = std::move(clock);
}

LocalTime LocalNow() {
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    if (g_clock) return g_clock();
  }
  if (HasPlatform()) return Sys().Now();
  return SystemLocalTime();
}

int32_t TodayNumber() {
  LocalTime t = LocalNow();
  return t.year * 10000 + t.month * 100 + t.day;
}

int32_t FreshSeed() {
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x += 0x9E3779B97F4A7C15ull * (g_seedCounter.fetch_add(1) + 1);
  // splitmix64 finaliser: spreads the clock's low bits over the whole word.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<int32_t>(x % 2147483646u) + 1;  // 1 .. 2^31 - 2
}

}  // namespace kv
