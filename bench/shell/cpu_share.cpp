// What the real program costs when a user leaves it alone: starts its own Xvfb on
// a display of its own, starts the real program there, drives it from outside into
// each state and measures, over a window of wall time, the CPU time of the program
// and of the X server (utime + stime from /proc/<pid>/stat) as a share of one core.
//
//   cpu_share [--seconds 30] [--display :74] [--rss-articles 500] [--only STATE]
//             [--program PATH]   (another build or the installed program)
//             [--rounds N]       (each streaming state and its terminal N times)
//
// States, in this order (one program run):
//   start_page      the start page, no input                        target <= 1 %
//   board_idle      board view, batch writing off, caret blinking   target <= 0.3 %
//   streaming       both engines streaming, 40 pieces a second each, three
//                   characters a piece                              target <= 2 x terminal
//   streaming_real  both engines at a language model's pace: events of seven
//                   characters, ten a second, the pieces cut at arbitrary bytes
//                                                                   target <= 2 x terminal
//   lock_screen     the lock screen (the unlock box's caret, the clock)
//                                                                   target <= 0.3 %
// and, after the start page, the hover latency of its "create" button ("latency":
// injected pointer motion to the first frame on screen that shows it).
//
// The reference for the streaming states is a terminal showing the same text at the
// same pace on the same display: two xterms (Debian's), each running a writer (this
// program with --writer) that prints the article text in the same pieces at the
// same rate as the service sends them, measured before the program starts and again
// after it has ended; the xterms, their writers and the X server together.
// Then, with --rss-articles N > 0, a second run writes N articles of 2,000
// characters from a fast local service and reports the program's peak RSS (VmHWM)
// with the resident parts of its mappings (/proc/<pid>/smaps_rollup and the largest
// mappings of /proc/<pid>/smaps).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/local_chat_service.h"
#include "e2e/x11_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::e2e;

// CPU seconds (user + system) a process has used so far; -1 when it is gone.
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields after the name start at 3 (state); utime is 14, stime 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::string StatusLine(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return line;
  return {};
}

struct Share {
  double program = 0, server = 0;
};

Share Measure(pid_t program, pid_t server, int seconds) {
  const double p0 = CpuSeconds(program), s0 = CpuSeconds(server);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {(CpuSeconds(program) - p0) / wall * 100.0, (CpuSeconds(server) - s0) / wall * 100.0};
}

class Xvfb {
 public:
  explicit Xvfb(const std::string& display) {
    pid_ = fork();
    if (pid_ == 0) {
      execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    setenv("DISPLAY", display.c_str(), 1);
    for (int i = 0; i < 100; ++i) {
      int rc = 0;
      Run({"xdpyinfo"}, &rc);
      if (rc == 0) break;
      SleepMs(100);
    }
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

void Key(const std::string& name) {
  int rc = 0;
  Run({"xdotool", "key", name}, &rc);
  SleepMs(150);
}

void TypeText(const std::string& utf8) {
  int rc = 0;
  Run({"xdotool", "type", "--delay", "60", utf8}, &rc);
  SleepMs(300);
}

// How an engine's answer arrives: events of `chars` characters, one every
// `delayMs`. The service sends each event's size of bytes at a time; the title's
// event is of another size, so every piece is cut inside an event.
struct Pace {
  const char* state;
  int chars;
  int delayMs;
};
constexpr Pace kBenchPace{"streaming", 3, 25};        // 40 pieces a second
constexpr Pace kModelPace{"streaming_real", 7, 100};  // 70 characters a second
constexpr int kArticleChars = 2000;
constexpr const char* kTitle = "《测试文章》\n";

// The article's characters: one endless run of six glyphs in shifting order.
std::string ArticleChars(int from, int count) {
  static const char* glyphs[] = {"墨", "隼", "写", "字", "文", "章"};
  std::string out;
  for (int k = from; k < from + count; ++k) out += glyphs[(k / 3 + k % 3) % 6];
  return out;
}

// An article of `chars` characters as SSE events of `pace.chars` characters;
// pieceDelayMs 0 sends it as fast as the connection takes it.
kvtest::ServiceScript Article(int chars, const Pace& pace, int pieceDelayMs) {
  std::vector<std::string> texts{kTitle};
  for (int i = 0; i < chars; i += pace.chars) texts.push_back(ArticleChars(i, std::min(pace.chars, chars - i)));
  kvtest::ServiceScript s;
  s.body = kvtest::SseStream(texts);
  s.pieceSize =
      pieceDelayMs > 0 ? kvtest::SseStream({ArticleChars(0, pace.chars)}).size() - kvtest::SseStream({}).size() : 0;
  s.pieceDelayMs = pieceDelayMs;
  return s;
}

// --writer CHARS DELAY_MS: what runs in each reference terminal. Prints the same
// articles as the service sends, in writes of CHARS characters' bytes every
// DELAY_MS, the first write of each article one byte short so that every later
// write ends inside a character (as pieces off the network do), then waits the
// pause an engine takes between two articles.
int RunWriter(int chars, int delayMs) {
  for (;;) {
    const std::string body = ArticleChars(0, kArticleChars);
    if (std::fwrite(kTitle, 1, std::strlen(kTitle), stdout) == 0) return 0;
    std::fflush(stdout);
    const size_t piece = size_t(chars) * 3;  // each glyph is three bytes of UTF-8
    for (size_t at = 0, n = piece - 1; at < body.size(); at += n, n = piece) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      n = std::min(n, body.size() - at);
      if (write(STDOUT_FILENO, body.data() + at, n) < 0) return 0;
    }
    if (write(STDOUT_FILENO, "\n\n", 2) < 0) return 0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Processes whose parent is `parent` (the writer an xterm runs).
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream f(entry.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(std::atol(name.c_str())));
  }
  return out;
}

double CpuSecondsOf(const std::vector<pid_t>& pids) {
  double sum = 0;
  for (pid_t p : pids) sum += std::max(CpuSeconds(p), 0.0);
  return sum;
}

struct TerminalShare {
  double terminals = 0, writers = 0, server = 0;
  double Total() const { return terminals + writers + server; }
};

// Two xterms where the reply boxes stand, about their size in characters (a
// 20-pixel CJK face), each with a writer at `pace`; CPU of the xterms, the writers
// and the X server over `seconds`.
TerminalShare MeasureTerminals(pid_t server, const Pace& pace, int seconds) {
  const std::string self = fs::read_symlink("/proc/self/exe");
  const std::string chars = std::to_string(pace.chars), delay = std::to_string(pace.delayMs);
  const char* places[2] = {"46x22+576+254", "46x22+1210+254"};
  std::vector<pid_t> xterms;
  for (const char* place : places) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("LANG", "C.UTF-8", 1);
      execlp("xterm", "xterm", "-u8", "-fa", "Noto Sans Mono CJK SC:pixelsize=20", "-geometry", place, "-e",
             self.c_str(), "--writer", chars.c_str(), delay.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) xterms.push_back(pid);
  }
  SleepMs(2500);  // the windows mapped, the writers a while into their text
  std::vector<pid_t> writers;
  for (pid_t x : xterms)
    for (pid_t w : ChildrenOf(x)) writers.push_back(w);
  const double t0 = CpuSecondsOf(xterms), w0 = CpuSecondsOf(writers), s0 = CpuSeconds(server);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  TerminalShare share{(CpuSecondsOf(xterms) - t0) / wall * 100.0, (CpuSecondsOf(writers) - w0) / wall * 100.0,
                      (CpuSeconds(server) - s0) / wall * 100.0};
  if (xterms.size() != 2 || writers.size() != 2) share = TerminalShare{-1, -1, -1};
  for (pid_t x : xterms) kill(x, SIGTERM);
  for (pid_t x : xterms) waitpid(x, nullptr, 0);
  SleepMs(500);
  return share;
}

// Starts the program in a fresh working folder, creates a scene through the
// scripted save dialog and fills the wizard: the board view, batch writing off.
std::string g_program = KORVALIN_EXE;

struct Session {
  std::string dir;
  std::unique_ptr<Program> app;
  Geometry g;
  unsigned long win = 0;
};

bool OpenStartPage(Session* s, const std::string& url) {
  char tmpl[] = "/tmp/korvalin-cpu-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  s->dir = tmpl;
  s->app = std::make_unique<Program>(g_program, s->dir,
                                     std::vector<std::string>{"KORVALIN_DIALOG_ANSWER=" + s->dir + "/workspace/plan",
                                                              "KORVALIN_API_URL=" + url, "KORVALIN_API_KEY=local-key"});
  s->win = WaitForWindow("Korvalin", 90000);
  if (!s->win) return false;
  s->g = WindowGeometry(s->win);
  return WaitForPixel(s->g.x + 100, s->g.y + 650, 0xFFEEF1F5, 20000);
}

bool OpenBoard(Session* s) {
  Click(s->g.x + 470 + 90, s->g.y + 90 + 16);  // "创建场景"
  s->win = WaitForWindow("plan - Korvalin", 30000);
  if (!s->win) return false;
  for (int i = 0; i < 200 && WindowGeometry(s->win).width != 1800; ++i) SleepMs(50);
  s->g = WindowGeometry(s->win);
  SleepMs(500);
  const Geometry& g = s->g;
  const char* pages[4] = {"iPhone 16", "night photos", "fast", "material"};
  for (int page = 0; page < 4; ++page) {
    SleepMs(400);
    Click(g.x + 300, g.y + 77 + 277 + 40);
    SleepMs(400);
    TypeText(pages[page]);
    SleepMs(700);
    Click(g.x + g.width - 180 + 50, g.y + g.height - 100 + 20);
    SleepMs(400);
  }
  for (int i = 0; i < 100 && !fs::exists(s->dir + "/workspace/plan/qaa.bin"); ++i) SleepMs(50);
  return fs::exists(s->dir + "/workspace/plan/qaa.bin");
}

void ClickBatch(const Session& s) { Click(s.g.x + 51, s.g.y + 149 + 14 + 9); }

void Report(const char* state, const Share& share, double target) {
  const double total = share.program + share.server;
  std::printf("%-14s program %6.2f %%  X server %6.2f %%  total %6.2f %%  target <= %4.1f %%  %s\n", state,
              share.program, share.server, total, target, total <= target ? "ok" : "OVER");
  std::fflush(stdout);
}

void ReportTerminal(const char* when, const TerminalShare& t) {
  if (t.terminals < 0) {
    std::printf("  terminal %-6s  the xterms or their writers did not start\n", when);
  } else {
    std::printf("  terminal %-6s  xterms %6.2f %%  writers %5.2f %%  X server %6.2f %%  total %6.2f %%\n", when,
                t.terminals, t.writers, t.server, t.Total());
  }
  std::fflush(stdout);
}

// A streaming state against its terminal: the program and the X server at most
// twice the xterms, their writers and the X server.
void ReportAgainstTerminal(const char* state, const Share& share, const std::vector<TerminalShare>& refs) {
  const double total = share.program + share.server;
  double ref = 0;
  int n = 0;
  for (const TerminalShare& t : refs)
    if (t.terminals >= 0) ref += t.Total(), ++n;
  std::printf("%-14s program %6.2f %%  X server %6.2f %%  total %6.2f %%", state, share.program, share.server, total);
  if (n == 0) {
    std::printf("  (no terminal reference)\n");
  } else {
    ref /= n;
    const double ratio = ref > 0 ? total / ref : 0;
    std::printf("  terminal %5.2f %%  ratio %5.2f  target <= 2  %s\n", ref, ratio, ratio <= 2.0 ? "ok" : "OVER");
  }
  std::fflush(stdout);
}

// Article files of the day in all its folders: counted and set aside alike.
size_t ArticlesOfDay(const std::string& dir) {
  const fs::path day = fs::path(dir) / "text" / DayFolderName();
  size_t n = ArticlesIn(day.string()).size();
  for (const char* shelf : {"重复", "未完成", "待审"}) n += ArticlesIn((day / shelf).string()).size();
  return n;
}

// Batch writing off, then until every started article has been saved.
void StopAndDrain(const Session& s, const kvtest::LocalChatService& service) {
  ClickBatch(s);
  const auto t0 = std::chrono::steady_clock::now();
  while (ArticlesOfDay(s.dir) < service.RequestCount() &&
         std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60))
    SleepMs(250);
  SleepMs(1000);
}

}  // namespace

// Where the resident memory is: the largest mappings by Rss, then the same sums by
// kind: the heap, other anonymous memory (large pixel blocks, the slot tables,
// thread arenas and stacks), shared memory (the window surface) and each file.
void PrintResidentTable(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, name;
  std::vector<std::pair<long, std::string>> maps;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      std::istringstream in(line);
      std::string range, perms, off, dev, inode;
      in >> range >> perms >> off >> dev >> inode;
      std::getline(in, name);
      name.erase(0, name.find_first_not_of(' '));
      if (name.empty()) name = "[anonymous " + range + "]";
    } else if (line.rfind("Rss:", 0) == 0) {
      maps.emplace_back(std::atol(line.c_str() + 4), name);
    }
  }
  std::sort(maps.begin(), maps.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::printf("largest resident mappings (kB):\n");
  for (size_t i = 0; i < maps.size() && i < 15; ++i) std::printf("  %8ld  %s\n", maps[i].first, maps[i].second.c_str());
  std::map<std::string, long> kinds;
  for (const auto& [kb, n] : maps) {
    std::string kind = n;
    if (n.rfind("[anonymous", 0) == 0 || n == "[stack]")
      kind = "anonymous: pixel blocks, slot tables, arenas, stacks";
    else if (n.rfind("/SYSV", 0) == 0)
      kind = "shared memory: the window surface";
    else if (n.find(".so") != std::string::npos)
      kind = "shared libraries";
    kinds[kind] += kb;
  }
  std::vector<std::pair<long, std::string>> sums;
  long total = 0;
  for (const auto& [k, kb] : kinds) {
    sums.emplace_back(kb, k);
    total += kb;
  }
  std::sort(sums.begin(), sums.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::printf("resident memory by kind (kB):\n");
  for (const auto& [kb, k] : sums)
    if (kb >= 256) std::printf("  %8ld  %s\n", kb, k.c_str());
  std::printf("  %8ld  total\n", total);
  std::fflush(stdout);
}

// From the pointer moved onto the start page's "create" button to the first frame
// on screen that shows its hover picture: the pointer is warped through the X
// server (a motion event like a real one) and one pixel of the button is read
// back in a tight loop. Between rounds the pointer rests away from the button
// long enough for the page to fall quiet. Prints the median and 90th percentile
// against the page's frame period (120 frames a second).
void MeasureHoverLatency(const std::string& display, const Geometry& g) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) {
    std::printf("hover latency: cannot open %s\n", display.c_str());
    return;
  }
  const Window root = DefaultRootWindow(d);
  auto warp = [&](int x, int y) {
    XWarpPointer(d, None, root, 0, 0, 0, 0, x, y);
    XFlush(d);
  };
  auto strip = [&](int x, int y, int w, int h) {
    std::vector<unsigned long> px;
    if (XImage* img = XGetImage(d, root, x, y, w, h, AllPlanes, ZPixmap)) {
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) px.push_back(XGetPixel(img, i, j));
      XDestroyImage(img);
    }
    return px;
  };
  const int bx = g.x + 470, by = g.y + 90, bw = 180, bh = 32;
  const int awayX = g.x + 100, awayY = g.y + 650, onX = bx + bw / 2, onY = by + bh / 2;
  warp(awayX, awayY);
  SleepMs(500);
  const auto idle = strip(bx, by, bw, bh);
  warp(onX, onY);
  SleepMs(500);
  const auto hot = strip(bx, by, bw, bh);
  int probe = -1;
  for (size_t i = 0; i < idle.size() && i < hot.size() && probe < 0; ++i)
    if (idle[i] != hot[i]) probe = static_cast<int>(i);
  if (probe < 0) {
    std::printf("hover latency: the button shows no hover picture\n");
    XCloseDisplay(d);
    return;
  }
  const int px = bx + probe % bw, py = by + probe / bw;
  const unsigned long idlePixel = idle[probe];
  std::vector<double> ms;
  for (int round = 0; round < 40; ++round) {
    warp(awayX, awayY);
    for (int i = 0; i < 100 && strip(px, py, 1, 1) != std::vector<unsigned long>{idlePixel}; ++i) SleepMs(10);
    SleepMs(300 + 7 * round % 40);  // quiet, and at no fixed phase of the frame clock
    const auto t0 = std::chrono::steady_clock::now();
    warp(onX, onY);
    while (strip(px, py, 1, 1) == std::vector<unsigned long>{idlePixel} &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2)) {
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  XCloseDisplay(d);
  std::sort(ms.begin(), ms.end());
  std::printf("hover latency   median %5.1f ms  p90 %5.1f ms  max %5.1f ms  (frame period 8.3 ms, %zu rounds)\n",
              ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), ms.size());
  std::fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--writer") == 0) return RunWriter(std::atoi(argv[2]), std::atoi(argv[3]));
  int seconds = 30, rssArticles = 500, rounds = 1;
  std::string display = ":74", only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds")
      seconds = std::atoi(argv[i + 1]);
    else if (a == "--display")
      display = argv[i + 1];
    else if (a == "--rss-articles")
      rssArticles = std::atoi(argv[i + 1]);
    else if (a == "--only")
      only = argv[i + 1];
    else if (a == "--program")
      g_program = argv[i + 1];
    else if (a == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  auto wanted = [&](const char* state) { return only.empty() || only == state; };
  Xvfb x(display);
  std::printf("display %s, Xvfb pid %d, %d s per state\n", display.c_str(), x.Pid(), seconds);

  if (only != "rss") {
    // The terminals first, on the display the program will use.
    const Pace paces[2] = {kBenchPace, kModelPace};
    std::map<std::string, std::vector<TerminalShare>> refs;
    for (const Pace& pace : paces) {
      if (!wanted(pace.state)) continue;
      for (int r = 0; r < rounds; ++r) {
        refs[pace.state].push_back(MeasureTerminals(x.Pid(), pace, seconds));
        std::printf("%-14s", pace.state);
        ReportTerminal("before", refs[pace.state].back());
      }
    }
    kvtest::LocalChatService service;
    service.SetScript(Article(kArticleChars, kBenchPace, kBenchPace.delayMs));
    if (!service.Start()) return 1;
    Session s;
    if (!OpenStartPage(&s, service.Url())) {
      std::fprintf(stderr, "the start page did not show\n");
      return 1;
    }
    SleepMs(2000);
    const pid_t pid = s.app->Pid();
    if (wanted("start_page")) Report("start_page", Measure(pid, x.Pid(), seconds), 1.0);
    if (wanted("latency")) MeasureHoverLatency(display, s.g);
    if (only == "latency") return 0;
    if (!OpenBoard(&s)) {
      std::fprintf(stderr, "the board did not open\n");
      return 1;
    }
    // The caret of the front reply box blinks.
    Click(s.g.x + s.g.width - 300, s.g.y + 400);
    MoveMouse(s.g.x + s.g.width / 2, s.g.y + s.g.height - 5);
    SleepMs(3000);
    if (wanted("board_idle")) Report("board_idle", Measure(pid, x.Pid(), seconds), 0.3);
    std::map<std::string, std::vector<Share>> shares;
    for (const Pace& pace : paces) {
      if (!wanted(pace.state)) continue;
      service.SetScript(Article(kArticleChars, pace, pace.delayMs));
      const size_t before = service.RequestCount();
      ClickBatch(s);
      for (int i = 0; i < 200 && service.RequestCount() < before + 2; ++i) SleepMs(50);
      SleepMs(1000);
      for (int r = 0; r < rounds; ++r) {
        shares[pace.state].push_back(Measure(pid, x.Pid(), seconds));
        ReportAgainstTerminal(pace.state, shares[pace.state].back(), refs[pace.state]);
      }
      StopAndDrain(s, service);
    }
    if (wanted("lock_screen")) {
      Key("ctrl+l");
      SleepMs(3000);
      Report("lock_screen", Measure(pid, x.Pid(), seconds), 0.3);
    }
    std::printf("peak RSS of this run: %s\n", StatusLine(pid, "VmHWM").c_str());
    std::error_code ec;
    s.app.reset();
    fs::remove_all(s.dir, ec);
    // The terminals again, now that the program has gone, and every streaming
    // figure against both measurements of its terminal.
    SleepMs(1000);
    for (const Pace& pace : paces) {
      if (!wanted(pace.state)) continue;
      for (int r = 0; r < rounds; ++r) {
        refs[pace.state].push_back(MeasureTerminals(x.Pid(), pace, seconds));
        std::printf("%-14s", pace.state);
        ReportTerminal("after", refs[pace.state].back());
      }
      for (const Share& share : shares[pace.state]) ReportAgainstTerminal(pace.state, share, refs[pace.state]);
    }
  }

  if (rssArticles > 0 && (only.empty() || only == "rss")) {
    kvtest::LocalChatService service;
    service.SetScript(Article(kArticleChars, kBenchPace, 0));
    if (!service.Start()) return 1;
    Session s;
    if (!OpenStartPage(&s, service.Url()) || !OpenBoard(&s)) return 1;
    const pid_t pid = s.app->Pid();
    std::printf("board open: %s\n", StatusLine(pid, "VmRSS").c_str());
    PrintResidentTable(pid);
    ClickBatch(s);
    const fs::path day = fs::path(s.dir) / "text" / DayFolderName();
    const auto t0 = std::chrono::steady_clock::now();
    while (FilesIn(day).size() < size_t(rssArticles) &&
           std::chrono::steady_clock::now() - t0 < std::chrono::minutes(20))
      SleepMs(500);
    ClickBatch(s);
    SleepMs(3000);
    std::printf("articles written: %zu in %.0f s\n", FilesIn(day).size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::printf("%s\n%s\n", StatusLine(pid, "VmHWM").c_str(), StatusLine(pid, "VmRSS").c_str());
    PrintResidentTable(pid);
    std::error_code ec;
    s.app.reset();
    fs::remove_all(s.dir, ec);
  }
  return 0;
}
