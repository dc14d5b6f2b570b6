// [SECTION] writing helpers
// [SECTION] reading
// [SECTION] temporary files
// [SECTION] writing
// [SECTION] folders and existence
// [SECTION] settings files
// [SECTION] private files and renames
// [SECTION] the held scene file
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/clock.h"
#include "platform/encoding.h"

namespace kv {
// [SECTION] writing helpers
namespace {
// Temporary names must not repeat within the process, whichever run or thread makes
// them.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): process-wide
std::atomic<uint32_t> g_tempCounter{0};

bool WriteAll(int fd, const uint8_t* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the bytes to a fresh temporary file beside hostPath and fsyncs it.
// Returns the open descriptor and its name, or -1.
int WriteTemp(const std::string& hostPath, const void* data, size_t size, std::string* tempName, mode_t mode = 0644) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".~%ld_%u", static_cast<long>(::getpid()), g_tempCounter.fetch_add(1));
    *tempName = hostPath + suffix;
    int fd = ::open(tempName->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (!WriteAll(fd, static_cast<const uint8_t*>(data), size) || ::fsync(fd) != 0) {
      ::close(fd);
      ::unlink(tempName->c_str());
      return -1;
    }
    return fd;
  }
  return -1;
}
}  // namespace

// [SECTION] reading
int ReadFileBounded(const std::string& gbkPath, size_t maxSize, std::vector<uint8_t>* out) {
  out->clear();
  int fd = ::open(HostPath(gbkPath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kIoOpenFailed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kIoOpenFailed;
  }
  if (static_cast<unsigned long long>(st.st_size) > maxSize) {
    ::close(fd);
    return kIoTooLong;
  }
  // Read one byte more than allowed so a file that grew since fstat is caught.
  std::vector<uint8_t> buf(maxSize + 1);
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return kIoReadFailed;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done > maxSize) return kIoTooLong;
  buf.resize(done);
  *out = std::move(buf);
  return kIoOk;
}

namespace {
// Reads up to `size` bytes of a record into `dest` and asks for one spare byte more,
// which lands in a scratch byte: a longer file shows as size + 1 bytes read without a
// separate size query. `failed` tells a read error from the end of the file.
size_t ReadRecordAndSpare(int fd, uint8_t* dest, size_t size, bool* failed) {
  uint8_t spare = 0;
  size_t done = 0;
  *failed = false;
  while (done <= size) {
    struct iovec parts[2];
    int count = 0;
    if (done < size) parts[count++] = {dest + done, size - done};
    parts[count++] = {&spare, 1};
    ssize_t n = ::readv(fd, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *failed = true;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}
}  // namespace

int ReadFileExact(const std::string& gbkPath, void* buf, size_t size) {
  // Non-blocking, so a FIFO or terminal placed under a record's name cannot stall
  // the load; regular files read the same either way.
  int fd = ::open(HostPath(gbkPath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kIoOpenFailed;
  uint8_t* dest = static_cast<uint8_t*>(buf);
  bool failed = false;
  const size_t done = ReadRecordAndSpare(fd, dest, size, &failed);
  if (done == size && !failed) {
    ::close(fd);
    return kIoOk;
  }
  // Something is off: tell a file that is not a regular file from a short or long one.
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return kIoOpenFailed;
  if (done > size) return kIoTooLong;
  return kIoReadFailed;
}

namespace {
// Opens a file for reading when it is a regular file; -1 otherwise. Non-blocking, so
// a FIFO under a record's name cannot stall the caller.
int OpenRegularForRead(const std::string& gbkPath, long long* length) {
  int fd = ::open(HostPath(gbkPath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (length) *length = static_cast<long long>(st.st_size);
  return fd;
}
}  // namespace

int ReadFileUpTo(const std::string& gbkPath, void* buf, size_t size, long long* storedSize) {
  int fd = ::open(HostPath(gbkPath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kIoOpenFailed;
  // As ReadFileExact: one spare byte tells a longer file without a size query, and
  // only a read that is not exactly the record asks what the file is.
  uint8_t* dest = static_cast<uint8_t*>(buf);
  bool failed = false;
  const size_t done = ReadRecordAndSpare(fd, dest, size, &failed);
  long long length = static_cast<long long>(done);
  if (failed || done != size) {
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular) {
      ::close(fd);
      return kIoOpenFailed;
    }
    if (failed) {
      ::close(fd);
      return kIoReadFailed;
    }
    length = static_cast<long long>(st.st_size);
  }
  ::close(fd);
  if (done < size) std::memset(dest + done, 0, size - done);
  if (storedSize) *storedSize = length;
  return kIoOk;
}

bool CanReadFile(const std::string& gbkPath) {
  int fd = OpenRegularForRead(gbkPath, nullptr);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// [SECTION] temporary files
int RemoveDeadTempFiles(const std::string& gbkFolder, bool recursive, const std::string& namePrefix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root(HostPath(gbkFolder));
  if (!fs::is_directory(root, ec)) return 0;
  const long self = static_cast<long>(::getpid());
  int removed = 0;
  auto consider = [&](const fs::directory_entry& e) {
    std::error_code fec;
    if (!e.is_regular_file(fec)) return;
    const std::string name = e.path().filename().string();
    long pid = 0;
    if (!IsTempFileName(name, &pid) || pid == self) return;
    if (!namePrefix.empty() && name.compare(0, namePrefix.size(), namePrefix) != 0) return;
    // Signal 0 only asks whether the process exists; EPERM means it does.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return;
    if (::unlink(e.path().c_str()) == 0) ++removed;
  };
  if (recursive) {
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      consider(*it);
  } else {
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) consider(*it);
  }
  return removed;
}

// [SECTION] writing
namespace {
int WriteFileAtomicWithMode(const std::string& gbkPath, const void* data, size_t size, mode_t mode) {
  std::string host = HostPath(gbkPath);
  std::string temp;
  int fd = WriteTemp(host, data, size, &temp, mode);
  if (fd < 0) return kIoWriteFailed;
  ::close(fd);
  if (::rename(temp.c_str(), host.c_str()) != 0) {
    ::unlink(temp.c_str());
    return kIoWriteFailed;
  }
  return kIoOk;
}
}  // namespace

int WriteFileAtomic(const std::string& gbkPath, const void* data, size_t size) {
  return WriteFileAtomicWithMode(gbkPath, data, size, 0644);
}

int WritePrivateFileAtomic(const std::string& gbkPath, const void* data, size_t size) {
  return WriteFileAtomicWithMode(gbkPath, data, size, 0600);
}

int WriteFileAtomicLocked(const std::string& gbkPath, const void* data, size_t size, int* heldFd) {
  std::string host = HostPath(gbkPath);
  std::string temp;
  int fd = WriteTemp(host, data, size, &temp);
  if (fd < 0) return kIoWriteFailed;
  // Nobody else can know the temporary name yet, so this lock is ours at once;
  // taking it before the rename means the name is never visible unlocked.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(temp.c_str(), host.c_str()) != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    return kIoWriteFailed;
  }
  if (*heldFd >= 0) CloseHeldFile(*heldFd);
  *heldFd = fd;
  return kIoOk;
}

int WriteFileNew(const std::string& gbkPath, const void* data, size_t size) {
  std::string host = HostPath(gbkPath);
  std::string temp;
  int fd = WriteTemp(host, data, size, &temp);
  if (fd < 0) return kIoWriteFailed;
  ::close(fd);
  const int linked = ::link(temp.c_str(), host.c_str());
  const int err = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return kIoOk;
  if (err == EEXIST) return kIoExists;
  if (err != EPERM && err != ENOTSUP && err != ENOSYS) return kIoWriteFailed;
  // No hard links on this file system.
  fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? kIoExists : kIoWriteFailed;
  const bool ok = WriteAll(fd, static_cast<const uint8_t*>(data), size);
  if (::close(fd) != 0 || !ok) {
    ::unlink(host.c_str());
    return kIoWriteFailed;
  }
  return kIoOk;
}

int AppendToFile(const std::string& gbkPath, const void* data, size_t size) {
  int fd = ::open(HostPath(gbkPath).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return kIoWriteFailed;
  bool ok = WriteAll(fd, static_cast<const uint8_t*>(data), size) && ::fdatasync(fd) == 0;
  ::close(fd);
  return ok ? kIoOk : kIoWriteFailed;
}

// [SECTION] folders and existence
bool FileExists(const std::string& gbkPath) {
  struct stat st {};
  return ::stat(HostPath(gbkPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& gbkPath) {
  struct stat st {};
  return ::stat(HostPath(gbkPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& gbkPath) {
  if (::mkdir(HostPath(gbkPath).c_str(), 0755) == 0) return true;
  return errno == EEXIST;
}

long long FileSize(const std::string& gbkPath) {
  struct stat st {};
  if (::stat(HostPath(gbkPath).c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

namespace {
// The names of the entries of a folder that pass `keep`, at most maxCount.
template <typename Keep>
std::vector<std::string> ListFolder(const std::string& gbkFolder, size_t maxCount, Keep keep) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(HostPath(gbkFolder)), ec), end; !ec && it != end && names.size() < maxCount;
       it.increment(ec)) {
    std::error_code fec;
    if (keep(*it, fec)) names.push_back(Utf8ToGbk(it->path().filename().string()));
  }
  return names;
}
}  // namespace

std::vector<std::string> ListFolderFiles(const std::string& gbkFolder, size_t maxCount) {
  return ListFolder(gbkFolder, maxCount, [](const std::filesystem::directory_entry& e, std::error_code& ec) {
    return e.is_regular_file(ec);
  });
}

std::vector<std::string> ListFolderFolders(const std::string& gbkFolder, size_t maxCount) {
  return ListFolder(gbkFolder, maxCount,
                    [](const std::filesystem::directory_entry& e, std::error_code& ec) { return e.is_directory(ec); });
}

bool RemoveFile(const std::string& gbkPath) { return ::unlink(HostPath(gbkPath).c_str()) == 0 || errno == ENOENT; }

bool RenameReplacing(const std::string& fromGbk, const std::string& toGbk) {
  return std::rename(HostPath(fromGbk).c_str(), HostPath(toGbk).c_str()) == 0;
}

std::FILE* OpenAppendStream(const std::string& gbkPath) { return std::fopen(HostPath(gbkPath).c_str(), "ae"); }

// [SECTION] settings files
SettingsFileRead SettingsFileKind(const std::string& gbkPath) {
  struct stat st {};
  if (::stat(HostPath(gbkPath).c_str(), &st) != 0)
    return errno == ENOENT ? SettingsFileRead::kMissing : SettingsFileRead::kReadFailed;
  if (S_ISDIR(st.st_mode)) return SettingsFileRead::kFolder;
  if (!S_ISREG(st.st_mode)) return SettingsFileRead::kNotRegular;
  return SettingsFileRead::kOk;
}

SettingsFileRead ReadSettingsFile(const std::string& gbkPath, size_t maxSize, std::vector<uint8_t>* out,
                                  uint32_t* mode) {
  out->clear();
  // Looked at before it is opened, and opened without blocking: opening a FIFO for
  // reading would otherwise wait for a writer that never comes.
  const SettingsFileRead kind = SettingsFileKind(gbkPath);
  if (kind != SettingsFileRead::kOk) return kind;
  const int fd = ::open(HostPath(gbkPath).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? SettingsFileRead::kMissing : SettingsFileRead::kReadFailed;
  struct stat st {};
  SettingsFileRead result = SettingsFileRead::kOk;
  if (::fstat(fd, &st) != 0) {
    result = SettingsFileRead::kReadFailed;
  } else if (!S_ISREG(st.st_mode)) {  // swapped since it was looked at
    result = S_ISDIR(st.st_mode) ? SettingsFileRead::kFolder : SettingsFileRead::kNotRegular;
  } else if (static_cast<unsigned long long>(st.st_size) > maxSize) {
    result = SettingsFileRead::kTooLong;
  } else {
    if (mode) *mode = static_cast<uint32_t>(st.st_mode & 07777);
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = SettingsFileRead::kReadFailed;
        break;
      }
      if (n == 0) break;
      if (bytes.size() + static_cast<size_t>(n) > maxSize) {  // grew while being read
        result = SettingsFileRead::kTooLong;
        break;
      }
      bytes.insert(bytes.end(), buf, buf + n);
    }
    if (result == SettingsFileRead::kOk) *out = std::move(bytes);
  }
  ::close(fd);
  return result;
}

bool SharedWithOthers(uint32_t mode) { return (mode & (S_IRWXG | S_IRWXO)) != 0; }

// [SECTION] private files and renames
bool CreatePrivateFile(const std::string& gbkPath, const std::string& bytes) {
  const int fd = ::open(HostPath(gbkPath).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ::close(fd);
  return ok;
}

bool AppendRecordLine(const std::string& gbkPath, const std::string& header, const std::string& line) {
  const int fd =
      ::open(HostPath(gbkPath).c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string record;
  record.reserve(header.size() + line.size() + 1);
  if (st.st_size == 0) {
    record.append(header);
  } else {
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') record.push_back('\n');
  }
  record.append(line);
  // One write: a process killed around it leaves the record whole or absent.
  const bool ok = WriteAll(fd, reinterpret_cast<const uint8_t*>(record.data()), record.size());
  ::close(fd);
  return ok;
}

bool OpensForUpdate(const std::string& gbkPath) {
  const int fd = ::open(HostPath(gbkPath).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

bool PathExists(const std::string& gbkPath) {
  struct stat st {};
  return ::stat(HostPath(gbkPath).c_str(), &st) == 0;
}

bool RenameNoReplace(const std::string& fromGbk, const std::string& toGbk) {
  const std::string from = HostPath(fromGbk);
  const std::string to = HostPath(toGbk);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A file system without the no-replace flag: look first, then rename.
  struct stat st {};
  if ((errno == EINVAL || errno == ENOSYS) && ::stat(to.c_str(), &st) != 0)
    return std::rename(from.c_str(), to.c_str()) == 0;
  return false;
}

// [SECTION] the held scene file
int OpenHeldFile(const std::string& gbkPath, int* fd, bool* readOnly) {
  const std::string host = HostPath(gbkPath);
  *readOnly = false;
  int held = ::open(host.c_str(), O_RDWR | O_CLOEXEC);
  if (held < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // Write-protected: open it to read; nothing is saved over it.
    held = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    *readOnly = held >= 0;
  }
  if (held < 0) return kHoldOpenFailed;
  constexpr int kAttempts = 50;
  constexpr auto kPause = std::chrono::milliseconds(10);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (::flock(held, LOCK_EX | LOCK_NB) == 0) {
      *fd = held;
      return kHoldOk;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    std::this_thread::sleep_for(kPause);
  }
  ::close(held);
  *readOnly = false;
  return kHoldBusy;
}

size_t ReadHeldFile(int fd, void* buf, size_t size) {
  uint8_t* dest = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, dest + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void CloseHeldFile(int fd) {
  if (fd >= 0) ::close(fd);  // closing the last descriptor drops the lock
}

bool IsFileHeld(const std::string& gbkPath) {
  if (gbkPath.empty()) return false;
  const std::string host = HostPath(gbkPath);
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      bool busy = errno == EWOULDBLOCK;
      ::close(fd);
      return busy;
    }
    struct stat a {
    }, b{};
    bool same = ::fstat(fd, &a) == 0 && ::stat(host.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    if (same) return false;
  }
  return false;
}

}  // namespace kv
