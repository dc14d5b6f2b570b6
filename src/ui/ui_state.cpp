#include "ui/ui_state.h"

#include <cstdio>
#include <cstdlib>

namespace kv {
namespace {
UiState* g_current = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the current UI state, set
                               // by start-up and by tests
}

UiState& Ui() {
  if (!g_current) {
    std::fprintf(stderr, "korvalin: no UI state set\n");
    std::abort();
  }
  return *g_current;
}

CurrentUi::CurrentUi(UiState& state) : previous_(g_current) { g_current = &state; }
CurrentUi::~CurrentUi() { g_current = previous_; }

}  // namespace kv
