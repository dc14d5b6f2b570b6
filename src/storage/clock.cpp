#include "storage/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/clock.h"

namespace kv {
namespace {
std::mutex g_clockMutex;
std::function<LocalTime()> g_clock;
std::atomic<uint32_t> g_seedCounter{0};
std::function<int32_t()> g_seedSource;  // guarded by g_clockMutex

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

int32_t TodayNumber() { return DateNumber(LocalNow()); }

void SetFreshSeedSource(std::function<int32_t()> source) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_seedSource = std::move(source);
}

int32_t FreshSeed() {
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    if (g_seedSource) return g_seedSource();
  }
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x += 0x9E3779B97F4A7C15ull * (g_seedCounter.fetch_add(1) + 1);
  // splitmix64 finaliser: spreads the clock's low bits over the whole word.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<int32_t>(x % 2147483646u) + 1;  // 1 .. 2^31 - 2
}

}  // namespace kv
