// kill -9 during batch writing, several times at different moments (while both
// engines stream, right as an article file appears, right after one), each time
// followed by a restart that opens the scene from the start page's recent list and
// writes on. Every article file that exists holds a whole article; no file of an
// earlier run is replaced; the last run ends normally.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ai/local_chat_service.h"
#include "e2e/session.h"
#include "e2e/x11_driver.h"

namespace kv::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The n-th article the service writes: ASCII only, so its file's bytes are the text
// with CR LF line ends and three of them at the end. Its words are drawn for it, so
// that no article is a near-copy of another.
std::string ArticleText(int n) {
  static const char* const kWords[] = {"river",  "lamp",   "quiet",  "morning", "copper", "garden",  "window", "salt",
                                       "orange", "bridge", "winter", "paper",   "silver", "harbour", "coffee", "cloud",
                                       "stone",  "velvet", "market", "violin",  "meadow", "candle",  "falcon", "maple"};
  std::mt19937 rng(static_cast<uint32_t>(n + 1));
  std::string t = "Article " + std::to_string(n) + "\n";
  for (int line = 1; line <= 6; ++line) {
    t += "Line " + std::to_string(line) + ":";
    for (int w = 0; w < 9; ++w) t += std::string(" ") + kWords[rng() % std::size(kWords)];
    t += ".\n";
  }
  return t + "End of article " + std::to_string(n) + ".\n";
}

std::string FileBytesOf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out + "\r\n\r\n";
}

// Waits for a new "*.txt" name in `dir` (inotify); false on time-out.
bool WaitForNewArticle(const std::string& dir, int timeoutMs) {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  bool found = false;
  if (inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO) >= 0) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    alignas(inotify_event) char buf[4096];
    while (!found && Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      for (ssize_t off = 0; n > 0 && off < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + off);
        std::string name = e->len ? e->name : "";
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0 && name[0] != '.') found = true;
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }
  close(fd);
  return found;
}

TEST(RealWindowKill, KilledDuringBatchWritingEveryArticleFileIsWholeAndWritingGoesOnAfterARestart) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  int rc = 0;
  kv::e2e::Run({"xdotool", "version"}, &rc);
  if (rc != 0) GTEST_SKIP() << "xdotool missing";

  std::mutex mutex;
  std::set<std::string> wholeArticles;  // the file bytes of every article served
  int served = 0;
  kvtest::LocalChatService service;
  service.SetScriptFunction([&](const kvtest::ReceivedRequest&) {
    std::lock_guard<std::mutex> lock(mutex);
    const int n = served++;
    const std::string text = ArticleText(n);
    wholeArticles.insert(FileBytesOf(text));
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      lines.push_back(text.substr(pos, end + 1 - pos));
      pos = end + 1;
    }
    kvtest::ServiceScript s;
    s.body = kvtest::SseStream(lines);
    s.pieceSize = 48;
    s.pieceDelayMs = 60;  // about 1.5 s an article
    return s;
  });
  ASSERT_TRUE(service.Start());

  TempFolder tmp;
  const std::string dir = tmp.Path();
  const std::string scene = dir + "/workspace/crash";
  const std::string day = dir + "/text/" + DayFolderName();
  const std::vector<std::string> env = {"KORVALIN_LOG_LEVEL=debug", "KORVALIN_DIALOG_ANSWER=" + scene,
                                        "KORVALIN_API_URL=" + service.Url(), "KORVALIN_API_KEY=local-test-key"};

  // Every file that exists is one whole article; the files of earlier runs keep
  // their bytes.
  std::map<std::string, std::string> kept;
  auto checkFiles = [&](const std::string& when) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& name : ArticlesIn(day)) {
      // A killed run's temporary file never bears an article's name; the next run
      // removes it (checked at the end).
      const std::string bytes = ReadFileBytes(day + "/" + name);
      EXPECT_TRUE(wholeArticles.count(bytes))
          << when << ": " << name << " is not a whole article (" << bytes.size() << " bytes)";
      auto it = kept.find(name);
      if (it != kept.end()) {
        EXPECT_EQ(it->second, bytes) << when << ": " << name << " was replaced";
      }
      kept[name] = bytes;
    }
  };

  // Run 0 makes the scene; runs 1..3 open it from the recent list. Runs 0..2 are
  // killed: mid-stream, the moment an article file appears, just after one was
  // written. Run 3 writes on and ends normally.
  enum Moment { kMidStream, kAsAFileAppears, kAfterAFile, kNone };
  const Moment moments[] = {kMidStream, kAsAFileAppears, kAfterAFile, kNone};
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Program app(KORVALIN_EXE, dir, env);
    const Geometry start = WaitForStartPage();
    ASSERT_GT(start.width, 0) << "no start page; the program " << (app.Running() ? "still runs" : "ended");
    Geometry g;
    if (run == 0) {
      g = CreateSceneFromStartPage("crash");
      ASSERT_EQ(g.width, 1800) << "the scene did not open";
      FillWizard(g, {{"Phone X"}, {"night photos"}, {"battery"}, {"material"}});
    } else {
      // The recent list's first row: list at (40, 230), rows 50 high.
      Click(start.x + 40 + 100, start.y + 230 + 25);
      unsigned long win = WaitForWindow("crash - Korvalin", 30000);
      ASSERT_NE(win, 0u) << "the scene did not open from the recent list after the kill";
      for (int i = 0; i < 200 && WindowGeometry(win).width != 1800; ++i) SleepMs(50);
      g = WindowGeometry(win);
      ASSERT_EQ(g.width, 1800);
    }
    ASSERT_TRUE(WaitForPixel(g.x + 5, g.y + 400, 0xFFEAEFF3, 20000)) << "the board view did not show";
    SleepMs(300);

    const size_t filesBefore = ArticlesIn(day).size();
    int servedBefore;
    {
      std::lock_guard<std::mutex> lock(mutex);
      servedBefore = served;
    }
    ClickBatchButton(g);
    switch (moments[run]) {
      case kMidStream: {
        // Both engines stream; the first articles are half way.
        const auto t0 = Clock::now();
        while (service.RequestCount() < static_cast<size_t>(servedBefore) + 2 &&
               Clock::now() - t0 < std::chrono::seconds(20))
          SleepMs(20);
        SleepMs(700);
        break;
      }
      case kAsAFileAppears: ASSERT_TRUE(WaitForNewArticle(day, 30000)) << "no article was written"; break;
      case kAfterAFile: {
        const auto t0 = Clock::now();
        while (ArticlesIn(day).size() < filesBefore + 3 && Clock::now() - t0 < std::chrono::seconds(30)) SleepMs(20);
        SleepMs(150);
        break;
      }
      case kNone: {
        // Writing goes on: new files after the restart, numbered on without
        // replacing any.
        const auto t0 = Clock::now();
        while (ArticlesIn(day).size() < filesBefore + 4 && Clock::now() - t0 < std::chrono::seconds(40)) SleepMs(100);
        EXPECT_GE(ArticlesIn(day).size(), filesBefore + 4) << "writing did not go on after the restarts";
        ClickBatchButton(g);  // stop; the running requests finish and are saved
        SleepMs(3000);
        Click(g.x + g.width - 22, g.y + 14);  // the close button
        EXPECT_EQ(app.Wait(15000), 0);
        break;
      }
    }
    if (moments[run] != kNone) {
      kill(app.Pid(), SIGKILL);
      EXPECT_EQ(app.Wait(10000), -SIGKILL);
    }
    checkFiles("after run " + std::to_string(run));
  }
  EXPECT_GE(kept.size(), 6u);
  // The near-copy index came through the kills: one whole record per article (a run
  // that found it cut or behind rebuilt it from the articles).
  EXPECT_EQ(ReadFileBytes(day + "/查重索引.dat").size(), 576 * ArticlesIn(day).size());
  for (const auto& name : FilesIn(day))
    EXPECT_EQ(name.find(".~"), std::string::npos) << name << ": a killed run's temporary file was left";
  service.Stop();
}

}  // namespace
}  // namespace kv::e2e
