// The day's limits on batch writing: the article target, the token budget and the
// next day.
#include <gtest/gtest.h>

#include "ai/daily_limits.h"
#include "ai/usage_meter.h"
#include "ai/writing_state.h"
#include "ai/writing_step.h"
#include "support/writing_fixture.h"

namespace kv {
namespace {

struct Case {
  const char* what;
  int batch;  // before the step
  int count;
  int64_t tokens, target, budget;
  int batchAfter;
  LimitEvent event;
  LimitReason reason;
};

TEST(DailyLimits, TargetAndBudgetStopRunningBatchWritingOnly) {
  const Case cases[] = {
      {"no target", 0, 500, 0, 0, 0, 0, LimitEvent::None, LimitReason::None},
      {"negative target is none", 0, 500, 0, -3, 0, 0, LimitEvent::None, LimitReason::None},
      {"below the target", 0, 19, 0, 20, 0, 0, LimitEvent::None, LimitReason::None},
      {"at the target", 0, 20, 0, 20, 0, -1, LimitEvent::Stopped, LimitReason::Target},
      {"a target lower than the count stops at once", 0, 30, 0, 5, 0, -1, LimitEvent::Stopped, LimitReason::Target},
      {"budget reached", 0, 1, 5000, 0, 5000, -1, LimitEvent::Stopped, LimitReason::Budget},
      {"budget not reached", 0, 1, 4999, 0, 5000, 0, LimitEvent::None, LimitReason::None},
      {"both: the target is named", 0, 9, 9000, 9, 10, -1, LimitEvent::Stopped, LimitReason::Target},
      {"stopped writing stays stopped", -1, 30, 0, 5, 0, -1, LimitEvent::None, LimitReason::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DailyLimits s;
    s.day = 20261216;
    int batch = c.batch, count = c.count;
    EXPECT_EQ(DailyLimitStep(&s, 20261216, &batch, &count, c.tokens, c.target, c.budget), c.event);
    EXPECT_EQ(batch, c.batchAfter);
    EXPECT_EQ(count, c.count) << "the count is the day's, untouched within the day";
    EXPECT_EQ(s.stoppedBy, c.reason);
    EXPECT_EQ(s.resumeNextDay, c.event == LimitEvent::Stopped);
  }
}

TEST(DailyLimits, NextDayStartsAgainWhatALimitStoppedAndOnlyThat) {
  DailyLimits s;
  int batch = 0, count = 0;
  EXPECT_EQ(DailyLimitStep(&s, 20261216, &batch, &count, 0, 3, 0), LimitEvent::None);
  count = 3;
  EXPECT_EQ(DailyLimitStep(&s, 20261216, &batch, &count, 0, 3, 0), LimitEvent::Stopped);
  // Started by hand on the same day: stopped again at once.
  batch = 0;
  EXPECT_EQ(DailyLimitStep(&s, 20261216, &batch, &count, 0, 3, 0), LimitEvent::Stopped);
  EXPECT_EQ(batch, -1);
  // The next day: the count starts again and so does batch writing.
  EXPECT_EQ(DailyLimitStep(&s, 20261217, &batch, &count, 0, 3, 0), LimitEvent::Restarted);
  EXPECT_EQ(batch, 0);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(s.resumeNextDay);

  // Stopped by hand: the next day leaves it stopped (but still starts a new count).
  batch = -1;
  count = 2;
  EXPECT_EQ(DailyLimitStep(&s, 20261218, &batch, &count, 0, 3, 0), LimitEvent::NewDay);
  EXPECT_EQ(batch, -1);
  EXPECT_EQ(count, 0);

  // A target raised after the stop lets writing go on by hand; no restart is owed.
  count = 3;
  batch = 0;
  EXPECT_EQ(DailyLimitStep(&s, 20261218, &batch, &count, 0, 3, 0), LimitEvent::Stopped);
  batch = 0;
  EXPECT_EQ(DailyLimitStep(&s, 20261218, &batch, &count, 0, 10, 0), LimitEvent::None);
  EXPECT_FALSE(s.resumeNextDay);
}

TEST(DailyLimits, TodaysTokensBelongToTheirDay) {
  UsageMeter meter;
  AddTodayTokens(meter, 20261216, 100, false);
  AddTodayTokens(meter, 20261216, 50, true);
  EXPECT_EQ(TodayTokens(meter, 20261216), 150);
  EXPECT_TRUE(TodayTokensEstimated(meter, 20261216));
  // A request of yesterday finishing late does not count for today.
  AddTodayTokens(meter, 20261217, 7, false);
  AddTodayTokens(meter, 20261216, 1000, false);
  EXPECT_EQ(TodayTokens(meter, 20261217), 7);
  EXPECT_FALSE(TodayTokensEstimated(meter, 20261217));
  EXPECT_EQ(TodayTokens(meter, 20261216), 0);
}

// The day ends at its target: with two engines no article starts once the day's
// kept articles plus the running ones and those not yet saved reach it.
TEST(DailyLimits, NoArticleStartsOnceKeptAndRunningReachTheTarget) {
  struct StartCase {
    const char* what;
    int kept;
    int running;  // engines with a running article
    bool counted;
    int64_t target;
    bool mayStart;
  } cases[] = {
      {"no target", 500, 2, true, 0, true},
      {"well below", 5, 1, true, 20, true},
      {"19 kept, none running", 19, 0, true, 20, true},
      {"19 kept, one running: the 20th is on its way", 19, 1, true, 20, false},
      {"18 kept, one running", 18, 1, true, 20, true},
      {"18 kept, both running", 18, 2, true, 20, false},
      {"at the target", 20, 0, true, 20, false},
      {"the day's count not read yet", 0, 0, false, 20, false},
  };
  for (const StartCase& c : cases) {
    kvtest::FreshWriting fresh;
    WritingState& w = fresh.State();
    w.dailyCount = c.kept;
    w.dayCounted = c.counted;
    for (int e = 0; e < c.running; ++e) w.engines[e].cycle.runningSlot = 1;
    EXPECT_EQ(MayStartArticle(w, c.target), c.mayStart) << c.what;
    for (Engine& e : w.engines) e.cycle.runningSlot = -1;
  }
}

// The machine is kept awake while batch writing is on, also while a limit has it
// wait for tomorrow.
TEST(DailyLimits, BatchWritingStaysOnWhileItWaitsForTomorrow) {
  kvtest::FreshWriting fresh;
  WritingState& w = fresh.State();
  EXPECT_FALSE(BatchWritingOn(w));
  w.batchRequest = 0;
  EXPECT_TRUE(BatchWritingOn(w));
  w.day = 20261216;
  w.dailyCount = 20;
  EXPECT_EQ(DailyLimitStep(&w.limits, w.day, &w.batchRequest, &w.dailyCount, 0, 20, 0), LimitEvent::Stopped);
  EXPECT_EQ(w.batchRequest, -1);
  EXPECT_TRUE(BatchWritingOn(w)) << "stopped by the target, on again tomorrow";
  w.limits.resumeNextDay = false;
  EXPECT_FALSE(BatchWritingOn(w)) << "stopped by hand";
}

}  // namespace
}  // namespace kv
