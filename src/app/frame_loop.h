// The frame loop and the outer loop around it.
//
// One frame: base rate -> close check -> run code check -> frame rate -> hover
// update -> mouse-queue look -> keyboard step -> mouse step -> writing step ->
// clear and draw -> pace. The writing step runs in every frame, whatever is shown
// and also while the window is dragged: writing never waits for the window. The draw step draws and presents only what
// was marked as changed (platform/frame_damage.h); input arriving marks the frame. While the window itself is being
// dragged only the rate policy, the mouse step and the pacing run, so the window keeps its last image and follows the
// pointer at 180 frames per second.
//
// The outer loop re-creates the window after run code 3 (new size) or 4 (window-size
// view during a resize drag) and ends on a negative run code.
#pragma once

#include "app/app_state.h"

namespace kv {

// What the loops need of the main window.
class FrameClient {
 public:
  virtual ~FrameClient() = default;
  virtual void HoverUpdate() = 0;
  virtual void KeyboardStep() = 0;
  virtual void MouseStep() = 0;
  // The engines' writing of one frame (batch state, countdowns, starts, engine
  // steps, finished articles saved and counted, reply boxes following).
  virtual void WritingStep() = 0;
  // Clears the canvas, draws the frame by view mode and presents it; -1 when the
  // close button was released.
  virtual int DrawFrame() = 0;
  // Run code 4: the window-size view at the current size (top bar 77, grip corner,
  // canvas resized, background row 86).
  virtual void EnterSizeView(int width, int height) = 0;
  // Run code 3: full layout at the new size, dialog box re-centred.
  virtual void Rebuild(int width, int height) = 0;
  // After the frame: how long the loop may wait for input before the next one
  // (nothing to draw, nothing moving by itself); 0 paces one frame.
  virtual int QuietWaitMs() { return 0; }
};

// The frame-rate decision of one frame (step 5), separate so it can be tested.
// Uses and updates App(): interaction mode, idle half-seconds, frame rate.
void UpdateFrameRate(bool mouseQuiet, bool keyQuiet, bool foreground, bool minimized);
// Step 2: the base rate.
void UpdateBaseRate(bool foreground);

// Step 1, on every entry of the frame loop: run code 1, the window to the front.
void EnterFrameLoop();
// One frame, steps 2 to 10 (pacing included). Returns kRunRunning while the loop
// goes on, else the run code it leaves with (3, 4 or < 0); a frame that leaves
// stops where it saw the code and does not pace. The real loop and the headless
// tests both run their frames through this.
[[nodiscard]] RunCode RunOneFrame(FrameClient& client);
// Runs frames until the run code leaves the running state; returns 3, 4 or < 0.
RunCode RunFrameLoop(FrameClient& client);
// The outer loop's answer to run code 3 or 4: the client rebuilds (or shows the
// window-size view) and the window is re-created at the new size and place.
void RecreateWindow(FrameClient& client, RunCode runCode);
// Runs the frame loop and re-creates the window on 3 and 4; returns the negative
// run code that ended it.
RunCode RunOuterLoop(FrameClient& client);

}  // namespace kv
