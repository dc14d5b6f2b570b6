#include "platform/headless/headless_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kv {
namespace {

TEST(HeadlessClock, SleepingThreadWakesOnlyWhenVirtualTimeReachesIt) {
  HeadlessPlatform p;
  std::atomic<int> woke{0};
  std::thread timer([&] {
    p.SleepMs(500);
    woke = 1;
  });
  ASSERT_TRUE(p.WaitForSleepers(1));
  // 14 frames at 30 fps are 466 ms: not yet.
  for (int i = 0; i < 14; ++i) p.PaceFrame(30);
  EXPECT_EQ(p.VirtualMs(), 466u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // give a wrong wake-up a chance
  EXPECT_EQ(woke.load(), 0);
  EXPECT_EQ(p.Sleepers(), 1);
  p.PaceFrame(30);  // 500 ms
  timer.join();
  EXPECT_EQ(woke.load(), 1);
  EXPECT_EQ(p.Frame(), 15u);
}

TEST(HeadlessClock, FramesDoNotDriftAndTicksWrap) {
  HeadlessOptions o;
  o.startTicks = 0xFFFFFF00u;
  HeadlessPlatform p(o);
  for (int i = 0; i < 300; ++i) p.PaceFrame(30);  // 300 frames at 30 fps: exactly 10 s
  EXPECT_EQ(p.VirtualMs(), 10000u);
  EXPECT_EQ(p.Ticks(), uint32_t(0xFFFFFF00u + 10000u));
  p.PaceFrame(0);  // no rate: a frame, but no time
  EXPECT_EQ(p.VirtualMs(), 10000u);
  p.AdvanceTime(5);
  EXPECT_EQ(p.VirtualMs(), 10005u);
  // The frame thread's own sleep moves the clock instead of waiting forever.
  p.SleepMs(1000);
  EXPECT_EQ(p.VirtualMs(), 11005u);
}

TEST(HeadlessClock, TimerThreadIsDrivenByFrames) {
  HeadlessPlatform p;
  std::atomic<int> ticks{0};
  std::atomic<bool> stop{false};
  std::thread timer([&] {
    while (!stop) {
      p.SleepMs(500);
      ++ticks;
    }
  });
  ASSERT_TRUE(p.WaitForSleepers(1));  // asleep from virtual time 0
  // 3 virtual seconds of frames; each wait lets the timer catch up.
  for (int i = 0; i < 180; ++i) {
    p.PaceFrame(60);
    if ((i + 1) % 30 == 0) {
      // The timer thread is due: wait until it has ticked and sleeps again.
      int want = (i + 1) / 30;
      while (ticks.load() < want) std::this_thread::yield();
      ASSERT_TRUE(p.WaitForSleepers(1));
    }
  }
  EXPECT_EQ(ticks.load(), 6);
  stop = true;
  p.AdvanceTime(500);
  timer.join();
}

TEST(HeadlessClock, DestroyingThePlatformReleasesSleepers) {
  std::atomic<bool> done{false};
  std::thread t;
  {
    HeadlessPlatform p;
    t = std::thread([&] {
      p.SleepMs(100000);
      done = true;
    });
    ASSERT_TRUE(p.WaitForSleepers(1));
  }
  t.join();
  EXPECT_TRUE(done.load());
}

TEST(HeadlessClock, LocalTimeRollsOverDaysMonthsAndYears) {
  struct Case {
    LocalTime start;
    int64_t ms;
    LocalTime want;  // weekday checked too
  } cases[] = {
      {{2024, 5, 20, 23, 59, 59, 1, 900}, 200, {2024, 5, 21, 0, 0, 0, 2, 100}},
      {{2024, 2, 28, 12, 0, 0, 3, 0}, 86400000, {2024, 2, 29, 12, 0, 0, 4, 0}},  // leap day
      {{2023, 2, 28, 12, 0, 0, 2, 0}, 86400000, {2023, 3, 1, 12, 0, 0, 3, 0}},
      {{2024, 12, 31, 23, 0, 0, 2, 0}, 3600000, {2025, 1, 1, 0, 0, 0, 3, 0}},
      {{2024, 1, 1, 0, 0, 0, 1, 0}, -1, {2023, 12, 31, 23, 59, 59, 0, 999}},
  };
  for (const auto& c : cases) {
    LocalTime t = AddMilliseconds(c.start, c.ms);
    SCOPED_TRACE(testing::Message() << c.want.year << "-" << c.want.month << "-" << c.want.day);
    EXPECT_EQ(t.year, c.want.year);
    EXPECT_EQ(t.month, c.want.month);
    EXPECT_EQ(t.day, c.want.day);
    EXPECT_EQ(t.hour, c.want.hour);
    EXPECT_EQ(t.minute, c.want.minute);
    EXPECT_EQ(t.second, c.want.second);
    EXPECT_EQ(t.millisecond, c.want.millisecond);
    EXPECT_EQ(t.weekday, c.want.weekday);
  }
  HeadlessOptions o;
  o.startTime = {2024, 5, 20, 23, 59, 0, 1, 0};
  HeadlessPlatform p(o);
  p.AdvanceTime(61000);
  LocalTime now = p.Now();
  EXPECT_EQ(now.day, 21);
  EXPECT_EQ(now.minute, 0);
  EXPECT_EQ(now.second, 1);
  EXPECT_EQ(now.weekday, 2);
}

}  // namespace
}  // namespace kv
