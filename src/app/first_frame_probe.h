// Start-up timing probe. When KORVALIN_T0_NS holds a CLOCK_MONOTONIC time (ns) taken
// by whoever started the program, the first presented frame prints
// "korvalin-first-frame-ns <elapsed>" to standard output; with
// KORVALIN_EXIT_AFTER_FIRST_FRAME=1 the process then ends at once. Used by the
// start-up benchmark; without those variables it only forwards to the platform.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace kv {

// Wraps a platform when the probe is asked for; returns the platform to use.
Platform* MaybeWrapWithFirstFrameProbe(Platform* inner, std::unique_ptr<Platform>* holder);

}  // namespace kv
