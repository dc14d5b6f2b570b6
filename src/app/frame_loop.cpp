#include "app/frame_loop.h"

#include <mutex>

#include "app/app_state.h"
#include "platform/frame_damage.h"
#include "platform/large_block.h"
#include "platform/platform.h"

namespace kv {

void UpdateBaseRate(bool foreground) {
  AppState& app = App();
  if (app.highPerformance) {
    app.baseRate = 60;
    app.idleHalfSeconds = 0;
  } else if (foreground) {
    app.baseRate = 60;  // never lowered again by the loop
  }
}

void UpdateFrameRate(bool mouseQuiet, bool keyQuiet, bool foreground, bool minimized) {
  AppState& app = App();
  if (app.interactionMode == InteractionMode::kIdle) {
    if (mouseQuiet && keyQuiet && app.boostCountdown.load() <= 0) {
      bool idleLong = app.idleHalfSeconds.load() > 5;
      if (foreground)
        app.frameRate = idleLong ? 60 : app.baseRate;
      else
        app.frameRate = (minimized || idleLong) ? 60 : app.baseRate;
    } else {
      app.idleHalfSeconds = 0;
      app.frameRate = app.baseRate;
    }
  } else if (app.interactionMode == InteractionMode::kTyping) {
    int countdown;
    {
      std::lock_guard<std::mutex> lock(app.keyActivityLock);
      countdown = app.keyActivityCountdown;
    }
    if (countdown <= 0)
      app.interactionMode = InteractionMode::kIdle;  // this frame keeps the rate it had
    else
      app.frameRate = app.interactionRate;
  } else {
    app.frameRate = app.interactionRate;
  }
}

void EnterFrameLoop() {
  App().runCode = kRunRunning;
  Sys().Activate();
}

RunCode RunOneFrame(FrameClient& client) {
  AppState& app = App();
  Platform& sys = Sys();
  UpdateBaseRate(sys.IsForeground());
  if (!sys.IsRunning()) {
    app.runCode = kRunQuit;
    return app.runCode;
  }
  if (static_cast<int>(app.runCode) < 0 || app.runCode == kRunRebuild || app.runCode == kRunSizeView)
    return app.runCode;
  const bool dragging = app.capture == Capture::kWindowDrag;
  UpdateFrameRate(app.noMouseMessage != 0, app.noKeyMessage != 0, sys.IsForeground(), sys.IsMinimized());
  // Input changes what is shown in this frame and, through the hover update, in the
  // next; a turn of the blink phase changes whatever blinks.
  if (sys.HasMouseMsg() || sys.HasKeyMsg()) Damage().MarkInput();
  Damage().NoteBlinkPhase(app.blinkPhase.load());
  if (!dragging) client.HoverUpdate();
  app.noMouseMessage = sys.HasMouseMsg() ? 0 : 1;
  if (!dragging) client.KeyboardStep();
  client.MouseStep();
  client.WritingStep();
  if (!dragging && client.DrawFrame() == -1) {
    app.runCode = kRunQuit;
    return app.runCode;
  }
  ReleaseIdleLargeBlocks();
  // A window with nothing to show until input comes (or the caret turns) does not
  // wake for every frame to find nothing.
  const int quietMs = dragging ? 0 : client.QuietWaitMs();
  if (quietMs > 0)
    sys.PaceFrameUntilInput(app.frameRate, quietMs);
  else
    sys.PaceFrame(app.frameRate);
  return kRunRunning;
}

RunCode RunFrameLoop(FrameClient& client) {
  EnterFrameLoop();
  for (;;) {
    const RunCode code = RunOneFrame(client);
    if (code != kRunRunning) return code;
  }
}

void RecreateWindow(FrameClient& client, RunCode runCode) {
  AppState& app = App();
  if (runCode == kRunSizeView)
    client.EnterSizeView(app.windowWidth, app.windowHeight);
  else if (runCode == kRunRebuild)
    client.Rebuild(app.windowWidth, app.windowHeight);
  if (!app.centred) {
    // Filling the work area of the monitor the window is on, wherever that starts.
    const WorkArea wa = Sys().DesktopWorkArea();
    app.windowX = wa.left;
    app.windowY = wa.top;
  }
  Sys().OpenWindow(app.windowWidth, app.windowHeight, app.windowX, app.windowY);
  Sys().MoveWindow(app.windowX, app.windowY);
}

RunCode RunOuterLoop(FrameClient& client) {
  for (;;) {
    const RunCode code = RunFrameLoop(client);
    if (static_cast<int>(code) < 0) return code;
    RecreateWindow(client, code);
  }
}

}  // namespace kv
