#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/secret_store.h"
#include "platform/sleep_inhibitor.h"

namespace kv {
namespace {
std::atomic<Platform*> g_platform{nullptr};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the current
                                             // platform, set by start-up and by tests; read from worker threads
}

Platform::Platform() = default;
Platform::~Platform() = default;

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
