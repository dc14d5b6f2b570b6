// The non-drawing core of one engine's article cycle: start (slot, prompt,
// request), receive, finish (title, article file, count: finished_article.h), and
// the wait after a failed request. The writing step (writing_step.h) runs it every
// frame; the engine panels and reply boxes read what it exposes. Nothing here draws.
//
// Engines are numbered 1 and 2 (engine_slot.h): engine 1 uses channel 1 and the
// first slot table, engine 2 channel 2 and the second.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kv {

struct RequestOutcome;

struct EngineCycle {
  int selectedSlot = -1;  // shown in the reply box; -1 none
  int runningSlot = -1;   // the slot the engine's channel serves; -1 none
  int startRequest = 0;   // raised by the countdown, consumed by EngineCycleStep
  int consecutiveFailures = 0;
  uint64_t notBeforeMs = 0;  // after a failure: no new article before this time
  uint64_t waitMs = 0;       // length of that wait (for the countdown bar)
};

EngineCycle& Cycle(int engine);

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
void SetTextPath(const std::string& textPathGbk);
// Raised once per article written to its file (the daily count); not for failed
// slots, nor for an article whose file could not be written.
void SetArticleCountHook(std::function<void(int engine)> hook);
// The folder articles go into (the text path set, else the workspace's).
std::string ArticleTextPath();
// One more article of the day: the count hook for the engine.
void CountArticle(int engine);
// The engine's running article is over: the channel and the slot guard are freed.
void EndRunningArticle(int engine);
// The running slot ends as a failed slot: titled with the failure, its reply says
// why and when the engine tries again, the failure wait starts. Returns Failed.
CycleEvent FinishFailed(int engine, uint64_t nowMs, const RequestOutcome& outcome);

// True when the engine may start an article now: its channel is free and no
// failure wait is running.
bool EngineFree(int engine, uint64_t nowMs);
// The channel is free and no slot is running (a failure wait may still run).
bool EngineChannelFree(int engine);
// Milliseconds left of the failure wait (0 when none).
uint64_t EngineWaitRemainingMs(int engine, uint64_t nowMs);

// One frame of the engine: a raised start request starts an article; a finished
// or failed request is taken over.
CycleEvent EngineCycleStep(int engine, uint64_t nowMs);

// The start step alone: creates the slot "新内容：<count>" (when the table is full
// the oldest finished slot after the welcome slot makes room), builds its prompt
// and starts its request.
CycleEvent EngineStart(int engine, uint64_t nowMs);

// Deletes a slot and keeps the selection and the running slot on their articles.
// The slot whose request runs is refused (-1); a slot before it is deleted and the
// running worker follows its slot. Returns 0, or -1 (no such slot, or running).
[[nodiscard]] int RemoveSlot(int engine, int index);

// Empties the engine's list: -1 (nothing happens) while its request runs.
[[nodiscard]] int ClearEngine(int engine);

// The wait before the next article after `failures` failures in a row: 5 s,
// doubling, at most 5 minutes. A Retry-After (seconds, -1 none) replaces it,
// kept within the same range.
uint64_t FailureWaitMs(int failures, int retryAfterSeconds);

// The title taken from a reply: its first line (without a CR before the line
// feed), at most 4090 bytes, not splitting a character.
std::string TitleFromReply(const char* replyGbk);

// What a failed slot's reply says (GBK): the service's message (or the failure
// when there is none) and when the engine tries again.
std::string FailureReply(const char* titleGbk, const char* messageGbk, uint64_t waitMs);

// Copies a slot's reply under the engine text lock (for the reply box).
std::string CopySlotReply(int engine, int slotIndex);

// The first slot of each engine at start-up, holding the welcome texts; the
// feedback address and web site are configuration (GBK or ASCII).
void CreateWelcomeSlots(const std::string& feedbackAddress, const std::string& website);

// Forgets the engines' cycle state (tests; start-up).
void ResetEngineCycles();

}  // namespace kv
