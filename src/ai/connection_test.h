// The settings box's "测试连接": one small streamed request with the settings as
// typed, on a thread of its own, and its outcome in plain Chinese.
#pragma once

#include <memory>
#include <string>

#include "ai/service_settings.h"

namespace kv {

enum class ConnectionOutcome {
  Running,
  Ok,            // connected and the model answered
  KeyRefused,    // 401 / 403
  WrongAddress,  // 404 / 405, or not a chat-completions answer
  NoConnection,  // the host could not be reached
  Untrusted,     // the certificate is not trusted
  TimedOut,
  ServiceError,  // another HTTP status or an error event
  BadSettings,   // nothing was sent: the settings cannot be used
};

struct ConnectionReport {
  ConnectionOutcome outcome = ConnectionOutcome::Running;
  long httpStatus = 0;
  std::string serviceMessage;  // UTF-8, the service's own words (any key replaced by ***)
};

// The outcome as one line (UTF-8), with the service's message when it gave one.
std::string ConnectionReportText(const ConnectionReport& r);

// The request goes to `settings.url` with `key`; Poll() may be called every frame.
// Dropping the object while the request runs is fine: the thread finishes alone
// (bounded by the time-outs, at most 30 seconds after the connection).
class ConnectionTest {
 public:
  void Start(const ServiceSettings& settings, const std::string& key);
  ConnectionReport Poll() const;
  bool Running() const { return Poll().outcome == ConnectionOutcome::Running; }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The whole test, blocking (the thread's work; tests call it directly).
ConnectionReport RunConnectionTest(const ServiceSettings& settings, const std::string& key);

}  // namespace kv
