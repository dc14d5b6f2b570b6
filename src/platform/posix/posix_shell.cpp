// Program starts and file dialogs through posix_spawn with argument vectors.
#include "platform/posix_shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/encoding.h"
#include "platform/log.h"

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the C library's own
extern char** environ;

namespace kv {
namespace {

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawns with stdin from /dev/null, stdout to `stdoutFd` (or /dev/null when -1) and
// stderr to /dev/null. Returns the child's pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, bool searchPath, int stdoutFd, int closeFd) {
  if (argv.empty() || argv[0].empty()) return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
  if (stdoutFd >= 0 && stdoutFd != 1) posix_spawn_file_actions_addclose(&actions, stdoutFd);

  // The child starts with default signal handling whatever the program set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = -1;
  int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                      : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

std::string StripTrailingNewlines(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The folder and default name joined as the dialog's starting point (UTF-8).
std::string StartPath(const FileDialogRequest& r) {
  std::string dir = GbkToUtf8(r.initialDir);
  std::string name = GbkToUtf8(r.defaultName);
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir + name;
}

// '|' separates a zenity or kdialog filter's parts; a label must not hold one.
std::string FilterLabel(const std::string& gbk) {
  std::string s = GbkToUtf8(gbk);
  for (char& c : s)
    if (c == '|') c = '/';
  return s;
}

// A filter's label as the dialog programs show it (the pattern when there is none).
std::string Label(const FileFilter& f) { return f.label.empty() ? GbkToUtf8(f.pattern) : FilterLabel(f.label); }

// A filter's pattern for the dialog programs. "*.*" means every file; names here need
// not have a dot, so it becomes "*".
std::string Pattern(const FileFilter& f) { return f.pattern == "*.*" ? std::string("*") : GbkToUtf8(f.pattern); }

}  // namespace

bool SpawnDetached(const std::vector<std::string>& argv, bool searchPath) {
  pid_t pid = Spawn(argv, searchPath, -1, -1);
  if (pid < 0) return false;
  // Reap the child whenever it ends, so it never lingers as a zombie.
  std::thread([pid] { WaitFor(pid); }).detach();
  return true;
}

bool RunAndCapture(const std::vector<std::string>& argv, std::string* output, int* exitCode, size_t maxOutput) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = Spawn(argv, true, fds[1], fds[0]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Keep reading past the limit so the child never blocks on a full pipe.
    size_t room = maxOutput > out.size() ? maxOutput - out.size() : 0;
    out.append(buf, std::min(room, size_t(n)));
  }
  close(fds[0]);
  int code = WaitFor(pid);
  if (output) *output = std::move(out);
  if (exitCode) *exitCode = code;
  return true;
}

bool PosixOpenInShell(const std::string& gbkPathOrUrl) {
  std::string target = HostPath(gbkPathOrUrl);
  if (target.empty()) return false;
  if (target[0] == '-') target = "./" + target;
  return SpawnDetached({"xdg-open", target}, true);
}

bool PosixLaunchProgram(const std::string& gbkPath) {
  std::string path = HostPath(gbkPath);
  if (path.empty()) return false;
  return SpawnDetached({path}, false);
}

std::vector<std::string> ZenityDialogArgs(const FileDialogRequest& r) {
  std::vector<std::string> a = {"zenity", "--file-selection"};
  if (r.save) {
    a.push_back("--save");
    a.push_back("--confirm-overwrite");
  }
  if (!r.title.empty()) a.push_back("--title=" + GbkToUtf8(r.title));
  std::string start = StartPath(r);
  if (!start.empty()) a.push_back("--filename=" + start);
  for (const FileFilter& f : r.filters) {
    if (f.pattern.empty()) continue;
    a.push_back("--file-filter=" + Label(f) + " | " + Pattern(f));
  }
  return a;
}

std::vector<std::string> KdialogDialogArgs(const FileDialogRequest& r) {
  std::vector<std::string> a = {"kdialog"};
  if (!r.title.empty()) {
    a.push_back("--title");
    a.push_back(GbkToUtf8(r.title));
  }
  a.push_back(r.save ? "--getsavefilename" : "--getopenfilename");
  std::string start = StartPath(r);
  a.push_back(start.empty() ? "." : start);
  std::string filter;
  for (const FileFilter& f : r.filters) {
    if (f.pattern.empty()) continue;
    if (!filter.empty()) filter += "\n";
    filter += Pattern(f) + "|" + Label(f);
  }
  if (!filter.empty()) a.push_back(filter);
  return a;
}

std::string PosixFileDialog(const FileDialogRequest& request) {
  std::string utf8;
  if (const char* answer = std::getenv("KORVALIN_DIALOG_ANSWER")) {
    utf8 = answer;
  } else {
    int code = -1;
    if (!RunAndCapture(ZenityDialogArgs(request), &utf8, &code) &&
        !RunAndCapture(KdialogDialogArgs(request), &utf8, &code)) {
      KV_LOG_WARN("no file dialog program (zenity or kdialog) could be started");
      return std::string();
    }
    if (code != 0) return std::string();  // cancelled or failed
    utf8 = StripTrailingNewlines(utf8);
    // One path only: a name with a line break in it is not one we can keep.
    if (utf8.find('\n') != std::string::npos) return std::string();
  }
  std::string gbk;
  if (!Utf8ToGbkExact(utf8, &gbk)) {
    KV_LOG_WARN("the chosen path cannot be written in GBK; ignored");
    return std::string();
  }
  return gbk;
}

}  // namespace kv
