/*
 * Each lock is a function-local static, built thread-safely on its first call.
 */
#include "platform/sync.h"

namespace kv {

std::mutex& DataLock() {
  static std::mutex m;
  return m;
}
std::mutex& KeyActivityLock() {
  static std::mutex m;
  return m;
}
std::mutex& EngineTextLock() {
  static std::mutex m;
  return m;
}

}  // namespace kv
