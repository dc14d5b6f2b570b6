// Batch writing in the real window against a service that misbehaves: one of the
// keys is refused (401) and another throttled (429 with Retry-After), which the
// other keys carry without losing an article; engine 2's service stalls past the
// stall time-out, then cuts its stream after some text. Failed slots show in the
// failure colour, only real articles are saved and counted, the cut stream is
// saved with the text that came, engine 2 waits its back-off and then writes, and
// the window answers a click while the stall runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ai/local_chat_service.h"
#include "e2e/session.h"
#include "e2e/x11_driver.h"
#include "support/chinese_corpus.h"

namespace kv::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Three keys in one pool; the service tells the engines apart by their prompts'
// closing line, and refuses the first key whoever uses it.
const std::string kKeyBad = "refusedaaaaaaaaaaaaa:bbbbbbbbbbbbbbbbbbbb";
const std::string kKeyOne = "engineoneaaaaaaaaaaa:bbbbbbbbbbbbbbbbbbbb";
const std::string kKeyTwo = "enginetwoaaaaaaaaaaa:bbbbbbbbbbbbbbbbbbbb";
constexpr int kStallTimeoutS = 8;
constexpr int kRetryAfterS = 7;
constexpr int kFirstFailureWaitMs = 5000;

// "前半段已到。" and "后半段不会到。" in GBK.
const std::string kCutHeadGbk = "\xC7\xB0\xB0\xEB\xB6\xCE\xD2\xD1\xB5\xBD\xA1\xA3";
const std::string kCutTailGbk = "\xBA\xF3\xB0\xEB\xB6\xCE";

struct Seen {
  int engine;
  int nth;  // the engine's n-th request, from 0
  Clock::time_point at;
};

// Red pixels (the failure colour of the slot titles, anti-aliased) in the engines'
// lists, right of the console.
size_t CountFailureRed(const Screenshot& s, const Geometry& g) {
  size_t n = 0;
  for (int y = g.y + 300; y < g.y + g.height; ++y)
    for (int x = g.x + 338; x < g.x + g.width; ++x) {
      const uint32_t c = s.At(x, y);
      const int r = (c >> 16) & 0xFF, gr = (c >> 8) & 0xFF, b = c & 0xFF;
      n += r - gr > 0x50 && r - b > 0x50;
    }
  return n;
}

size_t Changed(const Screenshot& a, const Screenshot& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.argb.size() && i < b.argb.size(); ++i) n += a.argb[i] != b.argb[i];
  return n;
}

TEST(RealWindowServiceFaults, FailedSlotsShowNothingIsCountedTheCutStreamIsSavedAndTheEnginesGoOn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  int rc = 0;
  kv::e2e::Run({"xdotool", "version"}, &rc);
  if (rc != 0) GTEST_SKIP() << "xdotool missing";

  std::mutex seenMutex;
  std::vector<Seen> seen;
  int perEngine[2] = {0, 0};
  int badKeyRequests = 0;
  kvtest::LocalChatService service;
  service.SetScriptFunction([&](const kvtest::ReceivedRequest& r) {
    if (r.Header("Authorization") == "Bearer " + kKeyBad) {
      kvtest::ServiceScript refused;
      refused.status = 401;
      refused.body = kvtest::ErrorBody("invalid api key");
      std::lock_guard<std::mutex> lock(seenMutex);
      ++badKeyRequests;
      return refused;
    }
    const int engine = r.body.find("补充的材料") != std::string::npos ? 2 : 1;
    int nth;
    {
      std::lock_guard<std::mutex> lock(seenMutex);
      nth = perEngine[engine - 1]++;
      seen.push_back({engine, nth, Clock::now()});
    }
    kvtest::ServiceScript s;
    s.pieceSize = 40;
    s.pieceDelayMs = 40;
    // An article of its own each time: long enough, and no near-copy of another.
    std::mt19937 rng(static_cast<uint32_t>(engine * 1000 + nth));
    s.body = kvtest::SseStream({"《引擎" + std::to_string(engine) + "第" + std::to_string(nth) + "篇》\n",
                                kvtest::CorpusUtf8(kvtest::CorpusArticle(rng, 110)) + "\n"});
    if (engine == 1 && nth == 0) {
      s = kvtest::ServiceScript();
      s.status = 429;
      s.retryAfter = kRetryAfterS;
      s.body = kvtest::ErrorBody("too many requests");
    } else if (engine == 2 && nth == 0) {
      // The answer's head, then silence well past the stall time-out.
      s.stallAtByte = 0;
      s.stallMs = (kStallTimeoutS + 6) * 1000;
    } else if (engine == 2 && nth == 1) {
      const std::string head = kvtest::SseContent("《断流文章》\n") +
                               kvtest::SseContent(kvtest::CorpusUtf8(kvtest::CorpusArticle(rng, 110))) +
                               kvtest::SseContent("前半段已到。");
      s.body = head + kvtest::SseContent("后半段不会到。") + kvtest::SseDone();
      s.pieceSize = 0;
      s.pieceDelayMs = 0;
      s.disconnectAtByte = static_cast<long>(head.size());
    }
    return s;
  });
  ASSERT_TRUE(service.Start());

  TempFolder tmp;
  const std::string dir = tmp.Path();
  {
    const std::string cfg = dir + "/service.cfg";
    std::ofstream f(cfg);
    f << "url=" << service.Url() << "\nkey=" << kKeyBad << "\nkey=" << kKeyOne << "\nkey=" << kKeyTwo
      << "\nkey_index=0\n"
      << "stall_timeout=" << kStallTimeoutS << "\n";
    f.close();
    ::chmod(cfg.c_str(), 0600);
  }
  const std::string scene = dir + "/workspace/faults";
  Program app(KORVALIN_EXE, dir,
              {"KORVALIN_LOG_LEVEL=debug", "KORVALIN_DIALOG_ANSWER=" + scene,
               "KORVALIN_API_URL=", "KORVALIN_API_KEY=", "OPENAI_BASE_URL=", "OPENAI_API_KEY="});
  ASSERT_GT(WaitForStartPage().width, 0) << "no start page; the program " << (app.Running() ? "still runs" : "ended");
  const Geometry g = CreateSceneFromStartPage("faults");
  ASSERT_EQ(g.width, 1800) << "the scene did not open";
  FillWizard(g, {{"Phone X"}, {"night photos"}, {"battery"}, {"material"}});
  ASSERT_TRUE(WaitForPixel(g.x + 5, g.y + 400, 0xFFEAEFF3, 20000)) << "the board did not return after the wizard";

  const Screenshot idle = TakeScreenshot();
  ClickBatchButton(g);

  // While engine 2's stall runs, the settings button opens its menu at once.
  auto engineRequests = [&](int engine) {
    std::lock_guard<std::mutex> lock(seenMutex);
    return perEngine[engine - 1];
  };
  const auto t0 = Clock::now();
  while (engineRequests(2) < 1 && Clock::now() - t0 < std::chrono::seconds(20)) SleepMs(20);
  ASSERT_EQ(engineRequests(2), 1) << "engine 2 did not ask";
  SleepMs(500);  // well inside the stall
  const Screenshot beforeMenu = TakeScreenshot();
  const auto clicked = Clock::now();
  Click(g.x + 24, g.y + 20);
  bool menuShown = false;
  while (!menuShown && Clock::now() - clicked < std::chrono::seconds(7))
    menuShown = Changed(beforeMenu, TakeScreenshot()) > 2000;
  const auto answered = Clock::now() - clicked;
  EXPECT_TRUE(menuShown) << "the settings menu did not open while a request stalled";
  // A window that waited for the stalled request would answer only after the
  // stall time-out, 7.5 s from here; a screenshot takes up to a second on a loaded
  // machine.
  EXPECT_LT(answered, std::chrono::milliseconds(5000)) << "the window answered late during the stall";
  EXPECT_EQ(engineRequests(2), 1) << "the menu must have opened while the stall ran";
  Key("Escape");

  // Both engines get past their faults and write again.
  const std::string day = dir + "/text/" + DayFolderName();
  while ((engineRequests(1) < 4 || engineRequests(2) < 4) && Clock::now() - t0 < std::chrono::seconds(90)) SleepMs(100);
  EXPECT_GE(engineRequests(1), 4) << "engine 1 stopped after its faults";
  EXPECT_GE(engineRequests(2), 4) << "engine 2 stopped after its faults";
  SleepMs(1500);
  const Screenshot writing = TakeScreenshot();
  const char* shots = std::getenv("KORVALIN_E2E_SHOTS");
  if (shots && *shots) SaveScreenshotPng(std::string(shots) + "/service_faults.png");
  ClickBatchButton(g);  // stop: the running requests finish and are saved
  SleepMs(3000);

  // The failed slots' titles stand in the failure colour.
  EXPECT_EQ(CountFailureRed(idle, g), 0u);
  EXPECT_GT(CountFailureRed(writing, g), 30u)
      << "the stalled request's failed slot does not show in the failure colour";

  std::vector<Seen> requests;
  {
    std::lock_guard<std::mutex> lock(seenMutex);
    requests = seen;
  }
  // The refused key is set aside after its one 401; the 429 passes engine 1's
  // request on to another key at once; engine 2 waits 5 s after the stall's
  // time-out.
  auto at = [&](int engine, int nth) {
    for (const auto& s : requests)
      if (s.engine == engine && s.nth == nth) return s.at;
    return Clock::time_point();
  };
  using std::chrono::milliseconds;
  {
    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(badKeyRequests, 1);
  }
  EXPECT_LT(at(1, 1) - at(1, 0), milliseconds(kFirstFailureWaitMs - 1000)) << "another key carried on";
  EXPECT_GE(at(2, 1) - at(2, 0), milliseconds(kStallTimeoutS * 1000 + kFirstFailureWaitMs - 300));
  // After the cut stream (a saved article) no failure wait: the engine goes on
  // sooner than engine 1 did after its first failure.
  EXPECT_LT(at(2, 2) - at(2, 1), milliseconds(kFirstFailureWaitMs));

  // Saved: every request but the 429 and the stall, the cut one with its head only,
  // set aside as unfinished.
  std::vector<std::string> files;
  for (const std::string& folder : {day, day + "/未完成"})
    for (const std::string& name : ArticlesIn(folder)) files.push_back(folder + "/" + name);
  const size_t failures = 2;
  EXPECT_EQ(files.size(), requests.size() - failures) << "failed requests must not make article files";
  EXPECT_EQ(ArticlesIn(day + "/未完成").size(), 1u) << "the cut stream is set aside";
  int cutFiles = 0;
  for (const auto& name : files) {
    const std::string bytes = ReadFileBytes(name);
    EXPECT_EQ(bytes.substr(bytes.size() >= 6 ? bytes.size() - 6 : 0), "\r\n\r\n\r\n") << name;
    EXPECT_EQ(bytes.find("HTTP"), std::string::npos) << name << " holds a failure";
    if (bytes.find(kCutHeadGbk) != std::string::npos) {
      ++cutFiles;
      EXPECT_EQ(bytes.find(kCutTailGbk), std::string::npos) << "text after the cut cannot be there";
    }
  }
  EXPECT_EQ(cutFiles, 1) << "the cut stream is saved as an article";

  Click(g.x + g.width - 22, g.y + 14);  // the close button
  EXPECT_EQ(app.Wait(15000), 0);
  service.Stop();
}

}  // namespace
}  // namespace kv::e2e
