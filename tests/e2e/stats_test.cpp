// What a run cost and how the day went, seen in the real window: both engines write
// against a local chat service that now and then refuses (429) or answers too
// short; the stop leaves a run row and the console's summary line, the ledger rows
// carry the model and their cost, the console's "统计" opens the statistics view,
// which saves its charts as a PNG.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ai/local_chat_service.h"
#include "e2e/x11_driver.h"
#include "support/chinese_corpus.h"

namespace kv::e2e {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t Lines(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

TEST(RealWindowStats, RunSummaryCostAndTheStatisticsView) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  int rc = 0;
  kv::e2e::Run({"xdotool", "version"}, &rc);
  if (rc != 0) GTEST_SKIP() << "xdotool missing";

  kvtest::LocalChatService service;
  std::atomic<int> served{0};
  service.SetScriptFunction([&](const kvtest::ReceivedRequest&) {
    const int n = ++served;
    kvtest::ServiceScript script;
    if (n % 5 == 0) {
      script.status = 429;
      script.body = R"({"error":{"message":"rate limit reached"}})";
      return script;
    }
    if (n % 7 == 0) {
      script.body = kvtest::SseStream({"短。"});
      return script;
    }
    script.body = kvtest::SseStream(kvtest::CorpusAnswer("《统计测试》\n", static_cast<uint32_t>(n)));
    script.pieceSize = 64;
    script.pieceDelayMs = 30;
    return script;
  });
  ASSERT_TRUE(service.Start());

  char tmpl[] = "/tmp/korvalin-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string scene = dir + "/workspace/plan";
  Program app(KORVALIN_EXE, dir,
              {"KORVALIN_LOG_LEVEL=info", "KORVALIN_DIALOG_ANSWER=" + scene, "KORVALIN_API_URL=" + service.Url(),
               "KORVALIN_API_KEY=local-test-key", "KORVALIN_MODEL=deepseek-chat"});
  unsigned long win = WaitForWindow("Korvalin", 90000);
  ASSERT_NE(win, 0u);
  Geometry g = WindowGeometry(win);
  ASSERT_TRUE(WaitForPixel(g.x + 100, g.y + 650, 0xFFEEF1F5, 20000));
  Click(g.x + 470 + 90, g.y + 90 + 16);  // "创建场景"
  win = WaitForWindow("plan - Korvalin", 30000);
  ASSERT_NE(win, 0u);
  for (int i = 0; i < 200 && WindowGeometry(win).width != 1800; ++i) SleepMs(50);
  g = WindowGeometry(win);
  SleepMs(500);
  const auto shots = [&](const std::string& name) {
    const char* out = std::getenv("KORVALIN_E2E_SHOTS");
    if (out && *out) SaveScreenshotPng(std::string(out) + "/" + name + ".png");
  };
  const char* pages[4] = {"iPhone 16", "night photos", "省心省力", "补充材料"};
  for (const char* page : pages) {
    SleepMs(400);
    Click(g.x + 300, g.y + 77 + 277 + 40);
    SleepMs(400);
    kv::e2e::Run({"xdotool", "type", "--delay", TypeDelayFor(page), page}, &rc);
    SleepMs(500);
    Click(g.x + g.width - 180 + 50, g.y + g.height - 100 + 20);
  }
  for (int i = 0; i < 100 && !fs::exists(scene + "/qaa.bin"); ++i) SleepMs(50);
  ASSERT_TRUE(fs::exists(scene + "/qaa.bin"));
  SleepMs(300);

  // Write until a dozen requests were served, then stop.
  Click(g.x + 51, g.y + 149 + 14 + 9);
  const auto t0 = std::chrono::steady_clock::now();
  while (served < 12 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(120)) SleepMs(100);
  ASSERT_GE(served.load(), 12);
  Click(g.x + 51, g.y + 149 + 14 + 9);
  const fs::path usage = fs::path(dir) / "usage";
  std::string runs;
  for (int i = 0; i < 200 && Lines(runs = Slurp(usage / "runs.csv")) < 2; ++i) SleepMs(100);
  ASSERT_EQ(Lines(runs), 2u) << "one run row under its header:\n" << runs;
  EXPECT_NE(runs.find(",button,"), std::string::npos) << runs;
  SleepMs(500);
  shots("console_run_summary");

  // The ledger's rows carry the model and a cost; the article rows say where each went.
  std::string ledger;
  for (const auto& e : fs::directory_iterator(usage))
    if (e.path().filename().string().size() == 11) ledger = Slurp(e.path());  // YYYY-MM.csv
  EXPECT_NE(ledger.find("cost_yuan"), std::string::npos);
  EXPECT_NE(ledger.find(",http 429,"), std::string::npos);
  std::string articles;
  for (const auto& e : fs::directory_iterator(usage))
    if (e.path().filename().string().rfind("articles-", 0) == 0) articles = Slurp(e.path());
  EXPECT_NE(articles.find(",kept,"), std::string::npos) << articles;
  EXPECT_NE(articles.find(",failed,rate"), std::string::npos) << articles;
  EXPECT_NE(articles.find(",failed,short"), std::string::npos) << articles;

  // "统计" right of the console's limit line opens the view; 30 days, then the PNG.
  const Screenshot before = TakeScreenshot();
  Click(g.x + 31 + 230 + 16, g.y + 149 + 182 + 9);
  SleepMs(1500);
  const Screenshot view = TakeScreenshot();
  size_t changed = 0;
  for (size_t i = 0; i < before.argb.size() && i < view.argb.size(); ++i) changed += before.argb[i] != view.argb[i];
  EXPECT_GT(changed, 100000u) << "the statistics view did not show";
  shots("stats_7_days");
  const int left = g.x + (g.width - 1000) / 2, top = g.y + (g.height - 720) / 2;
  Click(left + 530 + 50, top + 30 + 44 + 20 + 2 * 19 + 8);  // the failure kind "限流"
  SleepMs(800);
  shots("stats_rate_limit_rows");
  Click(left + 96 + 35, top + 720 - 46 + 15);  // "30 天"
  SleepMs(1500);
  shots("stats_30_days");
  Click(left + 1000 - 130 + 55, top + 720 - 46 + 15);  // "保存图片"
  SleepMs(1500);
  bool png = false;
  for (const auto& e : fs::directory_iterator(usage))
    png = png || (e.path().extension() == ".png" && fs::file_size(e.path()) > 1000);
  EXPECT_TRUE(png) << "the charts were saved as a PNG beside the ledger";
  kv::e2e::Run({"xdotool", "key", "Escape"}, &rc);
  SleepMs(500);
  shots("console_after_view");

  // The settings menu's "价格" opens the price box with the defaults.
  Click(g.x + 24, g.y + 20);
  SleepMs(600);
  shots("settings_menu_prices");
  const Screenshot menu = TakeScreenshot();
  Click(g.x + 24 + 60, g.y + 35 + 2 * 23 + 11);  // the third item
  SleepMs(800);
  const Screenshot prices = TakeScreenshot();
  size_t boxPixels = 0;
  for (size_t i = 0; i < menu.argb.size() && i < prices.argb.size(); ++i) boxPixels += menu.argb[i] != prices.argb[i];
  EXPECT_GT(boxPixels, 100000u) << "the price box did not show";
  shots("price_box");
  kv::e2e::Run({"xdotool", "key", "Escape"}, &rc);
  SleepMs(500);

  Click(g.x + g.width - 22, g.y + 14);  // the close button
  EXPECT_EQ(app.Wait(15000), 0);
  service.Stop();
  std::error_code ec;
  if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace kv::e2e
