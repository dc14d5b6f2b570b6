// Files and folders: bounded whole-file reads, crash-safe replacement, the held
// (locked) scene file, folder creation and the other questions asked of the file
// system. The one place that talks to it.
//
// A save never leaves a half-written file: the bytes go to a temporary file in the
// same folder, are flushed and fsync'ed, and the temporary file is renamed over the
// old one, so a reader (or the next run after a crash) finds either the old or the
// new content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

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
// As WriteFileAtomic, for a file only its owner may read and write (0600) from the
// first byte on: the secrets never stand in a file others could open.
[[nodiscard]] int WritePrivateFileAtomic(const std::string& gbkPath, const void* data, size_t size);
// As WriteFileAtomic, but the new file is taken with an exclusive advisory lock
// (flock) before it replaces the old one. *heldFd: in, the descriptor by which this
// process holds the file now (-1 when none); out, the one that holds it afterwards:
// on success the new file's, open for update, and the old descriptor is closed; on
// failure the old file's (-1 when it could not be held again). Windows cannot
// replace a file while a handle is open on it: there the old handle is closed just
// before the rename, the new file being locked already.
[[nodiscard]] int WriteFileAtomicLocked(const std::string& gbkPath, const void* data, size_t size, int* heldFd);
// Creates a new file with the bytes, never replacing one: they go to a temporary
// file (fsync'ed), which takes the name as a hard link only once it is complete, so
// a killed process or a full disk never leaves a cut file under the name. Where the
// file system has no hard links the file is created under its name at once
// (exclusively) and removed again when its write fails. kIoOk, kIoExists when the
// name is taken, kIoWriteFailed.
[[nodiscard]] int WriteFileNew(const std::string& gbkPath, const void* data, size_t size);
// Appends the bytes to the end of the file (created when missing) and flushes them
// to disk. A process killed during the append may leave part of them: a reader of
// such a file checks its records. kIoOk or kIoWriteFailed.
[[nodiscard]] int AppendToFile(const std::string& gbkPath, const void* data, size_t size);
[[nodiscard]] bool FileExists(const std::string& gbkPath);
[[nodiscard]] bool FolderExists(const std::string& gbkPath);
// mkdir of one level; an existing folder is fine. Failures are ignored by callers.
bool MakeFolder(const std::string& gbkPath);
// Size of a file, -1 when it cannot be examined.
[[nodiscard]] long long FileSize(const std::string& gbkPath);
// The names (GBK) of the regular files directly in a folder, at most maxCount of
// them, in no particular order; empty when the folder cannot be read.
std::vector<std::string> ListFolderFiles(const std::string& gbkFolder, size_t maxCount);
// The same for the folders directly in a folder ("." and ".." left out).
std::vector<std::string> ListFolderFolders(const std::string& gbkFolder, size_t maxCount);
// Removes a file. True when nothing is under the name afterwards.
bool RemoveFile(const std::string& gbkPath);
// Renames `from` to `to`, replacing a file under `to`. True when renamed.
bool RenameReplacing(const std::string& fromGbk, const std::string& toGbk);
// A stdio stream that appends to the file (created when missing); null when it
// cannot be opened. The caller closes it with fclose.
std::FILE* OpenAppendStream(const std::string& gbkPath);

// Temporary files of a replacement are named "<file>.~<pid>_<n>". A process killed
// between writing one and renaming it leaves it behind. This removes those whose
// process is gone: in the folder, or in the folder and all folders below it when
// `recursive`, and when `namePrefix` is not empty only those whose file name starts
// with it. Temporary files of this process and of running processes are kept.
// Returns how many were removed.
int RemoveDeadTempFiles(const std::string& gbkFolder, bool recursive, const std::string& namePrefix = "");
// True when a file name has the temporary-file form (and *pid gets its process).
bool IsTempFileName(const std::string& name, long* pid);

// What is under a name, for the settings files that are read whole.
enum class SettingsFileRead {
  kOk,
  kMissing,     // nothing under the name
  kFolder,      // a folder under the name
  kNotRegular,  // a FIFO, socket or device under the name
  kTooLong,     // longer than the caller's bound
  kReadFailed,  // could not be examined, opened or read
};
// Reads the whole file into *out when it is a regular file of at most maxSize bytes.
// The open never blocks. *mode, when given, receives the file's permission bits.
[[nodiscard]] SettingsFileRead ReadSettingsFile(const std::string& gbkPath, size_t maxSize, std::vector<uint8_t>* out,
                                                uint32_t* mode = nullptr);
// What is under the name, without opening it (kOk for a regular file).
[[nodiscard]] SettingsFileRead SettingsFileKind(const std::string& gbkPath);
// True when permission bits let users other than the owner in (group or others).
[[nodiscard]] bool SharedWithOthers(uint32_t mode);
// Creates a file only the owner may read and write, holding `bytes`; an existing
// file is left alone (false).
bool CreatePrivateFile(const std::string& gbkPath, const std::string& bytes);
// Appends one record (a line with its line end) to a regular file in a single
// write, creating the file (owner-only) with `header` first. A file whose last
// line was cut short (a crash during an earlier write) gets a line end before the
// record, so the cut line stays a line of its own. Returns false when it could not
// be written.
bool AppendRecordLine(const std::string& gbkPath, const std::string& header, const std::string& line);
// A regular file that opens for reading and writing.
[[nodiscard]] bool OpensForUpdate(const std::string& gbkPath);
// Anything (file, folder, other) under the name.
[[nodiscard]] bool PathExists(const std::string& gbkPath);
// Renames `from` to `to` but never over an existing `to`. True when renamed.
bool RenameNoReplace(const std::string& fromGbk, const std::string& toGbk);
// The process's current folder: CurrentFolder() in platform/user_dirs.h.
// "<parent>/<YYYYMMDD>" for the date, created when missing (an existing folder is
// fine). *made, when given, tells whether the folder exists afterwards.
std::string MakeDateFolder(const std::string& parentGbk, const LocalTime& date, bool* made = nullptr);

// A file held open with an exclusive advisory lock for as long as the descriptor
// stays open (closing it drops the lock).
enum : int {
  kHoldOk = 0,
  kHoldOpenFailed = -1,
  kHoldBusy = -2,  // another holder has it
};
// Opens the file for update, or for reading when it is write-protected
// (*readOnly), and takes the lock. Another instance's in-use probe holds the lock
// for a moment, so a refusal is tried again for a short while before it counts as
// busy. *fd gets the descriptor on kHoldOk.
[[nodiscard]] int OpenHeldFile(const std::string& gbkPath, int* fd, bool* readOnly);
// Reads up to `size` bytes from the start of a held file; returns how many came.
size_t ReadHeldFile(int fd, void* buf, size_t size);
void CloseHeldFile(int fd);
// True when another descriptor holds the file's lock. A holder replaces the file
// when it saves; a lock taken on a file no longer under the name is looked at again.
[[nodiscard]] bool IsFileHeld(const std::string& gbkPath);

}  // namespace kv
