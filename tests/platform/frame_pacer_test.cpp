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
      {0, 50, 20},     // first frame
      {25, 50, 40},    // 5 ms of work after the deadline: the schedule holds, no drift
      {41, 50, 60},
      {59, 25, 100},   // a new rate counts from the last deadline
      {170, 25, 210},  // overran by more than a period: start over from now
      {180, 0, 180},   // no rate: no sleep, and the schedule restarts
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
