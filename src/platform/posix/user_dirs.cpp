// Executable, current, home and data folders through the POSIX calls and /proc.
#include "platform/user_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kv {

// readlink cuts a long path silently and adds no terminator, so a completely filled buffer counts
// as cut: it doubles from 4096 up to 65536 bytes, after which the result is empty.
std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() >= (1u << 16)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

// "/opt/app/bin/prog" gives "/opt/app" and "/bin/prog" gives "/"; a program whose folder is not
// named "bin" gives an empty string.
std::string InstallPrefixOf(const std::string& executablePath) {
  const size_t slash = executablePath.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::string();
  const std::string folder = executablePath.substr(0, slash);
  const size_t up = folder.rfind('/');
  if (up == std::string::npos || folder.compare(up + 1, std::string::npos, "bin") != 0) return std::string();
  return up == 0 ? std::string("/") : folder.substr(0, up);
}

std::string CurrentFolder() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
    // ERANGE is the one error a larger buffer cures.
    if (errno != ERANGE || buf.size() >= (1u << 16)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

// A non-empty HOME wins over the password entry, whose strings live in `buf` and are copied out by
// the return.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return std::string();
}

std::string XdgDataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // The base directory rules ignore a relative path here.
  if (data && data[0] == '/') return data;
  std::string home = HomeFolder();
  if (home.empty()) return std::string();
  // A home of "/" gives "/.local/share", without a doubled slash.
  if (home.back() != '/') home += '/';
  return home + ".local/share";
}

SystemFolderHabits FolderHabitsOfSystem() { return {true, "korvalin"}; }

bool IsWritableFolder(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Creating an entry in a folder takes both write and search permission.
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}

// Not the opposite of a folder test: a missing path is false here too.
bool IsNonFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// For "/a/b/c" this makes "/a", "/a/b", then "/a/b/c". The umask narrows `mode`, existing folders
// keep theirs, and steps already made stay after a failure.
bool MakeFolderTree(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Each step from the root down; the ones that exist are passed over.
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string step = pos == std::string::npos ? path : path.substr(0, pos);
    if (::mkdir(step.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  // EEXIST may have meant a plain file, so the end result is checked again.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Resolves symbolic links and dots; the path must exist, otherwise the result is empty.
std::string CanonicalPath(const std::string& path) {
  if (path.empty()) return std::string();
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string out = real;
  std::free(real);
  return out;
}

// Compares text only, so both paths should be canonical, and `folder` must not end in '/' unless
// it is the root.
bool IsSameOrInside(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  if (folder == "/") return true;
  // The next character must be a separator: "/a/bc" is not inside "/a/b".
  return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace kv
