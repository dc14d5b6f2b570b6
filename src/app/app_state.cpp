#include "app/app_state.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kv {

namespace {
AppState* g_current = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the current shell state,
                                // set by start-up and by tests
}

AppState& App() {
  if (!g_current) {
    std::fprintf(stderr, "korvalin: no shell state set\n");
    std::abort();
  }
  return *g_current;
}

CurrentApp::CurrentApp(AppState& state) : previous_(g_current) { g_current = &state; }
CurrentApp::~CurrentApp() { g_current = previous_; }

int InteractionRate(InteractionMode mode, bool highPerformance) {
  switch (static_cast<int>(mode)) {
    case 0: return 60;
    case 1: return 180;  // dragging the window: follow the pointer smoothly
    case 2: return 60;   // dragging the resize grip
    default: return highPerformance ? 60 : 30;
  }
}

void SetInteractionMode(InteractionMode mode) {
  AppState& app = App();
  app.interactionMode = mode;
  app.interactionRate = InteractionRate(mode, app.highPerformance);
  app.idleHalfSeconds = 0;
  if (mode == InteractionMode::kTyping) {
    std::lock_guard<std::mutex> lock(app.keyActivityLock);
    app.keyActivityCountdown = 5;
  }
}

}  // namespace kv
