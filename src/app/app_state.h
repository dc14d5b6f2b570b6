// The application shell's values for one run: run code, frame rates, interaction
// mode, the timer threads and their counters, window geometry and the working paths.
// Start-up builds one and makes it current (CurrentApp); a test builds a fresh one,
// so a fresh AppState is what a fresh process starts with. Main thread only, except
// where a comment names the timer threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace kv {

// Run codes of the frame loop.
enum class RunCode : int {
  kRunning = 1,
  kRebuild = 3,   // new window size: re-lay out, re-create the window
  kSizeView = 4,  // resize drag moved: window-size view at the new size
  kQuit = -1,
  kQuitUpdate = -99,  // quit and start the updater
};
inline constexpr RunCode kRunRunning = RunCode::kRunning, kRunRebuild = RunCode::kRebuild,
                         kRunSizeView = RunCode::kSizeView, kRunQuit = RunCode::kQuit,
                         kRunQuitUpdate = RunCode::kQuitUpdate;

// What the user is doing now; each mode has its frame rate (InteractionRate).
enum class InteractionMode : int {
  kIdle = -1,
  kUnused0 = 0,  // set by nothing; Esc returns it to idle
  kWindowDrag = 1,
  kResizeDrag = 2,
  kPress = 3,  // pressing or right-dragging on the board or a panel
  kPanelDrag = 5,
  kTyping = 8,  // ends five half-seconds after the last key
  kMenu = 9,    // a context menu is open
};

// What holds the pointer: nothing, the window drag, the resize grip, or a panel's
// own drag (the value is then the panel's id, 1..7: PanelCapture).
enum class Capture : int { kNone = -1, kWindowDrag = -2, kResizeGrip = -7 };
constexpr Capture PanelCapture(int panel) { return static_cast<Capture>(panel); }

// The newer version's numbers and its change kind (0..7, low three bits used).
struct NewerVersionRecord {
  int major = 0, minor = 0, build = 0;
  int changeKind = 0;
};

// The two timer threads (timers.cpp) and what stops them. The stop request comes
// first, so it outlives the threads; a thread still running when this goes is
// stopped and joined (a program that ends without StopTimerThreads, a start-up
// failure, never leaves a joinable thread behind).
struct TimerThreads {
  struct Thread {
    std::thread thread;
    std::atomic<bool> running{false};
  };
  std::mutex stopMutex;
  std::condition_variable stopCv;
  bool stop = false;  // guarded by stopMutex
  Thread half, one;

  TimerThreads() = default;
  TimerThreads(const TimerThreads&) = delete;
  TimerThreads& operator=(const TimerThreads&) = delete;
  ~TimerThreads();
};

struct AppState {
  // --- frame loop (main thread) -------------------------------------------------
  RunCode runCode = RunCode::kRunning;
  int baseRate = 30;
  int frameRate = 30;
  InteractionMode interactionMode = InteractionMode::kIdle;
  int interactionRate = 30;
  uint8_t noMouseMessage = 0;
  uint8_t noKeyMessage = 0;
  int viewMode = 1;  // 0 writing-wizard view, 1 board view
  Capture capture = Capture::kNone;

  // --- shared with the timer threads ---------------------------------------------
  std::atomic<int> idleHalfSeconds{0};
  std::atomic<int> blinkPhase{0};
  std::atomic<int> boostCountdown{0};
  // Guards keyActivityCountdown (the main thread and the half-second thread).
  std::mutex keyActivityLock;
  int keyActivityCountdown = 0;
  // When the blink phase last turned (platform ticks): a quiet frame loop waits
  // for input until the next turn.
  std::atomic<uint32_t> blinkTurnedMs{0};

  // --- window geometry -----------------------------------------------------------
  int windowWidth = 0, windowHeight = 0;
  int windowX = 0, windowY = 0;
  int centred = 0;                           // non-zero: the window stands at windowX, windowY
  uint16_t savedWidth = 0, savedHeight = 0;  // mirrored in the scene header

  // --- paths (GBK) -----------------------------------------------------------------
  std::string workDir, tmpPath, workspacePath, textPath, recentListPath, configPath;
  std::string privateTempDir;
  int profileIndex = 7;
  bool highPerformance = false;           // option byte 2 of the current profile
  bool newerVersion = false;              // a newer program version was announced
  NewerVersionRecord newerVersionRecord;  // what was announced (update_notice.cpp)
  std::string caption;                    // the window title of the open scene (GBK)

  // --- the timer threads (last: they go first, while what they use is still there)
  TimerThreads timers;
};

// The current shell state (aborts when none is set).
AppState& App();

// Makes `state` the current shell state for this object's life; restores the one
// before.
class CurrentApp {
 public:
  explicit CurrentApp(AppState& state);
  ~CurrentApp();
  CurrentApp(const CurrentApp&) = delete;
  CurrentApp& operator=(const CurrentApp&) = delete;

 private:
  AppState* previous_;
};

// Program version, compared as one integer: major * 1,000,000 + minor * 10,000 + build.
// The numbers come from the build (the project's version).
inline constexpr int kVersionMajor = KORVALIN_VERSION_MAJOR, kVersionMinor = KORVALIN_VERSION_MINOR,
                     kVersionBuild = KORVALIN_VERSION_BUILD;
inline constexpr int kProgramVersion = kVersionMajor * 1000000 + kVersionMinor * 10000 + kVersionBuild;

// Sets the interaction mode with its rate and resets the idle half-seconds; mode 8
// (typing) also arms the key-activity countdown.
void SetInteractionMode(InteractionMode mode);
// Interaction rate of a mode (both columns of the rate table).
int InteractionRate(InteractionMode mode, bool highPerformance);

}  // namespace kv
