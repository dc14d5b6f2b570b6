#include "storage/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/encoding.h"

namespace kv {
namespace {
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
int WriteTemp(const std::string& hostPath, const void* data, size_t size, std::string* tempName) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".~%ld_%u", static_cast<long>(::getpid()),
                  g_tempCounter.fetch_add(1));
    *tempName = hostPath + suffix;
    int fd = ::open(tempName->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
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

int ReadFileBounded(const std::string& gbkPath, size_t maxSize, std::vector<uint8_t>* out) {
  out->clear();
  int fd = ::open(HostPath(gbkPath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kIoOpenFailed;
  struct stat st{};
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

int ReadFileExact(const std::string& gbkPath, void* buf, size_t size) {
  // Non-blocking, so a FIFO or terminal placed under a record's name cannot stall
  // the load; regular files read the same either way.
  int fd = ::open(HostPath(gbkPath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kIoOpenFailed;
  // One byte more than the record is asked for, so a longer file shows at once
  // without a separate size query; the spare byte lands in a scratch byte.
  uint8_t* dest = static_cast<uint8_t*>(buf);
  uint8_t spare = 0;
  size_t done = 0;
  bool failed = false;
  while (done <= size) {
    struct iovec parts[2];
    int count = 0;
    if (done < size) parts[count++] = {dest + done, size - done};
    parts[count++] = {&spare, 1};
    ssize_t n = ::readv(fd, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done == size && !failed) {
    ::close(fd);
    return kIoOk;
  }
  // Something is off: tell a file that is not a regular file from a short or long one.
  struct stat st{};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return kIoOpenFailed;
  if (done > size) return kIoTooLong;
  return kIoReadFailed;
}

int WriteFileAtomic(const std::string& gbkPath, const void* data, size_t size) {
  std::string host = HostPath(gbkPath);
  std::string temp;
  int fd = WriteTemp(host, data, size, &temp);
  if (fd < 0) return kIoWriteFailed;
  ::close(fd);
  if (::rename(temp.c_str(), host.c_str()) != 0) {
    ::unlink(temp.c_str());
    return kIoWriteFailed;
  }
  return kIoOk;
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
  *heldFd = fd;
  return kIoOk;
}

bool FileExists(const std::string& gbkPath) {
  struct stat st{};
  return ::stat(HostPath(gbkPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& gbkPath) {
  struct stat st{};
  return ::stat(HostPath(gbkPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& gbkPath) {
  if (::mkdir(HostPath(gbkPath).c_str(), 0755) == 0) return true;
  return errno == EEXIST;
}

long long FileSize(const std::string& gbkPath) {
  struct stat st{};
  if (::stat(HostPath(gbkPath).c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

}  // namespace kv
