// The writing road of one frame, decided in one place and run by the frame loop
// every frame, whatever the window shows (the wizard, a menu, a box, the About box,
// the lock screen, a closed or hidden panel). Writing goes on until the batch
// button stops it; nothing drawn decides whether an engine writes.
//
// The frame reads the clock once and hands it in (WritingInputs): the writing day
// and the milliseconds every step of the frame works with. The steps, in order:
//   NewWritingDay       the date moved on: the article index opens the new day
//   LimitStep           the day's count restarts on a new day; the article target
//                       or the token budget may stop batch writing (daily_limits.h)
//   BatchState          may new articles start this frame?
//   AdvanceCountdowns   each free engine's pause runs out; its start request rises
//   EngineCycleStep     per engine: a raised start request starts an article
//                       (EngineStart), a stream is followed, an ended request is
//                       taken over: SaveFinishedArticle (finished_article.h) titles,
//                       saves and counts it
// and the panels then react to what the step reports (reply boxes follow, lists
// grow); they draw what this core exposes and forward input.
//
// Drawing-free: a countdown is time; the panels make a bar of its fraction.
#pragma once

#include <cstdint>

#include "ai/daily_limits.h"
#include "ai/engine_cycle.h"
#include "ai/engine_slot.h"
#include "platform/platform.h"

namespace kv {

struct Engine;
struct WritingState;

// The pause between two articles of an engine: 60 frames at the 60 frames a second
// the window runs at.
inline constexpr uint64_t kPauseMs = 1000;

// An engine's pause before its next article, shown as a bar under its header. It
// runs only while batch writing is on and the engine is free; a frame that does not
// let it run stops its clock, and the next that does starts it again from there.
struct Countdown {
  uint64_t durationMs = kPauseMs;
  uint64_t elapsedMs = 0;  // 0 at start and after every finished article
  uint64_t lastMs = 0;     // when it last ran (while `running`)
  bool running = false;
  // How much of the pause has run, 0..1 (the bar's filled part).
  double Fraction() const;
};

// The pause starts again at `nowMs` (after a finished article); a failed one spends
// it, since the failure wait takes its place.
void RestartCountdown(Engine& engine, bool spent, uint64_t nowMs);

// What the writing step is told each frame: one reading of the clock.
struct WritingInputs {
  uint64_t nowMs = 0;       // the engines' clock
  LocalTime local{};        // the local time of the same reading
  int32_t date = 0;         // its day as YYYYMMDD; 0 unknown
  int64_t dailyTarget = 0;  // articles a day before batch writing stops; 0 none
};

// What one frame of writing did, per engine (index engine - 1).
struct WritingReport {
  bool newDay = false;
  bool batchOn = false;
  LimitEvent limit = LimitEvent::None;
  CycleEvent event[kEngineCount] = {CycleEvent::None, CycleEvent::None};
  int slot[kEngineCount] = {-1, -1};             // the slot the event concerns (-1 none)
  bool counting[kEngineCount] = {false, false};  // the countdown (or failure wait) moved
  bool saveNews = false;                         // the save queue reported: rows and the count may have changed
  int savesWaiting = 0;                          // articles that could not be saved yet ("待保存 N")
};

// The writing day: true when `date` (YYYYMMDD) differs from the day before; the
// article index then opens the new day and the new-day hook runs, before anything
// of the frame is written, so an article finished after midnight counts for the new
// day. The first day known opens the index without being a new day.
[[nodiscard]] bool NewWritingDay(WritingState& w, int32_t date);

// The day's limits on the writing day: a new day restarts the count (and batch
// writing a limit stopped); the target or budget reached stops batch writing.
LimitEvent LimitStep(WritingState& w, int64_t dailyTarget);

// The batch button: batch writing on (new articles start) or off (running ones
// finish and are saved; none starts).
void SetBatchWriting(WritingState& w, bool on);

// With the daily target `dailyTarget` (0 none): may one more article start? Not
// before the writing day's count is known, nor once the day's kept articles plus
// the running ones and those not yet saved reach the target.
[[nodiscard]] bool MayStartArticle(const WritingState& w, int64_t dailyTarget);

// Batch writing is on for the machine's sake: running, paused while articles
// wait to be saved, or stopped by a limit until the next day starts it again. The
// machine is kept awake all that time.
[[nodiscard]] bool BatchWritingOn(const WritingState& w);

// Batch state: true when new articles may start this frame. Running articles
// always finish and are saved, whatever this says.
[[nodiscard]] bool BatchState(const WritingState& w);

// Countdowns: with batch writing on, each free engine's pause runs and, once it has
// run out, the engine's start request rises. An engine waiting after a failed
// request waits that out first.
void AdvanceCountdowns(WritingState& w, bool batchOn, uint64_t nowMs, WritingReport* report);

// The whole road of one frame: NewWritingDay, LimitStep, BatchState,
// AdvanceCountdowns, then each engine's EngineCycleStep (start, follow, finished
// articles saved and counted).
WritingReport RunWritingStep(WritingState& w, const WritingInputs& in);

// Closing the program: every request is ended (its worker joined) and each
// engine's last article is taken over: a finished one is saved and counted, a
// running one keeps the text it has so far and is saved like a cut stream. No new
// article starts. The save queue tries everything once more and its writer ends;
// what cannot be saved stays in the pending store. Call before the slot tables go.
void SaveArticlesAtClose(WritingState& w, uint64_t nowMs);

}  // namespace kv
