/*
 * Runs helper processes for the window tests and plays the user's clicks and keystrokes up to the
 * wizard's end. A helper is forked into its own process group, may hand back one line of output,
 * and is ended through that group. The window functions turn offsets inside the window into screen
 * points, so they need the Geometry that WaitForStartPage or CreateSceneFromStartPage returned.
 * Fixed pauses after input give the program time to react.
 */
#include "e2e/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace kv::e2e {

namespace fs = std::filesystem;

HelperProcess::HelperProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             const std::string& logFile, bool readFirstLine, int firstLineTimeoutMs) {
  // The pointer arrays refer into these strings, so both vectors must stay unchanged until execvpe
  // has run in the child.
  std::vector<std::string> envs = MergedEnvironment(env);
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  int fds[2] = {-1, -1};
  // Close-on-exec drops both pipe ends in the helper; only the copy that dup2 puts on descriptor 1
  // survives. If the pipe fails, pid_ stays -1 and Started() is false.
  if (readFirstLine && pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string log = logFile.empty() ? "/dev/null" : logFile;
  pid_ = fork();
  if (pid_ == 0) {
    // Its own process group: a helper's own children end with it.
    setpgid(0, 0);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, 2);
      dup2(readFirstLine ? fds[1] : out, 1);
    }
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  if (!readFirstLine) return;
  // With the parent's write end open, read would never report the end of output from a helper that
  // exits without a newline.
  close(fds[1]);
  if (pid_ > 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(firstLineTimeoutMs);
    char c;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fds[0], POLLIN, 0};
      // Polling in 100 ms slices lets the loop check its deadline while the helper is silent. On a
      // time-out firstLine_ keeps what came so far.
      if (poll(&p, 1, 100) <= 0) continue;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      firstLine_.push_back(c);
    }
  }
  close(fds[0]);
}

HelperProcess::~HelperProcess() { Stop(); }

bool HelperProcess::Running() {
  if (done_ || pid_ <= 0) return false;
  int status = 0;
  // This wait also reaps the process, so done_ must remember it: the pid may then be reused.
  if (waitpid(pid_, &status, WNOHANG) == pid_) done_ = true;
  return !done_;
}

void HelperProcess::Stop() {
  if (pid_ <= 0 || done_) return;
  kill(-pid_, SIGTERM);
  // Reaches the child even if it has not yet run setpgid, when the group does not exist.
  kill(pid_, SIGTERM);
  // Up to 50 x 20 ms, about one second of grace.
  for (int i = 0; i < 50 && Running(); ++i) SleepMs(20);
  if (Running()) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    done_ = true;
  }
  kill(-pid_, SIGKILL);  // whatever of its group is left
}

TempFolder::TempFolder() {
  char tmpl[] = "/tmp/korvalin-e2e-XXXXXX";
  if (mkdtemp(tmpl)) path_ = tmpl;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path_.empty() && !::testing::Test::HasFailure()) fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void TypeText(const std::string& utf8) {
  Run({"xdotool", "type", "--delay", TypeDelayFor(utf8), utf8});
  SleepMs(300);
}

void Key(const std::string& name) {
  Run({"xdotool", "key", name});
  SleepMs(150);
}

Geometry WaitForStartPage(int timeoutMs) {
  unsigned long win = WaitForWindow("Korvalin", timeoutMs);
  if (!win) return {};
  Geometry g = WindowGeometry(win);
  // The left pane's colour once the page is drawn.
  if (!WaitForPixel(g.x + 100, g.y + 650, 0xFFEEF1F5, 20000)) return {};
  return g;
}

Geometry CreateSceneFromStartPage(const std::string& sceneName, int timeoutMs) {
  Geometry start = WindowGeometry(WaitForWindow("Korvalin", 1000));
  Click(start.x + 470 + 90, start.y + 90 + 16);  // "创建场景" at (470, 90), 180 x 32
  unsigned long win = WaitForWindow(sceneName + " - Korvalin", timeoutMs);
  if (!win) return {};
  // The caption can change before the window is resized, so the width is polled for about 10 s.
  for (int i = 0; i < 200 && WindowGeometry(win).width != 1800; ++i) SleepMs(50);
  Geometry g = WindowGeometry(win);
  if (g.width != 1800) return {};
  SleepMs(500);
  return g;
}

// The wizard's text view from (80, 277) in the window; next / finish 100 x 41 at
// (width - 180, height - 100).
void ClickWizardText(const Geometry& g) {
  SleepMs(400);  // never a double click
  Click(g.x + 300, g.y + 394);
  SleepMs(400);
}

void ClickWizardNext(const Geometry& g) {
  SleepMs(400);
  // In an 1800 x 950 window this is (1670, 870).
  Click(g.x + g.width - 180 + 50, g.y + g.height - 100 + 20);
  SleepMs(400);
}

void FillWizard(const Geometry& g, const std::vector<std::vector<std::string>>& pages) {
  // All four pages are clicked through even when fewer are given: one entry fills page one and
  // leaves three untouched.
  for (size_t page = 0; page < 4; ++page) {
    ClickWizardText(g);
    if (page < pages.size()) {
      for (size_t line = 0; line < pages[page].size(); ++line) {
        if (line > 0) Key("Return");
        TypeText(pages[page][line]);
      }
    }
    ClickWizardNext(g);
  }
}

// The console's batch button: (41, 148 + 1 + 14), 20 x 19.
void ClickBatchButton(const Geometry& g) { Click(g.x + 51, g.y + 149 + 14 + 9); }

}  // namespace kv::e2e
