#include "gfx/gfx_state.h"

#include <cstdio>
#include <cstdlib>

namespace kv {
namespace {
GfxState* g_current = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the current graphics
                                // state, set by start-up and by tests
}

GfxState& Gfx() {
  if (!g_current) {
    std::fprintf(stderr, "korvalin: no graphics state set\n");
    std::abort();
  }
  return *g_current;
}

CurrentGfx::CurrentGfx(GfxState& state) : previous_(g_current) { g_current = &state; }
CurrentGfx::~CurrentGfx() { g_current = previous_; }

}  // namespace kv
