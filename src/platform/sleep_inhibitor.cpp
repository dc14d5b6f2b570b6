#include "platform/sleep_inhibitor.h"

#include <atomic>
#include <mutex>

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

std::mutex g_inhibitorMutex;
std::unique_ptr<SleepInhibitor> g_inhibitor;

}  // namespace

SleepInhibitor& Inhibitor() {
  std::lock_guard<std::mutex> lock(g_inhibitorMutex);
  if (!g_inhibitor) g_inhibitor = std::make_unique<StandInInhibitor>();
  return *g_inhibitor;
}

void SetSleepInhibitor(std::unique_ptr<SleepInhibitor> inhibitor) {
  std::unique_ptr<SleepInhibitor> old;
  {
    std::lock_guard<std::mutex> lock(g_inhibitorMutex);
    old = std::move(g_inhibitor);
    g_inhibitor = std::move(inhibitor);
  }
  if (old) old->Hold(false);
}

}  // namespace kv
