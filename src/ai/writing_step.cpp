#include "ai/writing_step.h"

#include <algorithm>

#include "ai/chat_channel.h"
#include "ai/finished_article.h"
#include "ai/writing_state.h"

namespace kv {

double Countdown::Fraction() const {
  if (durationMs == 0) return 1;
  return static_cast<double>(std::min(elapsedMs, durationMs)) / static_cast<double>(durationMs);
}

void RestartCountdown(Engine& engine, bool spent, uint64_t nowMs) {
  Countdown& cd = engine.countdown;
  cd.elapsedMs = spent ? cd.durationMs : 0;
  cd.lastMs = nowMs;
  cd.running = true;
}

bool NewWritingDay(WritingState& w, int32_t date) {
  if (date == 0) return false;
  const bool moved = w.day != 0 && date != w.day;
  const bool first = w.day == 0;
  w.day = date;
  // The article index follows the writing day: the set-aside counts and the
  // near-copy memory are the new day's before anything of it is written. The save
  // queue's writer reads it (never the frame) and reports the day's kept count; no
  // article starts before that.
  if ((moved || first) && !w.textPath.empty()) {
    w.dayCounted = false;
    w.saves.OpenDay(w, ArticleTextPath(w), date, FixedPhrases(w.options));
  } else if (moved || first) {
    w.dayCounted = true;  // no text folder: nothing on disk to count
  }
  return moved;
}

LimitEvent LimitStep(WritingState& w, int64_t dailyTarget) {
  return DailyLimitStep(&w.limits, w.day, &w.batchRequest, &w.dailyCount, TodayTokens(w.usage, w.day), dailyTarget,
                        CurrentDailyTokenBudget(w));
}

void SetBatchWriting(WritingState& w, bool on) { w.batchRequest = on ? 0 : -1; }

bool BatchState(const WritingState& w) { return w.batchRequest == 0; }

bool BatchWritingOn(const WritingState& w) { return w.batchRequest == 0 || w.limits.resumeNextDay; }

bool MayStartArticle(const WritingState& w, int64_t dailyTarget) {
  if (!w.dayCounted) return false;
  if (dailyTarget <= 0) return true;
  // The articles that may still be counted today: the running ones and those the
  // save queue has not reported yet.
  int64_t coming = w.saves.InFlight();
  for (const Engine& e : w.engines) coming += e.cycle.runningSlot >= 0 ? 1 : 0;
  return w.dailyCount + coming < dailyTarget;
}

void AdvanceCountdowns(WritingState& w, bool batchOn, uint64_t nowMs, WritingReport* report) {
  for (Engine& e : w.engines) {
    Countdown& cd = e.countdown;
    // Nothing counts down while batch writing is off, while the engine writes, or
    // while it waits after a failed request: the pause stands where it is.
    if (!batchOn || !EngineChannelFree(e)) {
      cd.running = false;
      continue;
    }
    report->counting[e.number - 1] = true;
    if (EngineWaitRemainingMs(e, nowMs) > 0) {
      cd.running = false;
      continue;
    }
    if (cd.running && nowMs > cd.lastMs) cd.elapsedMs += nowMs - cd.lastMs;
    cd.lastMs = nowMs;
    cd.running = true;
    if (cd.elapsedMs >= cd.durationMs) e.cycle.startRequest = 1;
  }
}

WritingReport RunWritingStep(WritingState& w, const WritingInputs& in) {
  WritingReport report;
  w.nowMs = in.nowMs;
  w.local = in.local;
  report.newDay = NewWritingDay(w, in.date);
  // A new day's count restarts here and becomes the day's kept articles on disk as
  // soon as its index was read (the outcomes below).
  report.limit = LimitStep(w, in.dailyTarget);
  w.saves.Pump(w);
  report.saveNews = ApplySaveOutcomes(w);
  report.savesWaiting = w.saves.Waiting();
  // While articles wait to be saved no new one starts: tokens are not spent on
  // text that cannot be kept. Batch writing goes on by itself once they are saved.
  report.batchOn = BatchState(w) && report.savesWaiting == 0;
  AdvanceCountdowns(w, report.batchOn, in.nowMs, &report);
  for (Engine& e : w.engines) {
    const int i = e.number - 1;
    const int running = e.cycle.runningSlot;
    // The day ends at its target: no article starts once the kept ones and those
    // still on their way reach it.
    if (e.cycle.startRequest && !MayStartArticle(w, in.dailyTarget)) e.cycle.startRequest = 0;
    const CycleEvent event = EngineCycleStep(w, e, in.nowMs);
    report.event[i] = event;
    switch (event) {
      case CycleEvent::Started:
      case CycleEvent::Receiving: report.slot[i] = e.cycle.runningSlot; break;
      case CycleEvent::Finished:
      case CycleEvent::Failed:
        report.slot[i] = running;
        RestartCountdown(e, event == CycleEvent::Failed, in.nowMs);
        break;
      default: break;
    }
  }
  return report;
}

void SaveArticlesAtClose(WritingState& w, uint64_t nowMs) {
  // The workers end their transfers and publish what they have (a cut stream keeps
  // its text); after the join every channel is idle, finished or failed to start.
  StopRequests(w);
  for (Engine& e : w.engines) {
    e.cycle.startRequest = 0;
    if (e.cycle.runningSlot >= 0) (void)EngineCycleStep(w, e, nowMs);
  }
  // Every article handed over is tried once more; what still cannot be saved stays
  // in the pending store for the next start.
  w.saves.StopWriter(w);
  (void)ApplySaveOutcomes(w);
}

}  // namespace kv
