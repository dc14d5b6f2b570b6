// The clocks: the monotonic clock for intervals and time-outs, and the local wall
// clock for dates shown and stored.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kv {

// Milliseconds / nanoseconds of the monotonic clock (unaffected by clock changes).
uint64_t MonotonicMs();
int64_t MonotonicNs();
// The local date and time of the system clock; a leap second reads as :59.
LocalTime SystemLocalTime();
// A date as year * 10000 + month * 100 + day (20240304).
int32_t DateNumber(const LocalTime& t);

}  // namespace kv
