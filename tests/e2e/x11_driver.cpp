/*
 * Starts the program under test and drives and reads its X display through command-line tools.
 * Pointer input, window searches and screenshots go through Run, which spawns xdotool or import;
 * searches and geometry are parsed from the text it returns, screenshots decoded from PNG bytes.
 * The program itself is forked separately with its own folder and environment, and its pid, last
 * wait status and done flag are shared by the calls that watch or end it. Waiting is done by
 * polling against a deadline.
 */
#include "e2e/x11_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

extern char** environ;

namespace kv::e2e {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& env) {
  // Compares the part before '=', so a given "A=2" drops an inherited "A=1" but leaves "AB=1"
  // alone.
  auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& given : env) replaced = replaced || nameOf(given) == nameOf(entry);
    if (!replaced) envs.push_back(std::move(entry));
  }
  for (const auto& e : env) envs.push_back(e);
  return envs;
}

Program::Program(const std::string& exe, const std::string& cwd, const std::vector<std::string>& env) {
  std::vector<std::string> envs = MergedEnvironment(env);
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exeCopy = exe;
  char* args[] = {exeCopy.data(), nullptr};
  // The argument and environment arrays point into strings built before the fork, so the child
  // allocates nothing and only changes folder and execs. If either step fails it leaves through
  // _exit(127), which skips the exit handlers copied from the parent.
  pid_ = fork();
  if (pid_ == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(exeCopy.c_str(), args, envp.data());
    _exit(127);
  }
}

Program::~Program() {
  // Once the process has been reaped its pid may belong to another one, so done_ must keep it from
  // being signalled.
  if (pid_ > 0 && !done_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

bool Program::Running() {
  if (done_ || pid_ <= 0) return false;
  pid_t r = waitpid(pid_, &status_, WNOHANG);
  // waitpid gives 0 while the process runs and its pid just once, when it reaps it; done_
  // remembers that, and status_ keeps the result for Wait.
  if (r == pid_) done_ = true;
  return !done_;
}

int Program::Wait(int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Running()) {
    if (std::chrono::steady_clock::now() > end) return -1000;
    SleepMs(10);
  }
  // Exit statuses are 0 to 255; the cast turns 255 back into the -1 that the program returned.
  if (WIFEXITED(status_)) return static_cast<signed char>(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return -WTERMSIG(status_);
  return -999;
}

std::string DayFolderName() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> out;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path().filename().string());
  return out;
}

std::vector<std::string> ArticlesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (std::string& name : FilesIn(dir))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) out.push_back(std::move(name));
  return out;
}

std::string TypeDelayFor(const std::string& utf8) {
  // In UTF-8 every byte of a non-ASCII character is 0x80 or above, so a single such character
  // slows the whole string.
  for (unsigned char c : utf8)
    if (c >= 0x80) return "240";
  return "60";
}

std::string Run(const std::vector<std::string>& argv, int* exitCode) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must be closed first, or the read below would never reach end of file.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  }
  close(fds[0]);
  int status = 0;
  // Reaped only after the output is drained: a child with more output than the pipe holds would
  // block and never exit.
  if (rc == 0) waitpid(pid, &status, 0);
  if (exitCode) *exitCode = (rc == 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return out;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

unsigned long WaitForWindow(const std::string& nameRegex, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    std::string out = Run({"xdotool", "search", "--onlyvisible", "--name", nameRegex});
    // Reads the first id printed; empty output parses as 0, so the search goes on.
    unsigned long id = std::strtoul(out.c_str(), nullptr, 10);
    if (id) return id;
    SleepMs(50);
  }
  return 0;
}

Geometry WindowGeometry(unsigned long window) {
  Geometry g;
  std::string out = Run({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  auto field = [&](const char* key) {
    size_t p = out.find(key);
    return p == std::string::npos ? 0 : std::atoi(out.c_str() + p + std::string(key).size());
  };
  g.x = field("X=");
  g.y = field("Y=");
  g.width = field("WIDTH=");
  g.height = field("HEIGHT=");
  return g;
}

Screenshot TakeScreenshot() {
  Screenshot s;
  std::string png = Run({"import", "-silent", "-window", "root", "png:-"});
  int w, h, n;
  // Asking for 4 channels gives RGBA whatever the PNG holds, so pixel i starts at byte i * 4.
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                            static_cast<int>(png.size()), &w, &h, &n, 4);
  if (!px) return s;
  s.width = w;
  s.height = h;
  s.argb.resize(size_t(w) * h);
  // Bytes EE F1 F5 become 0xFFEEF1F5, with alpha forced opaque.
  for (size_t i = 0; i < s.argb.size(); ++i)
    s.argb[i] = 0xFF000000u | (uint32_t(px[i * 4]) << 16) | (uint32_t(px[i * 4 + 1]) << 8) | px[i * 4 + 2];
  stbi_image_free(px);
  return s;
}

bool SaveScreenshotPng(const std::string& path) {
  int rc = 0;
  Run({"import", "-silent", "-window", "root", path}, &rc);
  return rc == 0;
}

void MoveMouse(int x, int y) { Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}); }
void MouseDown(int button) { Run({"xdotool", "mousedown", std::to_string(button)}); }
void MouseUp(int button) { Run({"xdotool", "mouseup", std::to_string(button)}); }
void Click(int x, int y, int button) {
  MoveMouse(x, y);
  SleepMs(60);
  MouseDown(button);
  SleepMs(60);
  MouseUp(button);
  SleepMs(60);
}

bool WaitForPixel(int x, int y, uint32_t argb, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if ((TakeScreenshot().At(x, y) & 0xFFFFFF) == (argb & 0xFFFFFF)) return true;
    SleepMs(50);
  }
  return false;
}

}  // namespace kv::e2e
