// Local time and fresh seeds for storage.
//
// Local time is the platform's clock when one is set (kv::Sys().Now(), which the
// headless platform keeps as a virtual clock in tests), else the C runtime's.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace kv {

struct StorageState;

LocalTime LocalNow();
// Today as year * 10000 + month * 100 + day.
int32_t TodayNumber();
// A fresh non-zero seed in 1 .. 2^31-2 for the container generator. It is taken
// from a fine-grained clock and a per-state counter, so two seals in the same
// millisecond still get different seeds.
int32_t FreshSeed();
int32_t FreshSeed(StorageState& state);
// Replaces the seeds FreshSeed hands out (a scripted run that must store the same
// bytes every time); an empty function: back to the clock. The source must give
// values in 1 .. 2^31-2.
void SetFreshSeedSource(std::function<int32_t()> source);

}  // namespace kv
