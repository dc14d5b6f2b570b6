#include "platform/frame_pacer.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kv {

FramePacer::Clock::time_point FramePacer::NextDeadline(double fps, Clock::time_point now) {
  if (!(fps > 0) || !std::isfinite(fps)) {
    started_ = false;
    return now;
  }
  // Rates beyond a frame per microsecond are not frames any more; clamp the period.
  auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / std::min(fps, 1e6)));
  if (!started_ || now - deadline_ > period) {
    // First frame, or the last one overran by more than a period: restart from now.
    deadline_ = now;
    started_ = true;
  }
  deadline_ += period;
  return deadline_;
}

void FramePacer::SkipTo(double fps, Clock::time_point now) {
  if (!started_ || !(fps > 0) || !std::isfinite(fps)) return;
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / std::min(fps, 1e6)));
  if (period.count() <= 0 || now <= deadline_) return;
  // The boundaries are deadline_ + k * period; the next Pace adds one period.
  const auto behind = now - deadline_;
  const auto periods = (behind + period - Clock::duration(1)) / period;  // boundaries to pass, >= 1
  deadline_ += (periods - 1) * period;
}

void FramePacer::Pace(double fps) {
  auto now = Clock::now();
  auto deadline = NextDeadline(fps, now);
  if (deadline > now) std::this_thread::sleep_until(deadline);
}

}  // namespace kv
