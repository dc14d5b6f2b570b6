// The day's limits on batch writing: the article target ("设置每日创作数") and the
// daily token and money budgets. Each frame's batch-state step asks DailyLimitStep whether a
// limit stops batch writing, and whether a new day begins (the day's count starts
// at 0 again and batch writing that a limit stopped starts again by itself).
#pragma once

#include <cstdint>

namespace kv {

enum class LimitReason { None, Target, Budget, MoneyBudget };

struct DailyLimits {
  int32_t day = 0;             // the day the counts belong to (YYYYMMDD); 0 before the first step
  bool resumeNextDay = false;  // a limit stopped batch writing: it starts again on the next day
  LimitReason stoppedBy = LimitReason::None;
};

// What the step did, for the console to show.
enum class LimitEvent { None, NewDay, Stopped, Restarted };

// A target or budget of 0 or less is no limit.
[[nodiscard]] bool LimitReached(int64_t value, int64_t limit);

// One step. `batchRequest` is the writing state's batch request (0 runs, -1 stopped),
// `dailyCount` the day's counted articles, `tokensToday` the day's tokens. On a new
// day the count goes back to 0 (the caller's token meter keys its count by day);
// batch writing a limit stopped starts again. While batch writing runs, a count at
// or above the target (or tokens at or above the budget) stops it at once; running
// requests still finish and are saved.
// The money budget ("每日预算 ￥…") is honoured like the token budget: the day's cost
// in yuan at or above it stops batch writing (0 or less: none).
LimitEvent DailyLimitStep(DailyLimits* limits, int32_t today, int* batchRequest, int* dailyCount, int64_t tokensToday,
                          int64_t target, int64_t budget, double costToday = 0, double moneyBudget = 0);

}  // namespace kv
