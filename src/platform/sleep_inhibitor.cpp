/*
 * Hands out the platform's one sleep inhibitor, creating a recording one when none is set. Lookup
 * and replacement both run under servicesMutex_. A reference from SleepHold dangles after the next
 * SetSleepHold, so fetch it afresh.
 */
#include "platform/sleep_inhibitor.h"

#include <atomic>
#include <mutex>

#include "platform/platform.h"

namespace kv {
namespace {

// Records the wish; holds nothing.
class StandInInhibitor final : public SleepInhibitor {
 public:
  void Hold(bool on) override { held_.store(on, std::memory_order_relaxed); }
  bool Held() const override { return held_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace

SleepInhibitor& Platform::SleepHold() {
  std::lock_guard<std::mutex> lock(servicesMutex_);
  if (!sleepHold_) sleepHold_ = std::make_unique<StandInInhibitor>();
  return *sleepHold_;
}

void Platform::SetSleepHold(std::unique_ptr<SleepInhibitor> inhibitor) {
  // Declared outside the locked block so that the old inhibitor's Hold and destructor run after
  // servicesMutex_ is released.
  std::unique_ptr<SleepInhibitor> old;
  {
    std::lock_guard<std::mutex> lock(servicesMutex_);
    old = std::move(sleepHold_);
    sleepHold_ = std::move(inhibitor);
  }
  if (old) old->Hold(false);
}

SleepInhibitor& Inhibitor() { return Sys().SleepHold(); }
void SetSleepInhibitor(std::unique_ptr<SleepInhibitor> inhibitor) { Sys().SetSleepHold(std::move(inhibitor)); }

}  // namespace kv
