// The frame loop and the outer loop on the headless backend with a virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "app/app_state.h"
#include "app/frame_loop.h"
#include "app/startup.h"
#include "app/timers.h"
#include "platform/headless/headless_platform.h"

namespace kv {
namespace {

// A main window stand-in whose steps run what the test gives them and count calls.
class ScriptedClient : public FrameClient {
 public:
  std::function<void(int frame)> onMouse;
  std::function<void(int frame)> onKeys;
  int hovers = 0, keySteps = 0, mouseSteps = 0, writingSteps = 0, draws = 0, sizeViews = 0, rebuilds = 0;
  int frame = 0;

  void HoverUpdate() override { ++hovers; }
  void KeyboardStep() override {
    ++keySteps;
    if (onKeys) onKeys(frame);
  }
  void MouseStep() override {
    ++mouseSteps;
    if (onMouse) onMouse(frame);
    ++frame;
  }
  void WritingStep() override { ++writingSteps; }
  int DrawFrame() override {
    ++draws;
    return 0;
  }
  void EnterSizeView(int, int) override { ++sizeViews; }
  void Rebuild(int, int) override { ++rebuilds; }
};

class FrameLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlatform(&sys_);
    AppState& a = App();
    a.windowWidth = 800;
    a.windowHeight = 600;
    a.windowX = 10;
    a.windowY = 20;
    a.centred = -1;
    sys_.OpenWindow(800, 600, 10, 20);
  }
  void TearDown() override {
    StopTimerThreads();
    SetPlatform(nullptr);
  }
  int OpenCalls() {
    int n = 0;
    for (const WindowCall& c : sys_.WindowCalls()) n += c.kind == WindowCall::kOpen;
    return n;
  }

  HeadlessPlatform sys_;
  ShellStates states_;  // goes before the platform its timer threads hold
};

TEST_F(FrameLoop, QuitCodeFromAButtonEndsTheLoopBeforeTheNextDraw) {
  ScriptedClient c;
  c.onMouse = [](int frame) {
    if (frame == 2) App().runCode = kRunQuitUpdate;  // e.g. "立即更新" released
  };
  EXPECT_EQ(RunFrameLoop(c), kRunQuitUpdate);
  // The frame that set the code still draws; the next frame ends before drawing.
  EXPECT_EQ(c.mouseSteps, 3);
  EXPECT_EQ(c.draws, 3);
}

TEST_F(FrameLoop, CloseThroughTheSystemEndsWithMinusOne) {
  ScriptedClient c;
  c.onMouse = [this](int frame) {
    if (frame == 1) sys_.RequestClose();
  };
  EXPECT_EQ(RunFrameLoop(c), kRunQuit);
  EXPECT_EQ(c.draws, 2);
}

TEST_F(FrameLoop, ResizeDragRecreatesTheWindowOnEveryMoveAndOnceAfterRelease) {
  ScriptedClient c;
  // Three frames with a grip move each (run code 4 and a new size), then the release
  // (run code 3), then a close.
  c.onMouse = [this](int) {
    static int moves = 0;
    AppState& a = App();
    if (moves < 3) {
      ++moves;
      a.capture = Capture::kResizeGrip;
      a.windowWidth += 10;
      a.runCode = kRunSizeView;
    } else if (moves == 3) {
      ++moves;
      a.capture = Capture::kNone;
      a.runCode = kRunRebuild;
    } else {
      sys_.RequestClose();
    }
  };
  const int before = OpenCalls();
  EXPECT_EQ(RunOuterLoop(c), kRunQuit);
  EXPECT_EQ(OpenCalls() - before, 4);
  EXPECT_EQ(c.sizeViews, 3);
  EXPECT_EQ(c.rebuilds, 1);
  int w = 0, h = 0;
  sys_.WindowSize(&w, &h);
  EXPECT_EQ(w, 830);
  EXPECT_EQ(h, 600);
}

TEST_F(FrameLoop, WindowDragSkipsHoverKeysAndDrawingButPacesAt180) {
  ScriptedClient c;
  c.onMouse = [this](int frame) {
    if (frame == 0) {
      App().capture = Capture::kWindowDrag;
      SetInteractionMode(InteractionMode::kWindowDrag);
    }
    if (frame == 5) sys_.RequestClose();
  };
  const uint64_t t0 = sys_.VirtualMs();
  RunFrameLoop(c);
  EXPECT_EQ(c.mouseSteps, 6);
  EXPECT_EQ(c.writingSteps, 6) << "the engines write on while the window moves";
  EXPECT_EQ(c.hovers, 1);
  EXPECT_EQ(c.keySteps, 1);
  EXPECT_EQ(c.draws, 1);
  // Frame 0 paced at the base rate (60: the window is in the foreground), frames
  // 1..5 at 180 frames per second.
  const uint64_t elapsed = sys_.VirtualMs() - t0;
  EXPECT_NEAR(static_cast<double>(elapsed), 1000.0 / 60 + 5 * 1000.0 / 180, 2.0);
  App().capture = Capture::kNone;
}

TEST_F(FrameLoop, TypingReturnsToIdleFiveHalfSecondsAfterTheLastKey) {
  ScriptedClient c;
  int typedAt = -1, idleAt = -1;
  uint64_t nextTick = 500;
  c.onKeys = [&](int frame) {
    if (frame == 3) {
      SetInteractionMode(InteractionMode::kTyping);  // a key message arrived
      typedAt = frame;
    }
    if (typedAt >= 0 && idleAt < 0 && App().interactionMode == InteractionMode::kIdle) idleAt = frame;
    if (frame == 200) sys_.RequestClose();
  };
  // The half-second work, run exactly on the virtual clock's half seconds.
  c.onMouse = [&](int) {
    while (sys_.VirtualMs() >= nextTick) {
      HalfSecondTick();
      nextTick += 500;
    }
  };
  RunFrameLoop(c);
  ASSERT_GE(idleAt, 0) << "typing never ended";
  // Five half-second ticks after the key: between 2.0 and 2.5 s of frames at the
  // typing rate of 30 per second, depending on where the key fell in its tick.
  EXPECT_GE(idleAt - typedAt, 60);
  EXPECT_LE(idleAt - typedAt, 76);
}

TEST_F(FrameLoop, TimerThreadsFollowTheVirtualClock) {
  App().idleHalfSeconds = 0;
  App().boostCountdown = 20;
  const int blink = App().blinkPhase.load();
  StartHalfSecondThread();
  StartOneSecondThread();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sys_.AdvanceTime(2000);
  for (int i = 0; i < 500 && (App().idleHalfSeconds.load() < 4 || App().boostCountdown.load() > 18); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(App().idleHalfSeconds.load(), 4);
  EXPECT_EQ(App().blinkPhase.load(), blink);  // toggled four times
  EXPECT_EQ(App().boostCountdown.load(), 18);
  StopTimerThreads();
}

TEST_F(FrameLoop, HighPerformanceRunsAt60AndKeepsIdleAtZero) {
  App().highPerformance = true;
  ScriptedClient c;
  c.onMouse = [this](int frame) {
    EXPECT_EQ(App().idleHalfSeconds.load(), 0);
    if (frame == 10) sys_.RequestClose();
  };
  RunFrameLoop(c);
  EXPECT_EQ(App().baseRate, 60);
}

}  // namespace
}  // namespace kv
