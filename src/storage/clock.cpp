/*
 * Supplies the local time, from the platform clock when there is one, and fresh seeds, taken from
 * an installed source or else mixed from the steady clock and a counter.
 */
#include "storage/clock.h"

#include <chrono>
#include <mutex>

#include "platform/clock.h"
#include "storage/storage_state.h"

namespace kv {

LocalTime LocalNow() {
  if (HasPlatform()) return Sys().Now();
  return SystemLocalTime();
}

int32_t TodayNumber() { return DateNumber(LocalNow()); }

void SetFreshSeedSource(std::function<int32_t()> source) {
  StorageState& s = Storage();
  std::lock_guard<std::mutex> lock(s.clockMutex);
  s.seedSource = std::move(source);
}

int32_t FreshSeed() { return FreshSeed(Storage()); }

int32_t FreshSeed(StorageState& s) {
  {
    // The source runs with clockMutex held, so it must not call FreshSeed itself.
    std::lock_guard<std::mutex> lock(s.clockMutex);
    if (s.seedSource) return s.seedSource();
  }
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x += 0x9E3779B97F4A7C15ull * (s.seedCounter.fetch_add(1) + 1);
  // splitmix64 finaliser: spreads the clock's low bits over the whole word.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  // The remainder is at most 2147483645, so it fits int32_t and adding 1 cannot overflow.
  return static_cast<int32_t>(x % 2147483646u) + 1;  // 1 .. 2^31 - 2
}

}  // namespace kv
