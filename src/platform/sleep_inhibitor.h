// Keeps the machine from sleeping while batch writing runs. The system's own lock
// stands behind a small interface: on Linux systemd-logind's Inhibit over the
// system bus ("sleep:idle", the reason "正在批量写作"); the windowless test
// backend's stand-in only records what was asked.
#pragma once

#include <memory>

namespace kv {

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Asks for the hold (true) or gives it back (false). Cheap when nothing changes;
  // returns at once: the system is asked on a thread of the inhibitor's own, so a
  // slow or missing service never holds up a frame.
  virtual void Hold(bool on) = 0;
  // Whether the system grants the hold now (tests and the log).
  [[nodiscard]] virtual bool Held() const = 0;
  // A hold the system refused while wanted is asked again after this many
  // milliseconds, doubling (tests shorten it). Backends that cannot fail ignore it.
  virtual void SetRetryMs(int firstMs) { (void)firstMs; }
};

// The process's inhibitor: the stand-in until SetSleepInhibitor names another.
SleepInhibitor& Inhibitor();
// Takes over `inhibitor` (null: back to the stand-in); the old one lets go first.
void SetSleepInhibitor(std::unique_ptr<SleepInhibitor> inhibitor);
// The system's inhibitor (logind here). Nothing is asked before the first Hold.
std::unique_ptr<SleepInhibitor> MakeSystemSleepInhibitor();

}  // namespace kv
