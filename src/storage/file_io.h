// File helpers for records: bounded whole-file reads and crash-safe replacement.
//
// A save never leaves a half-written file: the bytes go to a temporary file in the
// same folder, are flushed and fsync'ed, and the temporary file is renamed over the
// old one, so a reader (or the next run after a crash) finds either the old or the
// new content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

enum : int {
  kIoOk = 0,
  kIoOpenFailed = -1,
  kIoTooLong = -2,
  kIoReadFailed = -3,
  kIoWriteFailed = -4,
  kIoExists = -5,
};

// Reads a whole file (GBK path). A file longer than maxSize gives kIoTooLong and
// nothing is kept.
[[nodiscard]] int ReadFileBounded(const std::string& gbkPath, size_t maxSize, std::vector<uint8_t>* out);
// Reads exactly `size` bytes into buf; the file must be exactly that long.
// Returns kIoOk, kIoOpenFailed (missing, or not a regular file), kIoTooLong or
// kIoReadFailed (too short, or a read error). On failure buf holds no record.
[[nodiscard]] int ReadFileExact(const std::string& gbkPath, void* buf, size_t size);
// Reads a record the lenient way: the stored bytes up to `size`, the rest of buf
// zeroed, so a file cut short or grown by a few bytes still gives its record.
// kIoOk; kIoOpenFailed (missing, not a regular file, or no read permission) or
// kIoReadFailed (a read error); on failure buf holds no record. *storedSize, when
// given, gets the file's length on disk.
[[nodiscard]] int ReadFileUpTo(const std::string& gbkPath, void* buf, size_t size, long long* storedSize = nullptr);
// True when ReadFileUpTo could open the file: a regular file this process may read.
[[nodiscard]] bool CanReadFile(const std::string& gbkPath);
// Replaces the file with the given bytes (temporary file, fsync, rename).
[[nodiscard]] int WriteFileAtomic(const std::string& gbkPath, const void* data, size_t size);
// As WriteFileAtomic, but the new file is taken with an exclusive advisory lock
// (flock) before it replaces the old one, and its descriptor is handed back open
// for update in *heldFd. The caller closes it (and any older descriptor) later.
[[nodiscard]] int WriteFileAtomicLocked(const std::string& gbkPath, const void* data, size_t size, int* heldFd);
// Creates a new file with the bytes, never replacing one: they go to a temporary
// file (fsync'ed), which takes the name as a hard link only once it is complete, so
// a killed process or a full disk never leaves a cut file under the name. Where the
// file system has no hard links the file is created under its name at once
// (exclusively) and removed again when its write fails. kIoOk, kIoExists when the
// name is taken, kIoWriteFailed.
[[nodiscard]] int WriteFileNew(const std::string& gbkPath, const void* data, size_t size);
[[nodiscard]] bool FileExists(const std::string& gbkPath);
[[nodiscard]] bool FolderExists(const std::string& gbkPath);
// mkdir of one level; an existing folder is fine. Failures are ignored by callers.
bool MakeFolder(const std::string& gbkPath);
// Size of a file, -1 when it cannot be examined.
[[nodiscard]] long long FileSize(const std::string& gbkPath);

// Temporary files of a replacement are named "<file>.~<pid>_<n>". A process killed
// between writing one and renaming it leaves it behind. This removes those whose
// process is gone: in the folder, or in the folder and all folders below it when
// `recursive`, and when `namePrefix` is not empty only those whose file name starts
// with it. Temporary files of this process and of running processes are kept.
// Returns how many were removed.
int RemoveDeadTempFiles(const std::string& gbkFolder, bool recursive, const std::string& namePrefix = "");
// True when a file name has the temporary-file form (and *pid gets its process).
bool IsTempFileName(const std::string& name, long* pid);

}  // namespace kv
