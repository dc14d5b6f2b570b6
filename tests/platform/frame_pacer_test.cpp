#include "platform/frame_pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv {
namespace {

using Clock = FramePacer::Clock;
using std::chrono::milliseconds;

// Each step: the time the frame ends its work (ms from t0), the rate, and the
// deadline the pacer should sleep to (ms from t0).
TEST(FramePacer, DeadlinesFollowTheScheduleNotTheWork) {
  struct Step {
    int nowMs;
    double fps;
    int wantMs;
  } steps[] = {
      {0, 50, 20},                     // first frame
      {25, 50, 40},                    // 5 ms of work after the deadline: the schedule holds, no drift
      {41, 50, 60},    {59, 25, 100},  // a new rate counts from the last deadline
      {170, 25, 210},                  // overran by more than a period: start over from now
      {180, 0, 180},                   // no rate: no sleep, and the schedule restarts
      {190, 100, 200},
  };
  FramePacer pacer;
  const Clock::time_point t0 = Clock::now();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.nowMs);
    auto deadline = pacer.NextDeadline(s.fps, t0 + milliseconds(s.nowMs));
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(deadline - t0).count(), s.wantMs);
  }
}

// After a long wait for input the schedule moves on by whole periods: input that
// came at any moment is read at the frame boundary a polling loop would have read
// it at, never a whole fresh period later.
TEST(FramePacer, SkippingAWaitKeepsTheFrameBoundaries) {
  struct Case {
    int wokeMs;  // when the wait ended, ms after the last deadline (at 20 ms)
    int wantMs;  // the next frame boundary, ms from t0
  } cases[] = {
      {0, 40},               // woken at the deadline itself: the next boundary
      {1, 40},  {20, 40},    // exactly on a boundary: that one
      {21, 60}, {487, 520},  // many periods later
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wokeMs);
    FramePacer pacer;
    const Clock::time_point t0 = Clock::now();
    ASSERT_EQ(pacer.NextDeadline(50, t0) - t0, milliseconds(20));
    const Clock::time_point woke = t0 + milliseconds(20 + c.wokeMs);
    pacer.SkipTo(50, woke);
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(pacer.NextDeadline(50, woke) - t0).count(), c.wantMs);
  }
  FramePacer fresh;  // nothing scheduled yet: nothing to skip
  const Clock::time_point t0 = Clock::now();
  fresh.SkipTo(50, t0 + milliseconds(100));
  EXPECT_EQ(fresh.NextDeadline(50, t0) - t0, milliseconds(20));
}

TEST(FramePacer, ThirtyFramesAreOneSecond) {
  FramePacer pacer;
  const Clock::time_point t0 = Clock::now();
  Clock::time_point deadline = t0;
  for (int i = 0; i < 30; ++i) deadline = pacer.NextDeadline(30, deadline);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - t0).count();
  EXPECT_NEAR(double(us), 1e6, 30.0);
  // Odd rates never stall the frame loop.
  EXPECT_EQ(pacer.NextDeadline(std::numeric_limits<double>::quiet_NaN(), t0), t0);
  EXPECT_EQ(pacer.NextDeadline(-5, t0), t0);
  EXPECT_EQ(pacer.NextDeadline(std::numeric_limits<double>::infinity(), t0), t0);
}

}  // namespace
}  // namespace kv
