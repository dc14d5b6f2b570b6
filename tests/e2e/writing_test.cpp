// The real program writing under X, driven from outside as a user would: a scene is
// created through the (scripted) save dialog, the wizard's four pages are typed and
// finished, the batch button starts both engines against a local chat service,
// articles land in the day's folder, a second click stops the engines, the settings
// menu and the About box open, the close button ends the program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "ai/local_chat_service.h"
#include "e2e/x11_driver.h"
#include "support/chinese_corpus.h"

namespace kv::e2e {
namespace {

namespace fs = std::filesystem;

void TypeText(const std::string& utf8) {
  int rc = 0;
  Run({"xdotool", "type", "--delay", TypeDelayFor(utf8), utf8}, &rc);
  SleepMs(300);
}

void Key(const std::string& name) {
  int rc = 0;
  Run({"xdotool", "key", name}, &rc);
  SleepMs(150);
}

TEST(RealWindowWriting, WizardThenBothEnginesWriteUntilStopped) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  int rc = 0;
  kv::e2e::Run({"xdotool", "version"}, &rc);
  if (rc != 0) GTEST_SKIP() << "xdotool missing";

  kvtest::LocalChatService service;
  // Every answer is an article of its own (long enough, and no near-copy of another).
  std::atomic<int> served{0};
  service.SetScriptFunction([&](const kvtest::ReceivedRequest&) {
    kvtest::ServiceScript script;
    script.body = kvtest::SseStream(kvtest::CorpusAnswer("《真机测试》\n", static_cast<uint32_t>(++served)));
    script.pieceSize = 48;
    script.pieceDelayMs = 60;
    return script;
  });
  ASSERT_TRUE(service.Start());

  char tmpl[] = "/tmp/korvalin-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string scene = dir + "/workspace/plan";
  Program app(KORVALIN_EXE, dir,
              {"KORVALIN_LOG_LEVEL=debug", "KORVALIN_DIALOG_ANSWER=" + scene, "KORVALIN_API_URL=" + service.Url(),
               "KORVALIN_API_KEY=local-test-key"});
  unsigned long win = WaitForWindow("Korvalin", 90000);
  ASSERT_NE(win, 0u) << "no window appeared; the program " << (app.Running() ? "still runs" : "ended");
  Geometry g = WindowGeometry(win);
  ASSERT_TRUE(WaitForPixel(g.x + 100, g.y + 650, 0xFFEEF1F5, 20000));
  Click(g.x + 470 + 90, g.y + 90 + 16);  // "创建场景"
  win = WaitForWindow("plan - Korvalin", 30000);
  ASSERT_NE(win, 0u) << "the scene did not open";
  for (int i = 0; i < 200 && WindowGeometry(win).width != 1800; ++i) SleepMs(50);
  g = WindowGeometry(win);
  ASSERT_EQ(g.width, 1800);
  SleepMs(500);
  const auto shots = [&](const std::string& name) {
    const char* out = std::getenv("KORVALIN_E2E_SHOTS");
    if (out && *out) SaveScreenshotPng(std::string(out) + "/" + name + ".png");
  };

  // The wizard: a new scene has no writing options. Text view at (80, 77 + 277);
  // next / finish button 100 x 41 at (width - 180, height - 100).
  const char* pages[4][2] = {
      {"iPhone 16", "老干妈辣酱"}, {"night photos", "下饭"}, {"省心省力", ""}, {"补充材料 material", ""}};
  for (int page = 0; page < 4; ++page) {
    SleepMs(400);  // never a double click
    Click(g.x + 300, g.y + 77 + 277 + 40);
    SleepMs(400);
    TypeText(pages[page][0]);
    if (*pages[page][1]) {
      Key("Return");
      TypeText(pages[page][1]);
    }
    SleepMs(300);
    if (page == 0) shots("wizard");
    SleepMs(400);
    Click(g.x + g.width - 180 + 50, g.y + g.height - 100 + 20);
    SleepMs(400);
  }
  for (int i = 0; i < 100 && !fs::exists(scene + "/qaa.bin"); ++i) SleepMs(50);
  ASSERT_TRUE(fs::exists(scene + "/qaa.bin")) << "finishing the wizard stores the writing options";
  EXPECT_EQ(fs::file_size(scene + "/qaa.bin"), 270368u);
  SleepMs(300);

  // The batch button of the console: (41, 148 + 1 + 14), 20 x 19.
  Click(g.x + 51, g.y + 149 + 14 + 9);
  const fs::path day = fs::path(dir) / "text" / DayFolderName();
  auto t0 = std::chrono::steady_clock::now();
  bool streamingShot = false;
  while (ArticlesIn(day).size() < 4 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) {
    if (!streamingShot && service.RequestCount() >= 2) {
      SleepMs(200);
      shots("both_engines_writing");
      streamingShot = true;
    }
    SleepMs(100);
  }
  ASSERT_GE(ArticlesIn(day).size(), 4u) << "both engines write articles into the day's folder";
  // Both engines asked, with the user's lists in their prompts.
  bool sawTarget = false;
  for (const auto& r : service.Requests())
    if (r.body.find("iPhone 16") != std::string::npos || r.body.find("老干妈辣酱") != std::string::npos)
      sawTarget = true;
  EXPECT_TRUE(sawTarget) << "prompts carry the wizard's lists";

  // Stop: running requests finish and are saved, no new one starts.
  Click(g.x + 51, g.y + 149 + 14 + 9);
  SleepMs(3000);
  const size_t requests = service.RequestCount();
  SleepMs(3000);
  EXPECT_EQ(service.RequestCount(), requests) << "no new article after the stop";
  EXPECT_EQ(ArticlesIn(day).size(), requests) << "every request became one file";
  shots("stopped");

  // The settings button of the console opens the settings menu below it; its
  // accelerator A opens the About box.
  const Screenshot before = TakeScreenshot();
  Click(g.x + 24, g.y + 20);
  SleepMs(600);
  const Screenshot menu = TakeScreenshot();
  shots("settings_menu");
  Key("a");
  SleepMs(600);
  const Screenshot about = TakeScreenshot();
  shots("about_box");
  auto changed = [](const Screenshot& a, const Screenshot& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.argb.size() && i < b.argb.size(); ++i) n += a.argb[i] != b.argb[i];
    return n;
  };
  EXPECT_GT(changed(before, menu), 2000u) << "the settings menu did not show";
  EXPECT_GT(changed(menu, about), 2000u) << "the About box did not show";

  Click(g.x + g.width - 22, g.y + 14);  // the close button
  EXPECT_EQ(app.Wait(15000), 0);
  service.Stop();
  std::error_code ec;
  if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

// The text folder cannot be written for a stretch after batch writing started (a
// disk full, a stick pulled): the articles that finish meanwhile read "待保存" in
// their rows and on the console, batch writing pauses, and once the folder is back
// every answer the service wrote is on disk, once.
TEST(RealWindowWriting, ArticlesThatCannotBeSavedWaitAndAreSavedWhenTheFolderIsBack) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  int rc = 0;
  kv::e2e::Run({"xdotool", "version"}, &rc);
  if (rc != 0) GTEST_SKIP() << "xdotool missing";
  kvtest::LocalChatService service;
  std::atomic<int> served{0};
  service.SetScriptFunction([&](const kvtest::ReceivedRequest&) {
    kvtest::ServiceScript script;
    script.body = kvtest::SseStream(kvtest::CorpusAnswer("《满盘测试》\n", static_cast<uint32_t>(++served) + 500));
    script.pieceSize = 64;
    script.pieceDelayMs = 20;
    return script;
  });
  ASSERT_TRUE(service.Start());
  char tmpl[] = "/tmp/korvalin-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The text folder is a link: onto a real folder, or onto a file (nothing can be
  // made in it), switched in one rename.
  fs::create_directories(dir + "/real");
  { std::ofstream(dir + "/blocker") << "x"; }
  const auto writable = [&](bool on) {
    fs::remove(dir + "/text.next");
    fs::create_symlink(on ? dir + "/real" : dir + "/blocker", dir + "/text.next");
    fs::rename(dir + "/text.next", dir + "/text");
  };
  writable(true);
  const std::string scene = dir + "/workspace/plan";
  Program app(
      KORVALIN_EXE, dir,
      {"KORVALIN_DIALOG_ANSWER=" + scene, "KORVALIN_API_URL=" + service.Url(), "KORVALIN_API_KEY=local-test-key"});
  unsigned long win = WaitForWindow("Korvalin", 90000);
  ASSERT_NE(win, 0u);
  Geometry g = WindowGeometry(win);
  ASSERT_TRUE(WaitForPixel(g.x + 100, g.y + 650, 0xFFEEF1F5, 20000));
  Click(g.x + 470 + 90, g.y + 90 + 16);
  win = WaitForWindow("plan - Korvalin", 30000);
  ASSERT_NE(win, 0u);
  for (int i = 0; i < 200 && WindowGeometry(win).width != 1800; ++i) SleepMs(50);
  g = WindowGeometry(win);
  SleepMs(500);
  for (int page = 0; page < 4; ++page) {
    SleepMs(400);
    Click(g.x + 300, g.y + 77 + 277 + 40);
    SleepMs(400);
    TypeText(page == 0 ? "tea" : "good");
    SleepMs(700);
    Click(g.x + g.width - 180 + 50, g.y + g.height - 100 + 20);
    SleepMs(400);
  }
  for (int i = 0; i < 100 && !fs::exists(scene + "/qaa.bin"); ++i) SleepMs(50);
  ASSERT_TRUE(fs::exists(scene + "/qaa.bin"));
  SleepMs(300);
  const auto shots = [&](const std::string& name) {
    const char* out = std::getenv("KORVALIN_E2E_SHOTS");
    if (out && *out) SaveScreenshotPng(std::string(out) + "/" + name + ".png");
  };

  Click(g.x + 51, g.y + 149 + 14 + 9);  // batch writing on
  const fs::path day = fs::path(dir) / "real" / DayFolderName();
  auto t0 = std::chrono::steady_clock::now();
  while (ArticlesIn(day).size() < 2 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) SleepMs(100);
  ASSERT_GE(ArticlesIn(day).size(), 2u);
  writable(false);
  SleepMs(6000);
  const fs::path held = fs::path(scene) / "待保存";
  size_t waiting = 0;
  if (fs::is_directory(held))
    for (auto& f : fs::directory_iterator(held)) waiting += f.path().extension() == ".kvp";
  EXPECT_GE(waiting, 1u) << "the articles that finished meanwhile are held beside the scene";
  const size_t requestsWhileFull = service.RequestCount();
  SleepMs(2000);
  EXPECT_EQ(service.RequestCount(), requestsWhileFull) << "batch writing pauses while articles wait";
  shots("articles_waiting_to_be_saved");
  writable(true);
  // Tried again within ten seconds (the back-off), then saved.
  const auto heldCount = [&] {
    size_t n = 0;
    for (auto& f : fs::directory_iterator(held)) n += f.path().extension() == ".kvp";
    return n;
  };
  t0 = std::chrono::steady_clock::now();
  while (heldCount() > 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) SleepMs(100);
  EXPECT_EQ(heldCount(), 0u) << "saved again by itself once the folder is back";
  SleepMs(1500);
  shots("articles_saved_again");
  Click(g.x + 51, g.y + 149 + 14 + 9);  // batch writing off
  SleepMs(3000);
  EXPECT_EQ(ArticlesIn(day).size(), service.RequestCount()) << "every answer on disk, once";
  Click(g.x + g.width - 22, g.y + 14);
  EXPECT_EQ(app.Wait(15000), 0);
  service.Stop();
  std::error_code ec;
  if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace kv::e2e
