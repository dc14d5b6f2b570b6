// What batch writing did, article by article and run by run, beside the usage
// ledger under "usage/":
//   articles-YYYY-MM.csv  one row per finished or failed article: when, engine,
//                         where it went (kept, a set-aside shelf, failed) and, for a
//                         failure or a cut answer, its kind
//   runs.csv              one row per run of batch writing: start, end, why it
//                         stopped, articles kept and set aside, failures, tokens, cost
// A run starts when batch writing is switched on and ends once it is off and both
// engines have finished their last article (the button, the article target, a
// budget, or the program closing). Its summary is also the console's last line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kv {

struct Engine;
struct WritingState;
struct WritingReport;
struct RequestOutcome;
enum class CycleEvent;

// Why an article failed (or was cut short), as the statistics group them.
enum class FailureKind : int { None = -1, Key, Balance, RateLimit, TimeOut, CutShort, TooShort, Service, kCount };
inline constexpr int kFailureKinds = static_cast<int>(FailureKind::kCount);
// The file's word ("key", "balance", "rate", "timeout", "cut", "short", "service")
// and the label ("密钥被拒", "余额不足", "限流", "超时", "中断", "过短", "服务错误", UTF-8).
const char* FailureWord(FailureKind k);
const char* FailureLabelUtf8(FailureKind k);
FailureKind FailureFromWord(std::string_view word);
// The kind of a failed request's outcome (tooShort: the answer came but was too short).
FailureKind ClassifyFailure(const RequestOutcome& o, bool tooShort);

// Where an article went; the set-aside shelves in the console's order.
enum class ArticleResult : int { Kept, NearCopy, Unfinished, Review, Unsaved, Failed, kCount };
const char* ResultWord(ArticleResult r);
[[nodiscard]] bool ResultFromWord(std::string_view word, ArticleResult* out);

enum class RunEnd { Button, Target, Budget, Close };

struct RunSummary {
  LocalTime start{}, end{};
  RunEnd why = RunEnd::Button;
  int kept = 0, setAside = 0, failed = 0;
  int64_t tokens = 0;
  double cost = 0;
};

struct RunTracker {
  bool running = false;
  RunSummary current;
  double costAtStart = 0;
  int64_t tokensAtStart = 0;
  int32_t shelvesDay = 0;
  int shelves[3] = {0, 0, 0};  // the guard's set-aside counts as last seen
  bool haveLast = false;
  RunSummary last;       // the latest finished run
  std::string lastLine;  // its console line (UTF-8), empty before the first
};

// An article row ("time,engine,result,failure") and a run row, with line ends.
std::string ArticleLine(const LocalTime& when, int engine, ArticleResult r, FailureKind k);
std::string RunLine(const RunSummary& s);
std::string RunHeader();
std::string ArticlesPath(const std::string& usageFolderGbk, const LocalTime& when);
std::string RunsPath(const std::string& usageFolderGbk);
// "本次运行 10:02–11:40（手动停止）\n保留 35 篇，搁置 4 篇，失败 2 次，123456 tokens，￥0.43" (UTF-8).
std::string RunSummaryText(const RunSummary& s);

// After an engine's cycle step: a finished or failed article is written to the
// day's article rows and counted for the run. `slot` is the slot the event concerns.
void NoteArticleEvent(WritingState& w, Engine& engine, CycleEvent event, int slot);
// Once a frame, after the engines' steps: starts and ends runs.
void TrackRun(WritingState& w, const WritingReport& report);
// The program closes: a run still open ends now (after the last articles were saved).
void EndRunAtClose(WritingState& w);

}  // namespace kv
