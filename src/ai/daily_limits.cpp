#include "ai/daily_limits.h"

namespace kv {

bool LimitReached(int64_t value, int64_t limit) { return limit > 0 && value >= limit; }

LimitEvent DailyLimitStep(DailyLimits* s, int32_t today, int* batchRequest, int* dailyCount, int64_t tokensToday,
                          int64_t target, int64_t budget, double costToday, double moneyBudget) {
  LimitEvent event = LimitEvent::None;
  if (s->day == 0) {
    s->day = today;
  } else if (today != s->day) {
    // A new day: its count starts from nothing, and whatever a limit stopped goes on.
    s->day = today;
    *dailyCount = 0;
    event = LimitEvent::NewDay;
    if (s->resumeNextDay) {
      s->resumeNextDay = false;
      s->stoppedBy = LimitReason::None;
      *batchRequest = 0;
      event = LimitEvent::Restarted;
    }
  }
  if (*batchRequest != 0) return event;
  const bool target_hit = LimitReached(*dailyCount, target);
  const bool money_hit = moneyBudget > 0 && costToday >= moneyBudget;
  if (!target_hit && !LimitReached(tokensToday, budget) && !money_hit) {
    // Batch writing runs under its limits (started again by hand after the user
    // raised them): no restart is owed any more.
    s->resumeNextDay = false;
    s->stoppedBy = LimitReason::None;
    return event;
  }
  *batchRequest = -1;
  s->resumeNextDay = true;
  s->stoppedBy = target_hit                          ? LimitReason::Target
                 : LimitReached(tokensToday, budget) ? LimitReason::Budget
                                                     : LimitReason::MoneyBudget;
  return LimitEvent::Stopped;
}

}  // namespace kv
