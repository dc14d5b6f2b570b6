#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kv {
namespace {
std::atomic<Platform*> g_platform{nullptr};
}

Platform& Sys() {
  Platform* p = g_platform.load();
  if (!p) {
    std::fprintf(stderr, "korvalin: no platform set\n");
    std::abort();
  }
  return *p;
}
void SetPlatform(Platform* platform) { g_platform = platform; }
bool HasPlatform() { return g_platform.load() != nullptr; }

}  // namespace kv
