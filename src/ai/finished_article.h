// The step where a finished article is taken over from its request: titled with
// its first line, saved as the day's next text file and counted. Checks of an
// article's text belong here, before it is saved.
#pragma once

#include <cstdint>

#include "ai/engine_cycle.h"

namespace kv {

// The engine's running slot has a finished request (status 2, not failed): the
// slot is titled with the reply's first line, marked finished, its article file
// written and, once on disk, the day's count raised. A file that cannot be
// written leaves the count and marks the slot "保存失败：" (unsaved). The channel is
// free afterwards. Returns CycleEvent::Finished.
CycleEvent SaveFinishedArticle(int engine, uint64_t nowMs);

}  // namespace kv
