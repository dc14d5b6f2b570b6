// Frame pacing on the real clock: each frame ends at the previous frame's deadline
// plus one period, so the rate does not drift with the time the frame's work took.
// A frame that overran by more than a whole period starts a fresh schedule instead
// of rushing the next frames through to catch up.
#pragma once

#include <chrono>

namespace kv {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Sleeps until the end of the current frame at `fps` frames per second. A rate
  // that is not a positive number does not sleep and restarts the schedule.
  void Pace(double fps);

  // The deadline Pace would sleep to for `fps`, given the time now; updates the
  // schedule. Split out so the schedule can be checked without sleeping.
  Clock::time_point NextDeadline(double fps, Clock::time_point now);

  // After a wait longer than a frame: moves the schedule on by whole periods, so
  // that the next Pace ends at the first frame boundary at or after `now` instead
  // of starting a fresh schedule a whole period later.
  void SkipTo(double fps, Clock::time_point now);

 private:
  bool started_ = false;
  Clock::time_point deadline_{};
};

}  // namespace kv
