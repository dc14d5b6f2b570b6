// Local time and tick seeds for storage, replaceable so tests can fix "today".
//
// Default: the platform's clock when one is set (kv::Sys().Now()), else the C
// runtime's localtime.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace kv {

void SetLocalClock(std::function<LocalTime()> clock);  // empty function: back to default
LocalTime LocalNow();
// Today as year * 10000 + month * 100 + day.
int32_t TodayNumber();
// A fresh non-zero seed in 1 .. 2^31-2 for the container generator. It is taken
// from a fine-grained clock and a per-process counter, so two seals in the same
// millisecond still get different seeds.
int32_t FreshSeed();
// Replaces the seeds FreshSeed hands out (a scripted run that must store the same
// bytes every time); an empty function: back to the clock. The source must give
// values in 1 .. 2^31-2.
void SetFreshSeedSource(std::function<int32_t()> source);

}  // namespace kv
