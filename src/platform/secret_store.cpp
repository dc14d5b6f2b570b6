/*
 * Runs one blocking keyring call on a detached thread while other code polls or waits for the
 * outcome. Start, the worker and the readers meet in a reference-counted Shared block, whose first
 * move out of Running is final. The store is handed out as a shared_ptr copy, so replacing it
 * can't destroy it mid-call.
 */
#include "platform/secret_store.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace kv {
void Platform::SetSecretStore(std::shared_ptr<SecretStore> store) {
  std::lock_guard<std::mutex> lock(servicesMutex_);
  secretStore_ = std::move(store);
}

std::shared_ptr<SecretStore> Platform::SecretStoreNow() {
  std::lock_guard<std::mutex> lock(servicesMutex_);
  return secretStore_;
}

void SetSecretStore(std::shared_ptr<SecretStore> store) { Sys().SetSecretStore(std::move(store)); }
std::shared_ptr<SecretStore> CurrentSecretStore() { return Sys().SecretStoreNow(); }

struct SecretTask::Shared {
  std::mutex mutex;
  std::condition_variable done;
  State state = State::Running;
  std::chrono::steady_clock::time_point deadline;
};

void SecretTask::Start(std::function<bool(SecretStore&)> work, uint64_t timeoutMs) {
  auto shared = std::make_shared<Shared>();
  shared->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  shared_ = shared;
  std::shared_ptr<SecretStore> store = CurrentSecretStore();
  if (!store) {
    shared->state = State::Failed;
    return;
  }
  try {
    // Detached: a keyring that never answers keeps only this thread waiting.
    std::thread([shared, store, work = std::move(work)] {
      const bool ok = work(*store);
      std::lock_guard<std::mutex> lock(shared->mutex);
      // With a 500 ms limit, a Poll at 600 ms has already stored TimedOut, so an answer at 700 ms
      // changes nothing.
      if (shared->state == State::Running) shared->state = ok ? State::Done : State::Failed;
      shared->done.notify_all();
    }).detach();
  } catch (...) {
    // Thread creation can throw when the system has no threads left; callers then see Failed.
    shared->state = State::Failed;
  }
}

SecretTask::State SecretTask::Poll() const {
  if (!shared_) return State::Idle;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // No timer runs: the reader that notices the passed deadline records it.
  if (shared_->state == State::Running && std::chrono::steady_clock::now() >= shared_->deadline)
    shared_->state = State::TimedOut;
  return shared_->state;
}

SecretTask::State SecretTask::Wait() const {
  if (!shared_) return State::Idle;
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // The predicate absorbs spurious wakeups and returns at once if the answer came first.
  shared_->done.wait_until(lock, shared_->deadline, [&] { return shared_->state != State::Running; });
  if (shared_->state == State::Running) shared_->state = State::TimedOut;
  return shared_->state;
}

}  // namespace kv
