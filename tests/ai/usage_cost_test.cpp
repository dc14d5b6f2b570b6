// What writing cost in yuan: the price table, the ledger's cost column (old ledgers
// without it still read), the money budget, and the history the statistics read.
#include <gtest/gtest.h>

#include <filesystem>

#include "ai/article_checks.h"
#include "ai/chat_channel.h"
#include "ai/daily_limits.h"
#include "ai/price_table.h"
#include "ai/run_log.h"
#include "ai/usage_meter.h"
#include "ai/usage_stats.h"
#include "platform/encoding.h"
#include "support/test_support.h"

namespace kv {
namespace {

// Checks the money side of writing, from a price row up to the figures a user reads. Prices go
// from table text through FindPrice and CostYuan into ledger rows, which come back as day totals,
// a budget decision and a history over several days. Tests that need files write them by hand into
// a temp folder of their own, so old, new and damaged rows can stand side by side. A UsageMeter
// gets its folder and its prices before the first append, because the appended row brings tokens
// and a model but no cost.
LocalTime At(int y, int mo, int d, int h = 10, int mi = 0) {
  LocalTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  return t;
}

TEST(PriceTable, FindsTheModelsRowByNameThenPrefixThenTheFallback) {
  const PriceTable t = DefaultPriceTable();
  struct Case {
    const char* model;
    const char* row;
  } cases[] = {
      {"deepseek-chat", "deepseek-chat"},
      {"DeepSeek-Chat", "deepseek-chat"},
      {"qwen-plus-2025-07-28", "qwen-plus"},
      {"glm-4.5-air", "glm-4.5"},
      {"llama3:8b", "*"},
      {"", "*"},
  };
  // Upper case is ignored and a longer name falls back to the row it starts with:
  // "qwen-plus-2025-07-28" begins with "qwen-plus". A name that fits neither way, the empty one
  // included, ends at "*".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const ModelPrice* p = FindPrice(t, c.model);
    // Has to be an ASSERT: the next line reads through the pointer, so a null must end the test
    // here.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->model, c.row);
  }
  PriceTable none;
  none.rows = {{"a", 1, 1, 1, 0, 0, 0, 0}};
  EXPECT_EQ(FindPrice(none, "b"), nullptr) << "without a * row an unknown model has no price";
}

TEST(PriceTable, CostsCachedInputAndTheTierAboveThePromptSize) {
  // After the name come input, cached input and output in yuan per million tokens, then the tier:
  // its size of 1000 and its own three prices.
  const ModelPrice p{"m", 2, 0.5, 8, 1000, 4, 1, 16};
  // 1000 prompt tokens (300 cached) stay in the base tier; 1001 go to the tier.
  EXPECT_NEAR(CostYuan(p, 1000, 300, 500), (700 * 2 + 300 * 0.5 + 500 * 8) / 1e6, 1e-12);
  // One token over the size moves the whole prompt to the tier price, not just the excess: 4004 +
  // 8000 = 12004 millionths, or 0.012004 yuan.
  EXPECT_NEAR(CostYuan(p, 1001, 0, 500), (1001 * 4 + 500 * 16) / 1e6, 1e-12);
  // The 999 cached tokens are cut to the prompt's 100, which leaves no full-price input. Without
  // the cut, 100 - 999 would give a negative input cost.
  EXPECT_NEAR(CostYuan(p, 100, 999, 0), 100 * 0.5 / 1e6, 1e-12) << "cached tokens never exceed the prompt";
  // Negative counts are taken as zero, so a broken usage report can never lower a total.
  EXPECT_EQ(CostYuan(p, -5, -1, -7), 0);
  // Amounts normally show two decimals. The second case keeps four, since 0.0031 would otherwise
  // read as 0.00.
  EXPECT_EQ(YuanText(0.4349), "￥0.43");
  EXPECT_EQ(YuanText(0.0031), "￥0.0031");
}

TEST(PriceTable, TextRoundTripsAndDamagedRowsAreLeftOut) {
  PriceTable t = DefaultPriceTable();
  t.dailyBudgetYuan = 12.5;
  // Starts non-empty so that the check below proves a good parse clears it.
  std::string problem = "x";
  EXPECT_EQ(ParsePriceTable(FormatPriceTable(t), &problem), t);
  EXPECT_TRUE(problem.empty());

  // Line ends are mixed on purpose, and each bad line stands among good ones: a bad line costs
  // only itself, and the rows after it are still read.
  const std::string damaged =
      "taken=2025-10-01\r\n"
      "daily_budget_yuan=-3\n"
      "model=ok in=1 cached=0.5 out=2\n"
      "model=ok in=9 out=9\n"                   // the same model twice
      "model=bad in=1e9 out=2\n"                // not a plain figure
      "model=huge in=100001 out=1\n"            // above the bound
      "model=has space in=1 out=1\n"            // a broken name
      "model=tier in=1 out=1 tier_above=1.5\n"  // a tier size is whole tokens
      "garbage\n"
      "model=last in=3 out=4";  // no line end: still a row
  t = ParsePriceTable(damaged, &problem);
  ASSERT_EQ(t.rows.size(), 2u);
  // Of two rows with one name the first wins, so the later "ok" with its price of 9 is dropped.
  EXPECT_EQ(t.rows[0].model, "ok");
  EXPECT_EQ(t.rows[1].model, "last");
  // A negative budget becomes 0, which DailyLimitStep takes as no budget at all.
  EXPECT_EQ(t.dailyBudgetYuan, 0);
  // Seven lines are unusable: the negative budget, the second "ok", "bad", "huge", the name with a
  // blank, "tier" and "garbage". The message has to contain that number.
  EXPECT_NE(problem.find("7"), std::string::npos) << problem;

  std::string many;
  for (int i = 0; i < 500; ++i) many += "model=m" + std::to_string(i) + " in=1 out=1\n";
  // The row count is capped however long the text is. The call also shows that the problem
  // argument may be left out.
  EXPECT_EQ(ParsePriceTable(many).rows.size(), kMaxPriceRows);
}

TEST(PriceTable, MissingFileGivesTheDefaultsAndASavedTableReadsBack) {
  kvtest::TempDir dir;
  EXPECT_EQ(LoadPriceTable(dir.Path()), DefaultPriceTable());
  PriceTable t;
  t.takenOn = "2026-01-02";
  t.rows = {{"x", 1.25, 0.25, 3, 0, 0, 0, 0}};
  ASSERT_TRUE(SavePriceTable(dir.Path(), t));
  EXPECT_EQ(LoadPriceTable(dir.Path()), t);
  // Two MiB of text replace the good file saved above. The load must then give the defaults and a
  // message, not the table it read before.
  ASSERT_TRUE(kvtest::WriteText(dir / kPriceFileName, std::string(2u << 20, 'x')));
  std::string problem;
  EXPECT_EQ(LoadPriceTable(dir.Path(), &problem), DefaultPriceTable()) << "an oversized file is not read";
  EXPECT_FALSE(problem.empty());
}

TEST(UsageLedger, RowsCarryModelAndCostAndOldRowsStillRead) {
  UsageRow row;
  row.when = At(2026, 3, 14, 9, 5);
  row.engine = 2;
  row.keyFingerprint = "ab12";
  row.promptTokens = 1200;
  row.completionTokens = 800;
  row.cachedTokens = 200;
  row.reported = true;
  row.outcome = "ok";
  row.model = "deepseek,chat x";  // a comma or blank cannot split the row
  row.costYuan = 0.0042;
  const std::string line = LedgerLine(row);
  LedgerRecord r;
  // The last character is the row's line end, which is cut off because the parser takes a bare
  // line.
  ASSERT_TRUE(ParseLedgerLine(line.substr(0, line.size() - 1), &r)) << line;
  EXPECT_EQ(r.model, "deepseek_chat_x");
  EXPECT_EQ(r.cachedTokens, 200);
  EXPECT_TRUE(r.hasCost);
  // Compared within a margin because the cost has been through decimal text.
  EXPECT_NEAR(r.costYuan, 0.0042, 1e-9);
  EXPECT_EQ(r.engine, 2);
  EXPECT_EQ(r.when.hour, 9);

  // A row of an older ledger: no model, no cost; priced now by the "*" row and
  // marked as an estimate.
  ASSERT_TRUE(ParseLedgerLine("2026-03-14 09:06:00,1,-,1000,1000,reported,ok", &r));
  EXPECT_FALSE(r.hasCost);
  bool estimated = false;
  // With no model name the "*" row applies: 2 yuan in and 8 out per million tokens, so 1000 of
  // each cost 0.01 yuan.
  EXPECT_NEAR(RecordCost(r, DefaultPriceTable(), &estimated), (1000 * 2 + 1000 * 8) / 1e6, 1e-12);
  EXPECT_TRUE(estimated);

  // In order: the header line, a row one field short, month 13, a token count that is too large,
  // an empty line and a lone date. Readers pass every line through this parser's yes or no, so a
  // header needs no special case.
  for (const char* bad : {"time,engine,key,prompt_tokens,completion_tokens,source,outcome",
                          "2026-03-14 09:06:00,1,-,1000,1000,reported", "2026-13-14 09:06:00,1,-,1,1,reported,ok",
                          "2026-03-14 09:06:00,1,-,99999999999,1,reported,ok", "", "2026-03-14"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseLedgerLine(bad, &r));
  }
}

TEST(UsageLedger, AppendCostsTheRowAndTheDayTotalsReadBackAcrossOldAndNewRows) {
  kvtest::TempDir dir;
  UsageMeter m;
  SetUsageFolder(m, dir / "usage");
  PriceTable prices;
  // The "*" price differs from that of "a", so the totals below show which row priced which ledger
  // line.
  prices.rows = {{"a", 1, 0, 2, 0, 0, 0, 0}, {"*", 10, 0, 10, 0, 0, 0, 0}};
  SetPrices(m, prices);
  // An old month file: the old header and an old row, then a new row appended.
  std::filesystem::create_directories(dir / "usage");
  ASSERT_TRUE(kvtest::WriteText(dir / "usage/2026-03.csv",
                                "time,engine,key,prompt_tokens,completion_tokens,source,outcome\n"
                                "2026-03-14 08:00:00,1,-,100000,0,reported,ok\n"));
  UsageRow row;
  row.when = At(2026, 3, 14);
  row.model = "a";
  row.promptTokens = 1000000;
  row.completionTokens = 500000;
  row.reported = true;
  row.outcome = "ok";
  // One million input tokens at 1 yuan and half a million output tokens at 2 make 1 + 1 = 2 yuan.
  ASSERT_TRUE(AppendUsageRow(m, row));
  // The meter's figure covers what it appended itself: the old row already in the file adds 1 yuan
  // to LedgerTotalsOn below but nothing here.
  EXPECT_NEAR(TodayCost(m, 20260314), 2.0, 1e-9);
  EXPECT_EQ(TodayCost(m, 20260315), 0) << "the figure is the day's";
  // A cut last row (a kill mid-write) counts nothing.
  const std::string path = dir / "usage/2026-03.csv";
  // The cut row ends in its fourth field. Had it been counted, its 5 tokens would show in the
  // total of 100000 + 1000000 + 500000.
  std::string text = kvtest::ReadText(path) + "2026-03-14 11:00:00,1,-,5";
  ASSERT_TRUE(kvtest::WriteText(path, text));
  const LedgerDayTotals t = LedgerTotalsOn(dir / "usage", At(2026, 3, 14), prices);
  EXPECT_EQ(t.tokens, 1600000);
  EXPECT_NEAR(t.cost, 2.0 + 1.0, 1e-9) << "the old row is priced by the * row";
  // Set to true first, so the check proves the call writes the flag. Both rows are marked
  // reported, hence no estimate.
  bool estimated = true;
  EXPECT_EQ(LedgerTokensOn(dir / "usage", At(2026, 3, 14), &estimated), 1600000);
  EXPECT_FALSE(estimated);
}

TEST(DailyLimits, TheMoneyBudgetStopsBatchWritingLikeTheTokenBudget) {
  DailyLimits s;
  s.day = 20261216;
  int batch = 0, count = 3;
  // The last two arguments are the day's cost and the budget. Just below the budget nothing
  // happens; reaching it exactly, as in the next call, is enough to stop.
  EXPECT_EQ(DailyLimitStep(&s, 20261216, &batch, &count, 100, 0, 0, 4.99, 5), LimitEvent::None);
  EXPECT_EQ(batch, 0);
  EXPECT_EQ(DailyLimitStep(&s, 20261216, &batch, &count, 100, 0, 0, 5.0, 5), LimitEvent::Stopped);
  // -1 in batch marks writing as stopped, and stoppedBy in the state records the reason across
  // calls.
  EXPECT_EQ(batch, -1);
  EXPECT_EQ(s.stoppedBy, LimitReason::MoneyBudget);
  EXPECT_EQ(DailyLimitStep(&s, 20261217, &batch, &count, 0, 0, 0, 0, 5), LimitEvent::Restarted);
  EXPECT_EQ(batch, 0) << "a new day starts again what the budget stopped";
  batch = 0;
  EXPECT_EQ(DailyLimitStep(&s, 20261217, &batch, &count, 0, 0, 0, 1e9, 0), LimitEvent::None) << "0: no budget";
}

TEST(UsageHistory, DaysHoursModelsAndFailuresFromLedgerArticleRowsAndDayFolders) {
  kvtest::TempDir dir;
  const std::string usage = dir / "usage", text = dir / "text";
  std::filesystem::create_directories(usage);
  // The span crosses a month: Feb 27 .. Mar 2, 2026 (4 days).
  ASSERT_TRUE(kvtest::WriteText(usage + "/2026-02.csv",
                                "2026-02-27 10:00:00,1,-,1000,1000,reported,ok,qwen-plus,0,0.500000\n"
                                "2026-02-26 10:00:00,1,-,1000,1000,reported,ok,qwen-plus,0,9.000000\n"  // before
                                "2026-02-28 10:00:00,1,-,0,0,none,http 429,qwen-plus,0,0\n"));
  ASSERT_TRUE(kvtest::WriteText(usage + "/2026-03.csv",
                                "2026-03-02 09:10:00,1,-,1000,1000,reported,ok,deepseek-chat,0,0.100000\n"
                                "2026-03-02 09:20:00,2,-,1000,1000,reported,ok,qwen-plus,0,0.300000\n"
                                "2026-03-02 23:59:59,2,-,10,10,estimated,ok\n"));  // an old row
  ASSERT_TRUE(kvtest::WriteText(usage + "/articles-2026-03.csv",
                                "time,engine,result,failure\n"
                                "2026-03-02 09:10:00,1,kept,-\n"
                                "2026-03-02 09:20:00,2,near-copy,-\n"
                                "2026-03-02 09:30:00,2,unfinished,cut\n"
                                "2026-03-02 14:00:00,1,failed,key\n"
                                "2026-03-02 14:01:00,1,failed,nonsense\n"
                                "2026-03-02 14:02:00,1,exploded,key\n"  // not a result: left out
                                "2026-03-02 15:00"));                   // cut short
  // Feb 28 has no article rows: its folder counts.
  const std::string feb28 = text + "/20260228";
  std::filesystem::create_directories(feb28 + "/待审");
  ASSERT_TRUE(kvtest::WriteText(feb28 + "/1.txt", "a"));
  ASSERT_TRUE(kvtest::WriteText(feb28 + "/2.txt", "b"));
  ASSERT_TRUE(kvtest::WriteText(feb28 + "/待审" + "/3.txt", "c"));
  ASSERT_TRUE(kvtest::WriteText(feb28 + "/notes.dat", "not an article"));

  // The span counts back from the given day and includes it, so 4 days from March 2 begin on
  // February 27. The row of February 26 must stay out, or its 9 yuan would swell the model totals.
  const UsageHistory h = LoadUsageHistory(usage, text, At(2026, 3, 2, 16), 4, DefaultPriceTable());
  ASSERT_EQ(h.days.size(), 4u);
  EXPECT_EQ(h.days.front().date, 20260227);
  EXPECT_EQ(h.days.back().date, 20260302);
  EXPECT_NEAR(h.days[0].cost, 0.5, 1e-9);
  const DayFigures& feb = h.days[1];
  EXPECT_TRUE(feb.fromFolders);
  // Text files directly in the day folder count as kept, those in its subfolder as set aside. The
  // .dat file counts as neither.
  EXPECT_EQ(feb.kept, 2);
  EXPECT_EQ(feb.setAside[2], 1);
  EXPECT_EQ(feb.failures[static_cast<int>(FailureKind::RateLimit)], 1) << "from the ledger's outcome";
  const DayFigures& today = h.days[3];
  EXPECT_EQ(today.kept, 1);
  EXPECT_EQ(today.setAside[0], 1);
  EXPECT_EQ(today.setAside[1], 1);
  EXPECT_EQ(today.failed, 2);
  // This failure comes from the unfinished row, so failure kinds are counted for set-aside
  // articles too and need not add up to the failed figure.
  EXPECT_EQ(today.failures[static_cast<int>(FailureKind::CutShort)], 1);
  EXPECT_EQ(today.failures[static_cast<int>(FailureKind::Key)], 1);
  EXPECT_TRUE(today.costEstimated) << "the old row was priced now";
  // Hours are clock hours, here filled by the article rows of 09:10, 09:20 and 09:30.
  EXPECT_EQ(h.hours[9].kept, 1);
  EXPECT_EQ(h.hours[9].setAside[0] + h.hours[9].setAside[1], 2);
  EXPECT_EQ(h.hours[14].failed, 2);
  // Models, dearest first over the span: qwen-plus 0.8, deepseek-chat 0.1, unknown.
  ASSERT_GE(h.models.size(), 3u);
  EXPECT_EQ(h.models[0], "qwen-plus");
  EXPECT_EQ(h.models[1], "deepseek-chat");
  // modelCost uses the same index as h.models, so slot 0 is qwen-plus: 0.3 of its 0.8 yuan fell on
  // this day.
  EXPECT_NEAR(today.modelCost[0], 0.3, 1e-9);
  EXPECT_EQ(h.failedRows.size(), 2u);
  const std::string table = HistoryTableText(h);
  // After the date come kept, the three set-aside counts and failed, parted by tabs.
  EXPECT_NE(table.find("2026-03-02\t1\t1\t1\t0\t2"), std::string::npos) << table;

  // A span of nothing: empty days, no crash; a span beyond a year is bounded.
  EXPECT_EQ(LoadUsageHistory(dir / "none", "", At(2026, 3, 2), 1000, DefaultPriceTable()).days.size(),
            static_cast<size_t>(kMaxHistoryDays));
  // 2024 is a leap year, so the day before March 1 is the 29th. The next line steps back over a
  // year's end.
  EXPECT_EQ(DateBefore(20240301, 1), 20240229);
  EXPECT_EQ(DateBefore(20260101, 1), 20251231);
}

TEST(RunLog, FailureKindsAndRowsReadBack) {
  // Rows store a failure as its word, so each kind needs a word of its own that reads back to it.
  // The loop bound takes in a newly added kind.
  for (int k = 0; k < kFailureKinds; ++k)
    EXPECT_EQ(FailureFromWord(FailureWord(static_cast<FailureKind>(k))), static_cast<FailureKind>(k));
  RequestOutcome o;
  o.failed = true;
  o.httpStatus = 401;
  EXPECT_EQ(ClassifyFailure(o, false), FailureKind::Key);
  o.httpStatus = 429;
  EXPECT_EQ(ClassifyFailure(o, false), FailureKind::RateLimit);
  o.httpStatus = 402;
  EXPECT_EQ(ClassifyFailure(o, false), FailureKind::Balance);
  o.httpStatus = 500;
  EXPECT_EQ(ClassifyFailure(o, false), FailureKind::Service);
  // The status is still 500 here: the flag for a text that is too short outranks it.
  EXPECT_EQ(ClassifyFailure(o, true), FailureKind::TooShort);
  RunSummary s;
  s.start = At(2026, 3, 2, 9, 0);
  s.end = At(2026, 3, 2, 11, 30);
  s.why = RunEnd::Budget;
  s.kept = 35;
  s.setAside = 4;
  s.failed = 2;
  s.tokens = 123456;
  s.cost = 0.43;
  // The stored line keeps six decimals and full times, while the text for the user below rounds to
  // cents and minutes.
  EXPECT_EQ(RunLine(s), "2026-03-02 09:00:00,2026-03-02 11:30:00,budget,35,4,2,123456,0.430000\n");
  EXPECT_EQ(RunSummaryText(s),
            "本次运行 09:00–11:30（达到预算）\n保留 35 篇，搁置 4 篇，失败 2 次，123456 tokens，￥0.43");
}

}  // namespace
}  // namespace kv
