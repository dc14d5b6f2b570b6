// The broken-down local time of a moment, thread-safely (localtime_r on POSIX,
// localtime_s on Windows).
#pragma once

#include <ctime>

namespace kv {

// False when the moment cannot be expressed (out contains zeros then).
bool LocalTm(std::time_t secs, std::tm* out);

}  // namespace kv
