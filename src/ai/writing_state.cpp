#include "ai/writing_state.h"

#include <cstdio>
#include <cstdlib>

namespace kv {
namespace {
// The current writing state, set by start-up and by tests: the layer's one global.
WritingState* g_current = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

uint64_t EngineClock::Read(uint32_t ticks) {
  if (started) total += static_cast<uint32_t>(ticks - last);  // unsigned: wraps right
  started = true;
  last = ticks;
  return total;
}

WritingState::WritingState() = default;

WritingState::~WritingState() {
  // The keyring's reading writes into these settings: it ends (or times out) first.
  if (service.keyringLoad.Poll() == SecretTask::State::Running) (void)service.keyringLoad.Wait();
  StopRequests(*this);
  FreeSlotTables(*this);
}

Engine& WritingState::EngineAt(int number) {
  if (number != 1 && number != 2) {
    std::fprintf(stderr, "korvalin: engine %d does not exist (engines are 1 and 2)\n", number);
    std::abort();
  }
  return engines[number - 1];
}

const Engine& WritingState::EngineAt(int number) const { return const_cast<WritingState*>(this)->EngineAt(number); }

WritingState& Writing() {
  if (!g_current) {
    std::fprintf(stderr, "korvalin: no current writing state\n");
    std::abort();
  }
  return *g_current;
}

CurrentWriting::CurrentWriting(WritingState& state) : previous_(g_current) { g_current = &state; }
CurrentWriting::~CurrentWriting() { g_current = previous_; }

}  // namespace kv
