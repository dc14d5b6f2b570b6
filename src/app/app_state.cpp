#include "app/app_state.h"

#include <mutex>


namespace kv {

std::mutex& KeyActivityLock() {
  static std::mutex m;
  return m;
}

AppState& App() {
  static AppState state;
  return state;
}

int InteractionRate(InteractionMode mode, bool highPerformance) {
  switch (static_cast<int>(mode)) {
    case 0: return 60;
    case 1: return 180;   // dragging the window: follow the pointer smoothly
    case 2: return 60;    // dragging the resize grip
    default: return highPerformance ? 60 : 30;
  }
}

void SetInteractionMode(InteractionMode mode) {
  AppState& app = App();
  app.interactionMode = mode;
  app.interactionRate = InteractionRate(mode, app.highPerformance);
  app.idleHalfSeconds = 0;
  if (mode == InteractionMode::kTyping) {
    std::lock_guard<std::mutex> lock(KeyActivityLock());
    app.keyActivityCountdown = 5;
  }
}

}  // namespace kv
