/*
 * Breaks a time into local calendar fields, returning false when localtime_r fails.
 */
#include "platform/local_tm.h"

namespace kv {

bool LocalTm(std::time_t secs, std::tm* out) {
  *out = std::tm{};
  return localtime_r(&secs, out) != nullptr;
}

}  // namespace kv
