#include "ai/writing_step.h"

#include <algorithm>

#include "ai/chat_channel.h"

namespace kv {
namespace {
Countdown g_countdowns[kEngineCount];
int g_day = 0;
std::function<void(int)> g_newDayHook;
}  // namespace

bool NewWritingDay(int date) {
  if (date == 0) return false;
  const bool moved = g_day != 0 && date != g_day;
  g_day = date;
  if (moved && g_newDayHook) g_newDayHook(date);
  return moved;
}

void SetNewDayHook(std::function<void(int date)> hook) { g_newDayHook = std::move(hook); }

Countdown& EngineCountdown(int engine) { return g_countdowns[EngineIndex(engine)]; }

void SetCountdownLength(int engine, double target) {
  Countdown& cd = EngineCountdown(engine);
  cd.duration = 60;
  cd.target = std::max(target, 0.0);
  cd.step = cd.target / cd.duration;
  cd.position = std::clamp(cd.position, 0.0, cd.target);
}

void RestartCountdown(int engine, bool spent) {
  Countdown& cd = EngineCountdown(engine);
  cd.position = spent ? cd.target : 0;
}

void ResetCountdowns() {
  for (Countdown& cd : g_countdowns) cd = Countdown();
  g_day = 0;
}

bool BatchState(const WritingInputs& in) { return in.batchRequest == 0; }

void AdvanceCountdowns(bool batchOn, uint64_t nowMs, WritingReport* report) {
  if (!batchOn) return;  // nothing counts down while batch writing is off
  for (int e = 1; e <= kEngineCount; ++e) {
    if (!EngineChannelFree(e)) continue;
    report->counting[e - 1] = true;
    // After a failed request the engine's wait runs out instead of the pause.
    if (EngineWaitRemainingMs(e, nowMs) > 0) continue;
    Countdown& cd = EngineCountdown(e);
    if (cd.target > cd.position + cd.step)
      cd.position += cd.step;
    else
      Cycle(e).startRequest = 1;
  }
}

WritingReport RunWritingStep(const WritingInputs& in) {
  WritingReport report;
  report.newDay = NewWritingDay(in.date);
  report.batchOn = BatchState(in);
  AdvanceCountdowns(report.batchOn, in.nowMs, &report);
  for (int e = 1; e <= kEngineCount; ++e) {
    const int running = Cycle(e).runningSlot;
    const CycleEvent event = EngineCycleStep(e, in.nowMs);
    report.event[e - 1] = event;
    switch (event) {
      case CycleEvent::Started:
      case CycleEvent::Receiving: report.slot[e - 1] = Cycle(e).runningSlot; break;
      case CycleEvent::Finished:
      case CycleEvent::Failed:
        report.slot[e - 1] = running;
        RestartCountdown(e, event == CycleEvent::Failed);
        break;
      default: break;
    }
  }
  return report;
}

void SaveArticlesAtClose(uint64_t nowMs) {
  // The workers end their transfers and publish what they have (a cut stream keeps
  // its text); after the join every channel is idle, finished or failed to start.
  StopRequests();
  for (int e = 1; e <= kEngineCount; ++e) {
    Cycle(e).startRequest = 0;
    if (Cycle(e).runningSlot >= 0) (void)EngineCycleStep(e, nowMs);
  }
}

}  // namespace kv
