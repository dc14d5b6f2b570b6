#include "storage/storage_state.h"

#include <cstdio>
#include <cstdlib>

namespace kv {
namespace {
// The current storage state: set by start-up and by tests on the main thread, read
// from any thread (the writing layer's workers draw serials).
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): set by start-up and by tests
std::atomic<StorageState*> g_current{nullptr};
}  // namespace

StorageState::~StorageState() {
  JoinSceneLoad(*this);
  ReleaseSceneFile(*this);
}

StorageState& Storage() {
  StorageState* s = g_current.load();
  if (!s) {
    std::fprintf(stderr, "korvalin: no storage state set\n");
    std::abort();
  }
  return *s;
}

CurrentStorage::CurrentStorage(StorageState& state) : previous_(g_current.exchange(&state)) {}
CurrentStorage::~CurrentStorage() { g_current.store(previous_); }

}  // namespace kv
