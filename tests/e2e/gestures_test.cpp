// Gestures in the real window that must never stop an engine or delete its work:
// clicks in the wizard's empty band and editor leave both engines' lists and reply
// boxes as they were; Esc after a click on either engine panel during batch writing
// leaves both engines writing. Driven from outside with xdotool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "ai/local_chat_service.h"
#include "e2e/session.h"
#include "e2e/x11_driver.h"
#include "support/chinese_corpus.h"

namespace kv::e2e {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kKeyOne = "engineoneaaaaaaaaaaa:bbbbbbbbbbbbbbbbbbbb";
const std::string kKeyTwo = "enginetwoaaaaaaaaaaa:bbbbbbbbbbbbbbbbbbbb";

// Dark pixels (text) in a rectangle of the window.
size_t DarkPixels(const Screenshot& s, const Geometry& g, int left, int top, int right, int bottom) {
  size_t n = 0;
  for (int y = g.y + top; y < g.y + bottom; ++y)
    for (int x = g.x + left; x < g.x + right; ++x) {
      const uint32_t c = s.At(x, y);
      n += ((c >> 16) & 0xFF) < 0x80 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x80;
    }
  return n;
}

TEST(RealWindowGestures, WizardClicksAndEscOnEnginePanelsStopNothing) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  int rc = 0;
  kv::e2e::Run({"xdotool", "version"}, &rc);
  if (rc != 0) GTEST_SKIP() << "xdotool missing";

  std::mutex mutex;
  int perEngine[2] = {0, 0};
  kvtest::LocalChatService service;
  service.SetScriptFunction([&](const kvtest::ReceivedRequest& r) {
    const int engine = r.Header("Authorization") == "Bearer " + kKeyTwo ? 2 : 1;
    int nth;
    {
      std::lock_guard<std::mutex> lock(mutex);
      nth = ++perEngine[engine - 1];
    }
    // An article of its own each time: long enough, and no near-copy of another.
    std::mt19937 rng(static_cast<uint32_t>(engine * 1000 + nth));
    kvtest::ServiceScript s;
    s.body = kvtest::SseStream({engine == 1 ? "《一号 ASCII Alpha》\n" : "《二号 Aero Buds》\n", "正文 mixed 文字。",
                                kvtest::CorpusUtf8(kvtest::CorpusArticle(rng, 110))});
    s.pieceSize = 48;
    s.pieceDelayMs = 40;
    return s;
  });
  ASSERT_TRUE(service.Start());
  auto requests = [&](int engine) {
    std::lock_guard<std::mutex> lock(mutex);
    return perEngine[engine - 1];
  };

  TempFolder tmp;
  const std::string dir = tmp.Path();
  {
    const std::string cfg = dir + "/service.cfg";
    std::ofstream f(cfg);
    f << "url=" << service.Url() << "\nkey=" << kKeyOne << "\nkey=" << kKeyTwo << "\nkey_index=0\n";
    f.close();
    ::chmod(cfg.c_str(), 0600);
  }
  const std::string scene = dir + "/workspace/gestures";
  Program app(KORVALIN_EXE, dir,
              {"KORVALIN_DIALOG_ANSWER=" + scene,
               "KORVALIN_API_URL=", "KORVALIN_API_KEY=", "OPENAI_BASE_URL=", "OPENAI_API_KEY="});
  ASSERT_GT(WaitForStartPage().width, 0) << "no start page; the program " << (app.Running() ? "still runs" : "ended");
  const Geometry g = CreateSceneFromStartPage("gestures");
  ASSERT_EQ(g.width, 1800) << "the scene did not open";
  const char* shotsDir = std::getenv("KORVALIN_E2E_SHOTS");
  auto shot = [&](const std::string& name) {
    if (shotsDir && *shotsDir) SaveScreenshotPng(std::string(shotsDir) + "/" + name + ".png");
  };

  // The wizard over the hidden panels: a click in its empty band, one in its editor.
  SleepMs(600);
  Click(g.x + 434, g.y + 197);
  // Page 1 by hand, for a look at mixed text in the wizard's editor.
  ClickWizardText(g);
  TypeText("ASCII Alpha 耳机");
  Key("Return");
  TypeText("Aero Buds 降噪 feedback@korvalin.cn");
  SleepMs(300);
  shot("wizard_mixed");
  ClickWizardNext(g);
  const std::vector<std::string> rest = {"night photos", "battery", "material"};
  for (const std::string& page : rest) {
    ClickWizardText(g);
    TypeText(page);
    ClickWizardNext(g);
  }
  ASSERT_TRUE(WaitForPixel(g.x + 5, g.y + 400, 0xFFEAEFF3, 20000)) << "the board did not return after the wizard";
  SleepMs(500);
  const Screenshot board = TakeScreenshot();
  shot("board_after_wizard");
  // Engine 1's first row (the welcome entry) and reply box 6 (its text) are there.
  EXPECT_GT(DarkPixels(board, g, 358 + 20, 160 + 84, 358 + 200, 160 + 84 + 33), 30u) << "engine 1's welcome entry";
  EXPECT_GT(DarkPixels(board, g, 566 + 10, 160 + 84, 566 + 400, 160 + 200), 100u) << "reply box 6 with its text";

  ClickBatchButton(g);
  const auto waitFor = [&](int one, int two) {
    const auto t0 = Clock::now();
    while ((requests(1) < one || requests(2) < two) && Clock::now() - t0 < std::chrono::seconds(40)) SleepMs(100);
    return requests(1) >= one && requests(2) >= two;
  };
  ASSERT_TRUE(waitFor(2, 2)) << "batch writing did not start";
  shot("reply_mixed");  // each engine's first article, finished, in its reply box

  // Esc after a click in each engine panel's list (its empty lower part).
  const int engine2X = 566 + (1800 - 208 - 566 - 20) / 2;
  for (int x : {358 + 60, engine2X + 60}) {
    SleepMs(400);
    Click(g.x + x, g.y + g.height - 40);
    SleepMs(300);
    Key("Escape");
  }
  const int after1 = requests(1), after2 = requests(2);
  EXPECT_TRUE(waitFor(after1 + 2, after2 + 2))
      << "engine 1: " << requests(1) - after1 << " more requests, engine 2: " << requests(2) - after2;
  ClickBatchButton(g);
  SleepMs(1500);
  Click(g.x + g.width - 22, g.y + 14);  // the close button
  EXPECT_EQ(app.Wait(15000), 0);
  service.Stop();
}

}  // namespace
}  // namespace kv::e2e
