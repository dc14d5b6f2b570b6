// The frame-rate policy and the window placement, without a window.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "app/app_state.h"
#include "app/frame_loop.h"
#include "app/startup.h"
#include "app/timers.h"

namespace kv {
namespace {

// Exercises the frame-rate rules by calling the tick and update functions directly, so half
// seconds pass without threads or a clock. Those functions read and write the shell state behind
// App(), and the fixture installs a new one before each test. A frame is imitated by a tick
// followed by an update, after which the rates and counters are read back. The placement tests
// need no such state, since PlaceWindow gets the saved size and work area as arguments and returns
// its answer.
class FramePolicy : public ::testing::Test {
 protected:
  // A fresh shell state, as a new process has (the table of idle cases takes one
  // for each case).
  void SetUp() override {
    // The guard goes before the state it was built on. Without this, a repeated SetUp would
    // destroy the old state first, and the old guard's destructor would run after the new guard's
    // constructor.
    current_.reset();
    app_ = std::make_unique<AppState>();
    current_ = std::make_unique<CurrentApp>(*app_);
  }
  // Declared before current_, because members are destroyed in reverse order and the guard must go
  // first.
  std::unique_ptr<AppState> app_;
  std::unique_ptr<CurrentApp> current_;
};

TEST_F(FramePolicy, HighPerformanceKeepsBaseRate60AndIdleAtZero) {
  App().highPerformance = true;
  // Ten ticks would carry the idle count past the limit of 5 if high performance did not hold it
  // at zero.
  for (int frame = 0; frame < 10; ++frame) {
    HalfSecondTick();
    UpdateBaseRate(false);
    EXPECT_EQ(App().baseRate, 60);
    EXPECT_EQ(App().idleHalfSeconds.load(), 0);
  }
}

TEST_F(FramePolicy, ForegroundRaisesBaseRateForGood) {
  UpdateBaseRate(true);
  EXPECT_EQ(App().baseRate, 60);
  // The window is now in the background, and the rate must not fall back to the 30 of a fresh
  // state.
  UpdateBaseRate(false);
  EXPECT_EQ(App().baseRate, 60);
}

TEST_F(FramePolicy, TypingEndsFiveHalfSecondsAfterTheLastKey) {
  SetInteractionMode(InteractionMode::kTyping);
  EXPECT_EQ(App().interactionRate, 30);
  for (int tick = 0; tick < 4; ++tick) {
    HalfSecondTick();
    UpdateFrameRate(true, true, true, false);
    EXPECT_EQ(App().interactionMode, InteractionMode::kTyping) << "tick " << tick;
    EXPECT_EQ(App().frameRate, 30);
  }
  HalfSecondTick();
  // No rule yields 45, so finding it afterwards proves that the update left the rate alone.
  App().frameRate = 45;  // whatever the last frame had
  UpdateFrameRate(true, true, true, false);
  EXPECT_EQ(App().interactionMode, InteractionMode::kIdle);
  EXPECT_EQ(App().frameRate, 45) << "the frame that ends typing keeps its rate";
}

// The four flags are passed to UpdateFrameRate in this order; idle and boost are loaded into the
// counters beforehand.
struct IdleCase {
  bool mouseQuiet, keyQuiet, foreground, minimized;
  int idle, boost, expectRate;
  const char* what;
};

TEST_F(FramePolicy, IdleRule) {
  const IdleCase cases[] = {
      {true, true, true, false, 0, 0, 30, "foreground, just idle: base rate"},
      {true, true, true, false, 6, 0, 60, "foreground, idle > 5: 60"},
      {true, true, false, false, 0, 0, 30, "background, not minimised: base"},
      {true, true, false, true, 0, 0, 60, "background, minimised: 60"},
      {false, true, false, false, 9, 0, 30, "input in the last frame: base rate"},
      {true, false, true, false, 9, 0, 30, "key in the last frame: base rate"},
      {true, true, true, false, 9, 3, 30, "boost running: base rate"},
  };
  for (const IdleCase& c : cases) {
    SetUp();
    App().idleHalfSeconds = c.idle;
    App().boostCountdown = c.boost;
    UpdateFrameRate(c.mouseQuiet, c.keyQuiet, c.foreground, c.minimized);
    EXPECT_EQ(App().frameRate, c.expectRate) << c.what;
    // Input or a running boost also restarts the idle count. These rows begin at 9, above the
    // limit, so their base rate cannot come from a low count.
    if (!c.mouseQuiet || !c.keyQuiet || c.boost > 0) {
      EXPECT_EQ(App().idleHalfSeconds.load(), 0) << c.what;
    }
  }
}

TEST_F(FramePolicy, InteractionRates) {
  // The three arrays are read by the same index. With the second argument true, rates of 30 rise
  // to 60, while 60 and 180 stay as they are.
  const int modes[] = {0, 1, 2, 3, 5, 8, 9};
  const int normal[] = {60, 180, 60, 30, 30, 30, 30};
  const int fast[] = {60, 180, 60, 60, 60, 60, 60};
  for (size_t i = 0; i < std::size(modes); ++i) {
    EXPECT_EQ(InteractionRate(static_cast<InteractionMode>(modes[i]), false), normal[i]) << modes[i];
    EXPECT_EQ(InteractionRate(static_cast<InteractionMode>(modes[i]), true), fast[i]) << modes[i];
  }
  App().idleHalfSeconds = 7;
  SetInteractionMode(InteractionMode::kWindowDrag);
  UpdateFrameRate(false, false, true, false);
  EXPECT_EQ(App().frameRate, 180);
  EXPECT_EQ(App().idleHalfSeconds.load(), 0);
}

TEST_F(FramePolicy, BoostCountsDownToZero) {
  App().boostCountdown = 2;
  OneSecondTick();
  OneSecondTick();
  // The third tick finds the counter already at zero and must not take it to -1.
  OneSecondTick();
  EXPECT_EQ(App().boostCountdown.load(), 0);
}

struct PlaceCase {
  int savedW, savedH;
  int x, y, w, h, centred;
  bool writeBack;
};

TEST(WindowPlacement, SavedSizeAgainstWorkArea) {
  // The numbers are edges (left, top, right, bottom), not a size. A saved 1800x950 is centred at
  // (1920-1800)/2 = 60 and (1040-950)/2 = 45; for 401x301 the halves 759.5 and 369.5 are cut to
  // 759 and 369. One side too long, as in 2000x950, gives up both saved sides and fills the area,
  // while an exact fit is kept.
  const WorkArea area{0, 0, 1920, 1040};
  const PlaceCase cases[] = {
      {1800, 950, 60, 45, 1800, 950, -1, false}, {2000, 950, 0, 0, 1920, 1040, 0, true},
      {1800, 1100, 0, 0, 1920, 1040, 0, true},   {0, 0, 0, 0, 1920, 1040, 0, true},
      {1920, 1040, 0, 0, 1920, 1040, -1, false}, {401, 301, 759, 369, 401, 301, -1, false},
  };
  for (const PlaceCase& c : cases) {
    WindowPlacement p = PlaceWindow(c.savedW, c.savedH, area);
    EXPECT_EQ(p.x, c.x) << c.savedW << "x" << c.savedH;
    EXPECT_EQ(p.y, c.y) << c.savedW << "x" << c.savedH;
    EXPECT_EQ(p.width, c.w);
    EXPECT_EQ(p.height, c.h);
    EXPECT_EQ(p.centred, c.centred);
    EXPECT_EQ(p.savedSizeChanged, c.writeBack);
    EXPECT_EQ(p.savedWidth, c.w);
    EXPECT_EQ(p.savedHeight, c.h);
  }
}

// The work area as a taskbar at the top or left, or a second monitor, leaves it:
// the window stands inside it, centred or filling it.
TEST(WindowPlacement, InsideWorkAreasThatDoNotStartAtTheCorner) {
  struct Case {
    WorkArea area;
    int savedW, savedH;
    int x, y, w, h;
  };
  // The area's own width decides: 1900 is below the right edge of 1920 but exceeds 1920-62 = 1858,
  // so the window fills the area. Negative edges work alike: x is -1280+(1280-1000)/2 = -1140 and
  // y is 200+(1024-700)/2 = 362.
  const Case cases[] = {
      {{0, 40, 1920, 1080}, 1800, 950, 60, 85, 1800, 950},        // taskbar at the top
      {{62, 0, 1920, 1080}, 0, 0, 62, 0, 1858, 1080},             // taskbar on the left, no saved size
      {{62, 0, 1920, 1080}, 1900, 950, 62, 0, 1858, 1080},        // too wide for it: fills it
      {{1920, 0, 3200, 1024}, 1800, 950, 1920, 0, 1280, 1024},    // a smaller second monitor on the right
      {{-1280, 200, 0, 1224}, 1000, 700, -1140, 362, 1000, 700},  // a second monitor on the left, lower
      {{100, 50, 2020, 1090}, 1800, 950, 160, 95, 1800, 950},     // both offsets
  };
  for (const Case& c : cases) {
    const WindowPlacement p = PlaceWindow(c.savedW, c.savedH, c.area);
    EXPECT_EQ(p.x, c.x) << c.area.left << "," << c.area.top;
    EXPECT_EQ(p.y, c.y) << c.area.left << "," << c.area.top;
    EXPECT_EQ(p.width, c.w);
    EXPECT_EQ(p.height, c.h);
    EXPECT_GE(p.x, c.area.left);
    EXPECT_GE(p.y, c.area.top);
    EXPECT_LE(p.x + p.width, c.area.right);
    EXPECT_LE(p.y + p.height, c.area.bottom);
  }
}

TEST(WorkingPaths, TmpOnlyWithoutArguments) {
  AppState app;
  CurrentApp current(app);
  InitWorkingPaths("/w", false);
  EXPECT_EQ(App().tmpPath, "/w/tmp");
  EXPECT_EQ(App().recentListPath, "/w/table.cfg");
  EXPECT_EQ(App().configPath, "/w/config.cfg");
  // Run again on the same state, so the tmp path of the first call has to be cleared, not just
  // left unset.
  InitWorkingPaths("/w", true);
  EXPECT_EQ(App().tmpPath, "");
  EXPECT_EQ(App().textPath, "/w/text");
  EXPECT_EQ(App().workspacePath, "/w/workspace");
}

}  // namespace
}  // namespace kv
