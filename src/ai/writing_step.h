// The writing road of one frame, decided in one place and run by the frame loop
// every frame, whatever the window shows (the wizard, a menu, a box, the About box,
// the lock screen, a closed or hidden panel). Writing goes on until the batch
// button stops it; nothing drawn decides whether an engine writes.
//
// The steps, in this order:
//   NewWritingDay       the date moved on: the day's count restarts (its hook)
//   BatchState          may new articles start this frame?
//   AdvanceCountdowns   each free engine's pause runs out; its start request rises
//   EngineCycleStep     per engine: a raised start request starts an article
//                       (EngineStart), a stream is followed, an ended request is
//                       taken over: SaveFinishedArticle (finished_article.h) titles,
//                       saves and counts it
// and the panels then react to what the step reports (reply boxes follow, lists
// grow); they draw what this core exposes and forward input.
//
// Drawing-free: the panels own the geometry, which reaches the countdowns as their
// length (SetCountdownLength).
#pragma once

#include <cstdint>
#include <functional>

#include "ai/engine_cycle.h"
#include "ai/engine_slot.h"

namespace kv {

// An engine's pause before its next article, drawn as a bar under its header: it
// runs over `duration` frames from 0 to `target` pixels.
struct Countdown {
  int duration = 60;
  double target = 60;   // the bar's length: reply box width / 2 + engine panel width - 5
  double step = 1;      // target / duration
  double position = 0;  // 0 at start and after every finished article
};

// The countdown of engine 1 or 2.
Countdown& EngineCountdown(int engine);
// A new bar length (the panels' widths changed); the pause keeps how far it has
// run, within the new length.
void SetCountdownLength(int engine, double target);
// The pause starts again (after a finished article; a failed one spends it, since
// the failure wait takes its place).
void RestartCountdown(int engine, bool spent);

// What the writing step is told each frame.
struct WritingInputs {
  int batchRequest = -1;  // the batch button: 0 writing, -1 stopped
  uint64_t nowMs = 0;     // the engines' clock
  int date = 0;           // today as YYYYMMDD (local time); 0 unknown
};

// What one frame of writing did, per engine (index engine - 1).
struct WritingReport {
  bool newDay = false;
  bool batchOn = false;
  CycleEvent event[kEngineCount] = {CycleEvent::None, CycleEvent::None};
  int slot[kEngineCount] = {-1, -1};             // the slot the event concerns (-1 none)
  bool counting[kEngineCount] = {false, false};  // the countdown (or failure wait) moved
};

// The day: true when `date` (YYYYMMDD) differs from the date of the last call that
// knew one; the new-day hook then runs before anything of the frame is written, so
// an article finished after midnight counts for the new day.
[[nodiscard]] bool NewWritingDay(int date);
void SetNewDayHook(std::function<void(int date)> hook);

// Batch state: true when new articles may start this frame. Running articles
// always finish and are saved, whatever this says.
[[nodiscard]] bool BatchState(const WritingInputs& in);

// Countdowns: with batch writing on, each free engine's pause advances one step
// and, once it has run out, the engine's start request rises. An engine waiting
// after a failed request waits that out first.
void AdvanceCountdowns(bool batchOn, uint64_t nowMs, WritingReport* report);

// The whole road of one frame: NewWritingDay, BatchState, AdvanceCountdowns, then each engine's
// EngineCycleStep (start, follow, finished articles saved and counted).
WritingReport RunWritingStep(const WritingInputs& in);

// Closing the program: every request is ended (its worker joined) and each
// engine's last article is taken over: a finished one is saved and counted, a
// running one keeps the text it has so far and is saved like a cut stream. No new
// article starts. Call before the slot tables go.
void SaveArticlesAtClose(uint64_t nowMs);

// Forgets the countdowns and the day (tests; a new main window).
void ResetCountdowns();

}  // namespace kv
