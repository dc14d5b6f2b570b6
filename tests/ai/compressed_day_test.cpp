// A day of batch writing compressed into half a minute: the writing core (both
// engines, the save queue's writer) runs headless in a child process against the
// local service, which mixes faults at a fixed seed (429 with Retry-After, 500, a
// stall, a stream cut mid-answer, an error object in a 200 stream, a too-long
// answer, a balance used up). The text folder is made unwritable for a stretch (it
// is a link turned onto a file), and the child is killed with SIGKILL and started
// again several times; the last run closes normally. Then: every answer on disk
// once, in its shelf and day; every complete answer on disk (bar one that was on
// its way at a kill); the count after each restart equal to the kept articles; the
// final count equal to them; no temporary or pending file left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/chat_channel.h"
#include "ai/engine_slot.h"
#include "ai/service_settings.h"
#include "ai/writing_state.h"
#include "ai/writing_step.h"
#include "local_chat_service.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "storage/storage_state.h"
#include "support/test_support.h"
#include "support/writing_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kDay = 20261216;
constexpr const char* kChildEnv = "KV_COMPRESSED_DAY_CHILD";

// The n-th answer: ASCII words drawn for it (no two alike), first line "Article n".
std::string ArticleText(int n, int lines = 8) {
  static const char* const kWords[] = {"river",  "lamp",   "quiet",  "morning", "copper", "garden",  "window", "salt",
                                       "orange", "bridge", "winter", "paper",   "silver", "harbour", "coffee", "cloud",
                                       "stone",  "velvet", "market", "violin",  "meadow", "candle",  "falcon", "maple"};
  std::mt19937 rng(static_cast<uint32_t>(n * 7919 + 1));
  std::string t = "Article " + std::to_string(n) + "\n";
  for (int line = 1; line <= lines; ++line) {
    t += "Line " + std::to_string(line) + ":";
    for (int w = 0; w < 10; ++w) t += std::string(" ") + kWords[rng() % std::size(kWords)];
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

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// How long each run lasts is scaled by KV_DAY_SCALE (the long run beside the
// benchmarks sets it).
int Scaled(int ms) {
  const char* s = std::getenv("KV_DAY_SCALE");
  const int k = s ? std::max(1, std::atoi(s)) : 1;
  return ms * k;
}

// [SECTION] the child: the writing core, headless, until killed or told to stop
int RunChild(const std::string& base, const std::string& url) {
  kv::StorageState storage;
  kv::CurrentStorage currentStorage(storage);
  kvtest::FreshWriting fresh;
  kv::WritingState& w = fresh.State();
  if (kv::InitNetwork() != 0 || kv::AllocateSlotTables(w) != 0) return 3;
  kv::ServiceSettings s;
  s.url = url;
  s.keys = {"sk-day-one-0000000000", "sk-day-two-0000000000", "sk-day-three-00000000"};
  s.connectTimeoutSeconds = 3;
  s.stallTimeoutSeconds = 1;
  kv::SetServiceSettings(w, s);
  kv::ArticleCheckSettings checks;
  checks.minChars = 0;
  w.guard.Configure(checks, {});
  const std::string text = base + "/text";
  kv::SetTextPath(w, text);
  w.saves.SetPendingRoots({base + "/scene"});
  w.saves.SetBackOff(100, 400);
  w.saves.StartWriter(w);
  (void)kv::NewWritingDay(w, kDay);
  (void)w.saves.RestorePending(w, text, {});
  for (kv::Engine& e : w.engines) e.countdown.durationMs = 100;
  kv::SetBatchWriting(w, true);
  // A slow disk: every write waits 80 ms (KV_DAY_SLOW_DISK_MS sets another).
  const char* slow = std::getenv("KV_DAY_SLOW_DISK_MS");
  w.saves.SetInjectedDelayMs(slow ? std::atoi(slow) : 80);
  bool countWritten = false;
  // What a frame spends on writing (the slowest step), and the resident size after
  // a warm-up and at the end.
  int64_t slowestUs = 0;
  long rssWarmKb = -1;
  const auto begun = Clock::now();
  for (;;) {
    kv::WritingInputs in;
    in.nowMs = kv::MonotonicMs();
    in.date = kDay;
    const auto t0 = Clock::now();
    (void)kv::RunWritingStep(w, in);
    slowestUs =
        std::max<int64_t>(slowestUs, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
    if (rssWarmKb < 0 && Clock::now() - begun > std::chrono::seconds(3)) rssWarmKb = ResidentKb();
    if (w.dayCounted && !countWritten) {
      countWritten = true;
      std::ofstream(base + "/count.tmp") << w.dailyCount;
      fs::rename(base + "/count.tmp", base + "/count");
    }
    if (fs::exists(base + "/stop")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  kv::SetBatchWriting(w, false);
  kv::SaveArticlesAtClose(w, kv::MonotonicMs());
  std::ofstream(base + "/final_count") << w.dailyCount << " " << w.saves.Waiting() << " " << slowestUs << " "
                                       << rssWarmKb << " " << ResidentKb();
  return 0;
}

TEST(CompressedDay, Child) {
  const char* env = std::getenv(kChildEnv);
  if (!env) GTEST_SKIP() << "run by CompressedDay.FaultsKillsAndAFullDiskLoseNothing";
  const std::string arg = env;
  const size_t bar = arg.find('|');
  std::exit(RunChild(arg.substr(0, bar), arg.substr(bar + 1)));
}

// [SECTION] the service's side: what it sent
enum class Kind { Full, TooMany, ServerError, Stall, Cut, ErrorInStream, TooLong, Balance };

struct Sent {
  int n = 0;
  Kind kind = Kind::Full;
  std::string text;  // the whole answer it would have written
  Clock::time_point requestedAt;
  Clock::time_point completeBy;  // the last byte sent by then
};

class DayService {
 public:
  explicit DayService(uint32_t seed) : rng_(seed) {}
  kvtest::ServiceScript Answer() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int n = next_++;
    const int roll = static_cast<int>(rng_() % 100);
    Kind kind = roll < 58   ? Kind::Full
                : roll < 66 ? Kind::TooMany
                : roll < 72 ? Kind::ServerError
                : roll < 77 ? Kind::Stall
                : roll < 84 ? Kind::Cut
                : roll < 89 ? Kind::ErrorInStream
                : roll < 94 ? Kind::TooLong
                            : Kind::Balance;
    if (kind == Kind::Balance && balanceSpent_) kind = Kind::Full;
    if (kind == Kind::Balance) balanceSpent_ = true;
    kvtest::ServiceScript s;
    Sent sent{n, kind, ArticleText(n, kind == Kind::TooLong ? 260 : 8), Clock::now(), Clock::now()};
    std::vector<std::string> parts;
    for (size_t i = 0; i < sent.text.size(); i += 40) parts.push_back(sent.text.substr(i, 40));
    switch (kind) {
      case Kind::TooMany:
        s.status = 429;
        s.retryAfter = 1;
        s.body = kvtest::ErrorBody("Rate limit reached for requests per minute");
        break;
      case Kind::ServerError:
        s.status = 500;
        s.body = kvtest::ErrorBody("internal error");
        break;
      case Kind::Balance:
        s.status = 402;
        s.body = kvtest::ErrorBody("Insufficient Balance");
        break;
      case Kind::ErrorInStream:
        s.body = "data: {\"error\":{\"message\":\"upstream overloaded\",\"type\":\"server_error\"}}\n\n";
        break;
      default:
        s.body = kvtest::SseStream(parts);
        s.pieceSize = 64;
        s.pieceDelayMs = 4;
        if (kind == Kind::Stall) {
          s.stallAtByte = static_cast<long>(s.body.size() / 2);
          s.stallMs = 2500;
        } else if (kind == Kind::Cut) {
          s.disconnectAtByte = static_cast<long>(s.body.size() / 2);
        }
        sent.completeBy = Clock::now() + std::chrono::milliseconds(4 * (s.body.size() / 64 + 1));
        break;
    }
    sent_.push_back(sent);
    return s;
  }
  std::vector<Sent> SentSoFar() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::mt19937 rng_;
  int next_ = 1;
  bool balanceSpent_ = false;
  std::vector<Sent> sent_;
};

// [SECTION] the parent
class Day {
 public:
  Day() : base_(dir_.Path()) {
    fs::create_directories(base_ + "/real");
    fs::create_directories(base_ + "/scene");
    std::ofstream(base_ + "/blocker") << "not a folder";
    Writable(true);
  }
  const std::string& Base() const { return base_; }

  // The text folder is a link: onto the real folder, or onto a file (nothing can
  // be made in it). Switched in one rename.
  void Writable(bool on) {
    fs::remove(base_ + "/text.next");
    fs::create_symlink(on ? base_ + "/real" : base_ + "/blocker", base_ + "/text.next");
    fs::rename(base_ + "/text.next", base_ + "/text");
  }

  pid_t Start(const std::string& url) {
    fs::remove(base_ + "/count");
    fs::remove(base_ + "/stop");
    // Everything the child needs is made before the fork: between fork and exec
    // only calls that are safe in a copy of a threaded process.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> envs = {std::string(kChildEnv) + "=" + base_ + "|" + url};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind(kChildEnv, 0) != 0) envs.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string a0 = "compressed_day_child", a1 = "--gtest_filter=CompressedDay.Child";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    const int log = ::open((base_ + "/child.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    if (pid == 0) {
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      execve(self.c_str(), argv, envp.data());
      _exit(127);
    }
    if (log >= 0) ::close(log);
    return pid;
  }

  // The day's files by shelf ("" kept), counted by the article each one holds.
  std::map<std::string, std::vector<fs::path>> Shelves() const {
    std::map<std::string, std::vector<fs::path>> out;
    const fs::path day = fs::path(base_) / "real" / std::to_string(kDay);
    if (!fs::is_directory(day)) return out;
    for (auto& f : fs::recursive_directory_iterator(day)) {
      if (!f.is_regular_file() || f.path().extension() != ".txt") continue;
      const fs::path rel = fs::relative(f.path().parent_path(), day);
      out[rel == "." ? "" : rel.string()].push_back(f.path());
    }
    return out;
  }

  int Kept() const {
    auto s = Shelves();
    return static_cast<int>(s[""].size());
  }
  int Pending() const {
    int n = 0;
    const fs::path held = fs::path(base_) / "scene" / "待保存";
    if (fs::is_directory(held))
      for (auto& f : fs::directory_iterator(held)) n += f.path().extension() == ".kvp";
    return n;
  }

 private:
  kvtest::TempDir dir_{"kv_day"};
  std::string base_;
};

bool WaitForFile(const std::string& path, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int ReadInt(const std::string& path) {
  std::ifstream in(path);
  int v = -1;
  in >> v;
  return v;
}

TEST(CompressedDay, FaultsKillsAndAFullDiskLoseNothing) {
  DayService script(20261216);
  kvtest::LocalChatService service;
  service.SetScriptFunction([&](const kvtest::ReceivedRequest&) { return script.Answer(); });
  ASSERT_TRUE(service.Start());
  Day day;
  const std::string url = service.Url();

  // Each run: what happens while it runs (ms from its start), and how it ends.
  struct Run {
    int unwritableFromMs = -1, unwritableToMs = -1;  // the text folder cannot be written
    int lengthMs;
    bool kill;
  } runs[] = {
      {-1, -1, Scaled(7000), true},
      {Scaled(2000), Scaled(99999), Scaled(6000), true},  // killed while articles wait to be saved
      {-1, Scaled(3000), Scaled(8000), true},             // starts with the folder still gone; it comes back
      {-1, -1, Scaled(6000), false},                      // closes normally
  };
  std::vector<Clock::time_point> kills;
  int restartsChecked = 0;
  for (size_t r = 0; r < std::size(runs); ++r) {
    SCOPED_TRACE("run " + std::to_string(r + 1));
    const Run& run = runs[r];
    const int keptBefore = day.Kept();
    const int pendingBefore = day.Pending();
    const auto start = Clock::now();
    const pid_t pid = day.Start(url);
    ASSERT_GT(pid, 0);
    // The count a restart shows is the day's kept articles on disk (with those an
    // earlier run left pending, saved as it starts). A run that starts while the
    // folder is gone cannot know it until the folder is back.
    const bool startsUnwritable = run.unwritableFromMs < 0 && run.unwritableToMs >= 0;
    if (startsUnwritable) {
      ++restartsChecked;
    } else if (WaitForFile(day.Base() + "/count", 10000)) {
      const int count = ReadInt(day.Base() + "/count");
      if (pendingBefore == 0)
        EXPECT_EQ(count, keptBefore) << "the count after a restart is the day's kept articles";
      else
        EXPECT_TRUE(count >= keptBefore && count <= keptBefore + pendingBefore) << count;
      ++restartsChecked;
    } else {
      ADD_FAILURE() << "the child never knew the day's count";
    }
    bool writable = !(run.unwritableToMs >= 0 && run.unwritableFromMs < 0);
    for (;;) {
      const int at =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      // The run that is killed while articles wait goes on until one does (the
      // engines may sit in a failure wait through the stretch).
      const bool waitForHeld = r == 1 && day.Pending() == 0 && at < run.lengthMs + Scaled(20000);
      if (at >= run.lengthMs && !waitForHeld) break;
      const bool want = !(at >= run.unwritableFromMs && run.unwritableFromMs >= 0 && at < run.unwritableToMs) &&
                        !(run.unwritableFromMs < 0 && run.unwritableToMs >= 0 && at < run.unwritableToMs);
      if (want != writable) {
        day.Writable(want);
        writable = want;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = 0;
    if (run.kill) {
      kill(pid, SIGKILL);
      kills.push_back(Clock::now());
      waitpid(pid, &status, 0);
    } else {
      day.Writable(true);
      std::ofstream(day.Base() + "/stop") << "1";
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    if (r == 1) {
      EXPECT_GT(day.Pending(), 0) << "killed while articles waited: held in the pending store";
    }
  }
  EXPECT_EQ(restartsChecked, static_cast<int>(std::size(runs)));

  // Every file on disk is one answer the service sent, once, in its shelf.
  const std::vector<Sent> sent = script.SentSoFar();
  std::map<int, const Sent*> byN;
  for (const Sent& s : sent) byN[s.n] = &s;
  std::map<int, int> seen;
  std::map<Kind, int> faults;
  for (const Sent& s : sent) faults[s.kind] += 1;
  const auto shelves = day.Shelves();
  for (const auto& [shelf, files] : shelves) {
    for (const fs::path& f : files) {
      const std::string bytes = ReadAll(f);
      ASSERT_EQ(bytes.rfind("Article ", 0), 0u) << f;
      const int n = std::atoi(bytes.c_str() + 8);
      ASSERT_TRUE(byN.count(n)) << "a file of no answer: " << f;
      const Sent& s = *byN[n];
      seen[n] += 1;
      if (shelf.empty()) {
        EXPECT_TRUE(s.kind == Kind::Full || s.kind == Kind::TooLong) << f;
        if (s.kind == Kind::Full) {
          EXPECT_EQ(bytes, FileBytesOf(s.text)) << f;
        }
      } else {
        EXPECT_EQ(shelf, "未完成") << f;
        EXPECT_TRUE(s.kind == Kind::Stall || s.kind == Kind::Cut || s.kind == Kind::TooLong) << f;
        const std::string whole = FileBytesOf(s.text);
        const size_t body = bytes.size() >= 6 ? bytes.size() - 6 : 0;  // without the closing line ends
        EXPECT_EQ(whole.compare(0, body, bytes, 0, body), 0) << "a cut answer keeps what came: " << f;
      }
    }
  }
  for (const auto& [n, times] : seen) EXPECT_EQ(times, 1) << "answer " << n << " is on disk " << times << " times";

  // Every complete answer is on disk, but one that was on its way at a kill.
  int lostAtKill = 0, complete = 0;
  for (const Sent& s : sent) {
    if (s.kind != Kind::Full) continue;
    ++complete;
    if (seen.count(s.n)) continue;
    bool atKill = false;
    // Asked for before the kill and finished (or still streaming) at most a moment
    // before it: on its way to disk when the process went.
    for (const auto& k : kills) atKill |= s.requestedAt <= k && s.completeBy > k - std::chrono::milliseconds(1500);
    EXPECT_TRUE(atKill) << "answer " << s.n << " was sent whole and is on no file";
    lostAtKill += atKill;
  }
  EXPECT_LE(lostAtKill, 2 * static_cast<int>(kills.size()));

  // The count at the close is the kept articles; nothing waits, nothing is left over.
  std::istringstream last(ReadAll(day.Base() + "/final_count"));
  int finalCount = -1, waiting = -1;
  long long slowestUs = -1, rssWarm = -1, rssEnd = -1;
  last >> finalCount >> waiting >> slowestUs >> rssWarm >> rssEnd;
  EXPECT_EQ(finalCount, day.Kept()) << "nothing counted twice";
  EXPECT_EQ(waiting, 0);
  EXPECT_EQ(day.Pending(), 0);
  for (auto& f : fs::recursive_directory_iterator(day.Base())) {
    const std::string name = f.path().filename().string();
    EXPECT_FALSE(name[0] == '.' || name.find(".tmp") != std::string::npos) << "left over: " << f.path();
  }
  int onDisk = 0;
  for (const auto& [shelf, files] : shelves) onDisk += static_cast<int>(files.size());
  std::printf(
      "compressed day: %zu answers sent (%d complete, %d 429, %d 500, %d stalls, %d cut, %d errors in a "
      "stream, %d too long, %d balance); %d files, %d kept, %d lost at a kill; last run: slowest "
      "writing step %lld us, RSS %lld kB after warm-up, %lld kB at the end\n",
      sent.size(), complete, faults[Kind::TooMany], faults[Kind::ServerError], faults[Kind::Stall], faults[Kind::Cut],
      faults[Kind::ErrorInStream], faults[Kind::TooLong], faults[Kind::Balance], onDisk, day.Kept(), lostAtKill,
      slowestUs, rssWarm, rssEnd);
  // The slowest step is a figure, not a bound (timings belong to bench/ai/long_day.sh):
  // it shows whether a frame waited on the slow disk.
  service.Stop();
}

}  // namespace
