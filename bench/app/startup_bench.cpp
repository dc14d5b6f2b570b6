// Measures start-up to the first presented frame of the real program: starts
// korvalin N times in a fresh working directory with KORVALIN_T0_NS set to the
// moment of the spawn, and reads the elapsed time the program prints when its first
// frame is on screen. Needs a DISPLAY (run under Xvfb).
//
// The benchmark keeps a connection to the display open while it runs: an X server
// resets itself when its last client leaves (Xvfb does unless given -noreset, a
// desktop's server never does while the session lasts), and each run would
// otherwise wait for the reset the previous run's exit caused.
//   xvfb-run -s "-screen 0 1920x1080x24" bench_startup [runs]
#include <X11/Xlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

static long long MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_startup: no DISPLAY (run under Xvfb)\n");
    return 2;
  }
  Display* holder = XOpenDisplay(nullptr);
  if (!holder) {
    std::fprintf(stderr, "bench_startup: cannot connect to the display\n");
    return 2;
  }
  char dirTemplate[] = "/tmp/korvalin-startup-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return 1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    long long t0 = MonotonicNs();
    env.push_back("KORVALIN_T0_NS=" + std::to_string(t0));
    env.push_back("KORVALIN_EXIT_AFTER_FIRST_FRAME=1");
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    char exe[] = KORVALIN_EXE;
    char* args[] = {exe, nullptr};
    if (chdir(dirTemplate) != 0) return 1;
    pid_t pid;
    if (posix_spawn(&pid, exe, &fa, nullptr, args, envp.data()) != 0) return 1;
    close(pipefd[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, n);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    const char* tag = std::strstr(out.c_str(), "korvalin-first-frame-ns ");
    if (!tag) {
      std::fprintf(stderr, "run %d: no first frame reported\n", i);
      continue;
    }
    ms.push_back(std::atoll(tag + 24) / 1e6);
  }
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf(
      "start-up to first presented frame over %zu runs: min %.1f ms, median %.1f ms, max %.1f ms (target < 150 ms)\n",
      ms.size(), ms.front(), ms[ms.size() / 2], ms.back());
  std::error_code ec;
  std::filesystem::remove_all(dirTemplate, ec);
  XCloseDisplay(holder);
  return 0;
}
