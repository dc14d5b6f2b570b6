// A fresh writing state for a test: built with the test and current for its life,
// so every test starts from what a new process holds (no engine slots, no keys, no
// day, the batch button off). W() and E(n) reach the current one and its engines.
#pragma once

#include <memory>

#include "ai/writing_state.h"

namespace kvtest {

class FreshWriting {
 public:
  FreshWriting() : state_(std::make_unique<kv::WritingState>()), current_(*state_) {}
  kv::WritingState& State() { return *state_; }

 private:
  std::unique_ptr<kv::WritingState> state_;  // large (two channels, the options record)
  kv::CurrentWriting current_;
};

inline kv::WritingState& W() { return kv::Writing(); }
inline kv::Engine& E(int number) { return kv::Writing().EngineAt(number); }

}  // namespace kvtest
