// The day's limits on batch writing: the article target, the token budget and the
// next day.
#include <gtest/gtest.h>

#include "ai/daily_limits.h"
#include "ai/usage_meter.h"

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

}  // namespace
}  // namespace kv
