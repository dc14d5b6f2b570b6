#include "board/board_state.h"

#include <cstdio>
#include <cstdlib>

namespace kv {
namespace {
BoardState* g_current = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the current board
                                  // state, set by start-up and by tests
}

BoardState& Board() {
  if (!g_current) {
    std::fprintf(stderr, "korvalin: no board state set\n");
    std::abort();
  }
  return *g_current;
}

bool HasBoard() { return g_current != nullptr; }

CurrentBoard::CurrentBoard(BoardState& state) : previous_(g_current) { g_current = &state; }
CurrentBoard::~CurrentBoard() { g_current = previous_; }

}  // namespace kv
