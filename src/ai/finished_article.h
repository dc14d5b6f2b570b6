// The step where a finished article is taken over from its request: titled with
// its first line and handed to the save queue (save_queue.h), and the step where
// what the queue did with it reaches the rows and the day's count.
#pragma once

#include <cstdint>

#include "ai/engine_cycle.h"

namespace kv {

// The engine's running slot has a finished request (status 2, not failed). An
// answer too short to be an article ends as a failed slot that says why (no file,
// not counted). Otherwise the slot is titled with the reply's first line, marked
// finished and handed to the save queue for the writing day (w.day); the channel
// is free afterwards. Returns CycleEvent::Finished, or CycleEvent::Failed for a
// too-short answer.
CycleEvent SaveFinishedArticle(WritingState& w, Engine& engine, uint64_t nowMs);

// What the save queue reported since the last call reaches the frame: a saved
// article's row gets its title (a set-aside one says where it went: "未完成：…",
// "重复 83%：…", "待审 …：…") and the writing day's count becomes the day's kept
// articles on disk; one that could not be saved reads "待保存：…" until it is; an
// opened day gives its count. Returns true when anything changed.
bool ApplySaveOutcomes(WritingState& w);

}  // namespace kv
