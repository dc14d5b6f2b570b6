// The non-drawing core of one engine's article cycle: start (slot, prompt,
// request), receive, finish (title, article file, count: finished_article.h), and
// the wait after a failed request. The writing step (writing_step.h) runs it every
// frame; the engine panels and reply boxes read what it exposes. Nothing here draws.
//
// Each step takes the engine it works on (writing_state.h: its channel, cycle and
// slot table) and the writing state where the text lock, the pool or the day are
// needed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace kv {

struct RequestOutcome;

struct EngineCycle {
  int selectedSlot = -1;  // shown in the reply box; -1 none
  int runningSlot = -1;   // the slot the engine's channel serves; -1 none
  int startRequest = 0;   // raised by the countdown, consumed by EngineCycleStep
  int consecutiveFailures = 0;
  int promptRefusals = 0;    // prompts in a row the service's moderation refused
  uint64_t notBeforeMs = 0;  // after a failure: no new article before this time
  uint64_t waitMs = 0;       // length of that wait (for the countdown bar)
};

struct Engine;
struct WritingState;

// What a step did, for the panel to react to (show the new slot, follow the
// stream, restart the countdown).
enum class CycleEvent {
  None,
  Started,    // a slot was created, its prompt built and its request started
  Busy,       // a start was asked while the channel was busy (or the table held
              // nothing that could make room): dropped
  Waiting,    // a start was asked during the wait after a failure: dropped
  Receiving,  // the channel streams into the selected slot
  Finished,   // an article was finished: titled and written (and counted once
              // written; a file that could not be written leaves the count)
  Failed,     // the running slot finished as a failed slot
};

// Where articles are written (GBK); unset, the workspace's text folder.
void SetTextPath(WritingState& w, const std::string& textPathGbk);
// The folder articles go into (the text path set, else the workspace's).
std::string ArticleTextPath(WritingState& w);
// The engine's running article is over: the channel and the slot guard are freed.
void EndRunningArticle(WritingState& w, Engine& engine);
// The running slot ends as a failed slot: titled with the failure, its reply says
// why and when the engine tries again (by the writing step's local time), the
// failure wait starts. Returns Failed.
CycleEvent FinishFailed(WritingState& w, Engine& engine, uint64_t nowMs, const RequestOutcome& outcome);

// True when the engine may start an article now: its channel is free and no
// failure wait is running.
bool EngineFree(const Engine& engine, uint64_t nowMs);
// The channel is free and no slot is running (a failure wait may still run).
bool EngineChannelFree(const Engine& engine);
// Milliseconds left of the failure wait (0 when none).
uint64_t EngineWaitRemainingMs(const Engine& engine, uint64_t nowMs);

// One frame of the engine: a raised start request starts an article; a finished
// or failed request is taken over (on the writing day of the state).
CycleEvent EngineCycleStep(WritingState& w, Engine& engine, uint64_t nowMs);

// The start step alone: creates the slot "新内容：<count>" (when the table is full
// the oldest finished slot after the welcome slot makes room), builds its prompt
// and starts its request.
CycleEvent EngineStart(WritingState& w, Engine& engine, uint64_t nowMs);

// Deletes a slot and keeps the selection and the running slot on their articles.
// The slot whose request runs is refused (-1); a slot before it is deleted and the
// running worker follows its slot. Returns 0, or -1 (no such slot, or running).
[[nodiscard]] int RemoveSlot(WritingState& w, Engine& engine, int index);

// Empties the engine's list: -1 (nothing happens) while its request runs.
[[nodiscard]] int ClearEngine(Engine& engine);

// The wait before the next article after `failures` failures in a row: 5 s,
// doubling, at most 5 minutes. A Retry-After (seconds, -1 none) replaces it,
// kept within the same range.
uint64_t FailureWaitMs(int failures, int retryAfterSeconds);

// The title taken from a reply: its first line (without a CR before the line
// feed), at most 4090 bytes, not splitting a character.
std::string TitleFromReply(const char* replyGbk);

// What a failed slot's reply says (GBK): the service's message (or the failure
// when there is none) and when the engine tries again: `now` + the wait.
std::string FailureReply(const char* titleGbk, const char* messageGbk, uint64_t waitMs, const LocalTime& now);

// Copies a slot's reply under the engine text lock (for the reply box).
std::string CopySlotReply(WritingState& w, const Engine& engine, int slotIndex);

// The first slot of each engine at start-up, holding the welcome texts; the
// feedback address and web site are configuration (GBK or ASCII).
void CreateWelcomeSlots(WritingState& w, const std::string& feedbackAddress, const std::string& website);

}  // namespace kv
