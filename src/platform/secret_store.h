// The desktop keyring (the Secret Service, through libsecret on Linux): one secret
// per API key, labelled with the program and the key's fingerprint, never the key.
// Every call may block (a keyring that is missing, locked or slow), so callers run
// them through SecretTask, off the frame thread and bounded by a time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Whether a keyring answers and can keep secrets now.
  [[nodiscard]] virtual bool Available() = 0;
  // Replaces the program's keys in the keyring with `keys` (in their order); each is
  // stored under its fingerprint. False when the keyring refused.
  [[nodiscard]] virtual bool StoreKeys(const std::vector<std::string>& keys) = 0;
  // The program's keys in the order they were stored; false when the keyring did
  // not answer.
  [[nodiscard]] virtual bool LoadKeys(std::vector<std::string>* keys) = 0;
};

// The system's keyring; null where there is none to ask (the windowless backend).
std::unique_ptr<SecretStore> MakeSystemSecretStore();

// The store the program uses (null: keys live in service.cfg only).
void SetSecretStore(std::shared_ptr<SecretStore> store);
std::shared_ptr<SecretStore> CurrentSecretStore();

// One keyring call on a thread of its own. Poll() from any thread: Running until
// the call ends or the time-out passes (then TimedOut; the call's late answer is
// dropped).
class SecretTask {
 public:
  enum class State { Idle, Running, Done, Failed, TimedOut };
  // `work` gets the store and returns success; it runs without any lock held.
  void Start(std::function<bool(SecretStore&)> work, uint64_t timeoutMs);
  State Poll() const;
  // Blocks up to the time-out for the answer (worker threads only).
  State Wait() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kv
