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

// Every field is listed below; a field added to AppState must be added there too.
static_assert(sizeof(AppState) == 344, "reset the new field in ResetAppState");

void ResetAppState() {
  AppState& app = App();
  const AppState fresh;
  app.runCode = fresh.runCode;
  app.baseRate = fresh.baseRate;
  app.frameRate = fresh.frameRate;
  app.interactionMode = fresh.interactionMode;
  app.interactionRate = fresh.interactionRate;
  app.noMouseMessage = fresh.noMouseMessage;
  app.noKeyMessage = fresh.noKeyMessage;
  app.viewMode = fresh.viewMode;
  app.capture = fresh.capture;
  app.idleHalfSeconds = fresh.idleHalfSeconds.load();
  app.blinkPhase = fresh.blinkPhase.load();
  app.boostCountdown = fresh.boostCountdown.load();
  app.blinkTurnedMs = fresh.blinkTurnedMs.load();
  {
    std::lock_guard<std::mutex> lock(KeyActivityLock());
    app.keyActivityCountdown = fresh.keyActivityCountdown;
  }
  app.windowWidth = fresh.windowWidth;
  app.windowHeight = fresh.windowHeight;
  app.windowX = fresh.windowX;
  app.windowY = fresh.windowY;
  app.centred = fresh.centred;
  app.savedWidth = fresh.savedWidth;
  app.savedHeight = fresh.savedHeight;
  app.workDir = fresh.workDir;
  app.tmpPath = fresh.tmpPath;
  app.workspacePath = fresh.workspacePath;
  app.textPath = fresh.textPath;
  app.recentListPath = fresh.recentListPath;
  app.configPath = fresh.configPath;
  app.privateTempDir = fresh.privateTempDir;
  app.profileIndex = fresh.profileIndex;
  app.highPerformance = fresh.highPerformance;
  app.newerVersion = fresh.newerVersion;
  app.caption = fresh.caption;
}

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
    std::lock_guard<std::mutex> lock(KeyActivityLock());
    app.keyActivityCountdown = 5;
  }
}

}  // namespace kv
