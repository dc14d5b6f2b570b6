// Process-wide values of the application shell: run code, frame rates, interaction
// mode, timers' counters, window geometry and the working paths. Main thread only,
// except where a comment names the timer threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kv {

// Run codes of the frame loop.
enum : int {
  kRunRunning = 1,
  kRunRebuild = 3,      // new window size: re-lay out, re-create the window
  kRunSizeView = 4,     // resize drag moved: window-size view at the new size
  kRunQuit = -1,
  kRunQuitUpdate = -99, // quit and start the updater
};

struct AppState {
  // --- frame loop (main thread) -------------------------------------------------
  int runCode = kRunRunning;
  int baseRate = 30;
  int frameRate = 30;
  int interactionMode = -1;
  int interactionRate = 30;
  uint8_t noMouseMessage = 0;
  uint8_t noKeyMessage = 0;
  int viewMode = 1;   // 0 writing-wizard view, 1 board view
  int capture = -1;   // -1 none, -2 window drag, -7 resize grip, 1..7 panel drag

  // --- shared with the timer threads ---------------------------------------------
  std::atomic<int> idleHalfSeconds{0};
  std::atomic<int> blinkPhase{0};
  std::atomic<int> boostCountdown{0};
  int keyActivityCountdown = 0;  // guarded by KeyActivityLock()

  // --- window geometry -----------------------------------------------------------
  int windowWidth = 0, windowHeight = 0;
  int windowX = 0, windowY = 0;
  int centred = 0;          // non-zero: the window stands at windowX, windowY
  uint16_t savedWidth = 0, savedHeight = 0;  // mirrored in the scene header

  // --- paths (GBK) -----------------------------------------------------------------
  std::string workDir, tmpPath, workspacePath, textPath, recentListPath, configPath;
  std::string privateTempDir;
  int profileIndex = 7;
  bool highPerformance = false;  // option byte 2 of the current profile
  bool newerVersion = false;     // a newer program version was announced
  std::string caption;           // the window title of the open scene (GBK)
};

AppState& App();
// Every value back to what a fresh process starts with (the key-activity countdown
// under its lock). Tests reset through this before they set what they need.
void ResetAppState();

// Program version, compared as one integer: major * 1,000,000 + minor * 10,000 + build.
inline constexpr int kVersionMajor = 3, kVersionMinor = 1, kVersionBuild = 0;
inline constexpr int kProgramVersion = kVersionMajor * 1000000 + kVersionMinor * 10000 + kVersionBuild;

// Sets the interaction mode with its rate and resets the idle half-seconds; mode 8
// (typing) also arms the key-activity countdown.
void SetInteractionMode(int mode);
// Interaction rate of a mode (both columns of the rate table).
int InteractionRate(int mode, bool highPerformance);

}  // namespace kv
