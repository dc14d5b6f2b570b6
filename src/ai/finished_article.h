// The step where a finished article is taken over from its request: titled with
// its first line, saved as the day's next text file and counted. Checks of an
// article's text belong here, before it is saved.
#pragma once

#include <cstdint>

#include "ai/engine_cycle.h"

namespace kv {

// The engine's running slot has a finished request (status 2, not failed). An
// answer too short to be an article ends as a failed slot that says why (no file,
// not counted). Otherwise the slot is titled with the reply's first line, marked
// finished and its article file written: a cut answer, a near-copy or one with an
// advertising-law term into its subfolder of the day folder, its title saying so
// ("未完成：…", "重复 83%：…", "待审 …：…") and not counted; any other, once on disk,
// raises the writing day's count (the only place that raises it). A file that cannot be written leaves the count and
// marks the slot "保存失败：" (unsaved). The channel is free afterwards. Returns CycleEvent::Finished, or
// CycleEvent::Failed for a too-short answer. The article goes into the folder of the writing day (w.day), with its
// index record and its count on that same day.
CycleEvent SaveFinishedArticle(WritingState& w, Engine& engine, uint64_t nowMs);

}  // namespace kv
