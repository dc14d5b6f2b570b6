/*
 * Turns engine events and the batch switch into CSV rows and a run summary. NoteArticleEvent
 * decides where an article went, counts it in the open run and appends its row; TrackRun opens a
 * run and later closes it through EndRun, which also serves the program's close. They share the
 * tracker in w.usage.runs, and a run's cost and tokens are the growth of running totals between
 * its two ends. An article must be noted before its run ends, because EndRun copies the counts.
 * Without a usage folder the tracker is still kept and only the rows are left out.
 */
#include "ai/run_log.h"

#include <cstdio>
#include <cstring>

#include "ai/chat_channel.h"
#include "ai/engine_cycle.h"
#include "ai/price_table.h"
#include "ai/usage_meter.h"
#include "ai/writing_state.h"
#include "ai/writing_step.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kv {

namespace {

struct KindName {
  const char* word;
  const char* label;
};
// Indexed by FailureKind from Key = 0, so the rows follow the enum's order; None is -1 and has
// none. A missing row would still compile, as null pointers that FailureFromWord then compares
// with.
constexpr KindName kKinds[kFailureKinds] = {
    {"key", "密钥被拒"}, {"balance", "余额不足"}, {"rate", "限流"},        {"timeout", "超时"},
    {"cut", "中断"},     {"short", "过短"},       {"service", "服务错误"},
};
// Same order as ArticleResult; ResultFromWord reads these words back, so changing one orphans rows
// already written.
constexpr const char* kResults[static_cast<int>(ArticleResult::kCount)] = {"kept",   "near-copy", "unfinished",
                                                                           "review", "unsaved",   "failed"};

// Only `text` is lowered, so `word` must be given in lower case: "quota" finds "Quota", but
// "Quota" would find nothing.
bool HasNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < word.size()) {
      char c = text[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[j]) break;
      ++j;
    }
    if (j == word.size()) return true;
  }
  return false;
}

// A row that cannot be written is logged and dropped; the run's counts do not depend on it.
void Append(const std::string& path, const std::string& header, const std::string& line, const char* what) {
  if (!AppendRecordLine(path, header, line)) KV_LOG_WARN("run log: %s could not be written", what);
}

}  // namespace

// None and values out of range give "-", the last column of an article without a failure.
const char* FailureWord(FailureKind k) {
  const int i = static_cast<int>(k);
  return i >= 0 && i < kFailureKinds ? kKinds[i].word : "-";
}

const char* FailureLabelUtf8(FailureKind k) {
  const int i = static_cast<int>(k);
  return i >= 0 && i < kFailureKinds ? kKinds[i].label : "";
}

// "-" matches no row and so comes back as None, as does an unknown word.
FailureKind FailureFromWord(std::string_view word) {
  for (int i = 0; i < kFailureKinds; ++i)
    if (word == kKinds[i].word) return static_cast<FailureKind>(i);
  return FailureKind::None;
}

// The first matching test wins, so their order is part of the result: a 403 whose message mentions
// "balance" is Balance, not Key.
FailureKind ClassifyFailure(const RequestOutcome& o, bool tooShort) {
  if (tooShort) return FailureKind::TooShort;
  // A request that did not fail can still have lost its end; its text is there, but the kind says
  // CutShort.
  if (!o.failed) return o.brokenAfterText || o.cutAtLimit ? FailureKind::CutShort : FailureKind::None;
  // The fields are fixed arrays; strnlen stops at their size should the terminator be absent.
  const std::string_view message(o.message, strnlen(o.message, sizeof o.message));
  const std::string_view title(o.title, strnlen(o.title, sizeof o.title));
  // Tested before the statuses below, so a 429 that speaks of a quota counts as Balance. The texts
  // are GBK, hence the converted search words.
  if (o.httpStatus == 402 || HasNoCase(message, "quota") || HasNoCase(message, "balance") ||
      message.find(Utf8ToGbk("余额")) != std::string_view::npos)
    return FailureKind::Balance;
  // "没有可用的密钥" while the keys wait out a 429 is the service's throttle, not a refusal.
  if (o.httpStatus == 0 && o.retryAfterSeconds > 0 && title.find(Utf8ToGbk("密钥")) != std::string_view::npos)
    return FailureKind::RateLimit;
  if (o.httpStatus == 401 || o.httpStatus == 403 || title.find(Utf8ToGbk("密钥")) != std::string_view::npos)
    return FailureKind::Key;
  if (o.httpStatus == 429) return FailureKind::RateLimit;
  if (o.network == HttpResult::TimedOut || title.find(Utf8ToGbk("超时")) != std::string_view::npos)
    return FailureKind::TimeOut;
  // What is left, such as a plain 500, is put down to the service.
  return FailureKind::Service;
}

const char* ResultWord(ArticleResult r) {
  const int i = static_cast<int>(r);
  return i >= 0 && i < static_cast<int>(ArticleResult::kCount) ? kResults[i] : "failed";
}

// `*out` is left untouched when the word is unknown.
bool ResultFromWord(std::string_view word, ArticleResult* out) {
  for (int i = 0; i < static_cast<int>(ArticleResult::kCount); ++i)
    if (word == kResults[i]) {
      *out = static_cast<ArticleResult>(i);
      return true;
    }
  return false;
}

std::string ArticleLine(const LocalTime& t, int engine, ArticleResult r, FailureKind k) {
  char line[96];
  std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d,%d,%s,%s\n", t.year, t.month, t.day, t.hour, t.minute,
                t.second, engine, ResultWord(r), FailureWord(k));
  return line;
}

std::string RunHeader() { return "start,end,reason,kept,set_aside,failed,tokens,cost_yuan\n"; }

// kWhy follows RunEnd's order, and the mask keeps the index inside its four entries.
std::string RunLine(const RunSummary& s) {
  static constexpr const char* kWhy[] = {"button", "target", "budget", "close"};
  char line[160];
  std::snprintf(line, sizeof line,
                "%04d-%02d-%02d %02d:%02d:%02d,%04d-%02d-%02d %02d:%02d:%02d,%s,%d,%d,%d,%lld,%.6f\n", s.start.year,
                s.start.month, s.start.day, s.start.hour, s.start.minute, s.start.second, s.end.year, s.end.month,
                s.end.day, s.end.hour, s.end.minute, s.end.second, kWhy[static_cast<int>(s.why) & 3], s.kept,
                s.setAside, s.failed, static_cast<long long>(s.tokens), s.cost);
  return line;
}

// The month is that of the row's own time, so a run that crosses a month's end has its articles in
// two files.
std::string ArticlesPath(const std::string& folder, const LocalTime& when) {
  char name[40];
  std::snprintf(name, sizeof name, "/articles-%04d-%02d.csv", when.year, when.month);
  return folder + name;
}

std::string RunsPath(const std::string& folder) { return folder + "/runs.csv"; }

std::string RunSummaryText(const RunSummary& s) {
  static constexpr const char* kWhy[] = {"手动停止", "达到每日上限", "达到预算", "程序关闭"};
  char head[96];
  std::snprintf(head, sizeof head, "本次运行 %02d:%02d–%02d:%02d（%s）\n", s.start.hour, s.start.minute, s.end.hour,
                s.end.minute, kWhy[static_cast<int>(s.why) & 3]);
  return std::string(head) + "保留 " + std::to_string(s.kept) + " 篇，搁置 " + std::to_string(s.setAside) +
         " 篇，失败 " + std::to_string(s.failed) + " 次，" + std::to_string(s.tokens) + " tokens，" + YuanText(s.cost);
}

// The shelf is found by comparison: the guard's set-aside counts are held against those last seen.
// With 2, 0, 1 seen and 2, 1, 1 now, the second rose, and i + 1 = 2 is ArticleResult::Unfinished.
void NoteArticleEvent(WritingState& w, Engine& engine, CycleEvent event, int slot) {
  RunTracker& r = w.usage.runs;
  constexpr ArticleShelf kShelves[3] = {ArticleShelf::NearCopy, ArticleShelf::Unfinished, ArticleShelf::Review};
  if (r.shelvesDay != w.day) {
    // A new writing day: its shelves start from what the guard holds for it.
    r.shelvesDay = w.day;
    for (int i = 0; i < 3; ++i) r.shelves[i] = w.guard.SetAsideCount(kShelves[i]);
  }
  // Other events do no more than refresh the day's baseline above.
  if (event != CycleEvent::Finished && event != CycleEvent::Failed) return;
  const RequestOutcome& outcome = engine.channel.outcome;
  ArticleResult result = ArticleResult::Kept;
  FailureKind kind = FailureKind::None;
  if (event == CycleEvent::Failed) {
    result = ArticleResult::Failed;
    // A finished stream turned into a failure is one the checks found too short.
    kind = ClassifyFailure(outcome, !outcome.failed);
  } else {
    // Without a slot there are no marks to read and the article counts as kept.
    const uint8_t marks = slot >= 0 ? SlotMarks(engine, slot) : 0;
    if (marks & kSlotMarkUnsaved) result = ArticleResult::Unsaved;
    if (marks & kSlotMarkSetAside) {
      // Review stands when no count has risen.
      result = ArticleResult::Review;
      for (int i = 0; i < 3; ++i)
        if (w.guard.SetAsideCount(kShelves[i]) > r.shelves[i]) result = static_cast<ArticleResult>(i + 1);
    }
    // An article that was kept or set aside can carry a kind too, giving a row that ends in
    // "unfinished,cut".
    if (outcome.brokenAfterText || outcome.cutAtLimit) kind = FailureKind::CutShort;
  }
  for (int i = 0; i < 3; ++i) r.shelves[i] = w.guard.SetAsideCount(kShelves[i]);

  // An unsaved article adds to the run's failures, though its row says "unsaved".
  if (r.running) {
    if (result == ArticleResult::Kept)
      ++r.current.kept;
    else if (result == ArticleResult::Failed || result == ArticleResult::Unsaved)
      ++r.current.failed;
    else
      ++r.current.setAside;
  }
  // Copied out so that ledgerMutex is not held during the disk work.
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(w.usage.ledgerMutex);
    folder = w.usage.folder;
  }
  if (folder.empty()) return;
  (void)MakeFolder(folder);
  Append(ArticlesPath(folder, w.local), "time,engine,result,failure\n",
         ArticleLine(w.local, engine.number, result, kind), "an article row");
}

namespace {

// Does nothing unless a run is open, so a close after a normal end writes no second row.
void EndRun(WritingState& w, RunEnd why) {
  RunTracker& r = w.usage.runs;
  if (!r.running) return;
  r.running = false;
  RunSummary& s = r.current;
  s.end = w.local;
  s.why = why;
  {
    // The totals run since the program's start: 1.20 at the run's start and 1.63 now make a cost
    // of 0.43.
    std::lock_guard<std::mutex> lock(w.usage.todayMutex);
    s.cost = w.usage.costSinceStart - r.costAtStart;
    s.tokens = w.usage.tokensSinceStart - r.tokensAtStart;
  }
  r.last = s;
  r.haveLast = true;
  r.lastLine = RunSummaryText(s);
  KV_LOG_INFO("run: %s", RunLine(s).c_str());
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(w.usage.ledgerMutex);
    folder = w.usage.folder;
  }
  if (folder.empty()) return;
  (void)MakeFolder(folder);
  Append(RunsPath(folder), RunHeader(), RunLine(s), "a run row");
}

}  // namespace

// Idle and on starts a run, running and off ends it; the other two combinations change nothing.
void TrackRun(WritingState& w, const WritingReport& report) {
  RunTracker& r = w.usage.runs;
  if (!r.running) {
    if (!report.batchOn) return;
    r.running = true;
    r.current = RunSummary();
    r.current.start = w.local;
    std::lock_guard<std::mutex> lock(w.usage.todayMutex);
    r.costAtStart = w.usage.costSinceStart;
    r.tokensAtStart = w.usage.tokensSinceStart;
    return;
  }
  if (report.batchOn) return;
  // Switching off does not end the run at once: articles still under way belong to it, and its end
  // time is taken when both the channel and the cycle of each engine are idle.
  for (const Engine& e : w.engines)
    if (!EngineChannelFree(e) || e.cycle.runningSlot >= 0) return;  // the last articles still finish
  // stoppedBy counts only while resumeNextDay is set; otherwise the stop is put down to the
  // button. Reasons other than Target and None become Budget.
  const LimitReason why = w.limits.resumeNextDay ? w.limits.stoppedBy : LimitReason::None;
  EndRun(w, why == LimitReason::Target ? RunEnd::Target : why == LimitReason::None ? RunEnd::Button : RunEnd::Budget);
}

void EndRunAtClose(WritingState& w) { EndRun(w, RunEnd::Close); }

}  // namespace kv
