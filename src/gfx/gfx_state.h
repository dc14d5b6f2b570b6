// What the graphics layer keeps for one run of the program: the current theme.
// Start-up builds one and makes it current (CurrentGfx); a test builds a fresh one,
// so a fresh GfxState is what a fresh process starts with.
//
// The glyph cache, the laid-out text runs, the decoded images and the list of
// missing images already warned about are process-wide instead: they depend on
// nothing but the fonts and the embedded resources, which are the same for every
// run in the process (font.cpp, resources.cpp).
#pragma once

#include <atomic>

namespace kv {

struct GfxState {
  // --- theme.cpp -----------------------------------------------------------------
  std::atomic<int> theme{3};  // 0..3; opening a scene selects 3
};

// The current graphics state (aborts when none is set).
GfxState& Gfx();

// Makes `state` the current graphics state for this object's life; restores the
// one before.
class CurrentGfx {
 public:
  explicit CurrentGfx(GfxState& state);
  ~CurrentGfx();
  CurrentGfx(const CurrentGfx&) = delete;
  CurrentGfx& operator=(const CurrentGfx&) = delete;

 private:
  GfxState* previous_;
};

}  // namespace kv
