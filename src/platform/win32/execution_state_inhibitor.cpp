// The sleep inhibitor on Windows: SetThreadExecutionState keeps the system awake
// while the frame thread (which asks, and lives as long as the window) says so.
#include <windows.h>

#include <atomic>

#include "platform/sleep_inhibitor.h"

namespace kv {
namespace {

class ExecutionStateInhibitor final : public SleepInhibitor {
 public:
  ~ExecutionStateInhibitor() override { Hold(false); }
  void Hold(bool on) override {
    if (held_.exchange(on) == on) return;
    // A call costs nothing and never blocks: no thread of its own is needed.
    SetThreadExecutionState(on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS);
  }
  bool Held() const override { return held_.load(); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace

std::unique_ptr<SleepInhibitor> MakeSystemSleepInhibitor() { return std::make_unique<ExecutionStateInhibitor>(); }

}  // namespace kv
