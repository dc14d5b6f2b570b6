// [SECTION] handles and writing helpers
// [SECTION] reading
// [SECTION] temporary files
// [SECTION] writing
// [SECTION] folders and existence
// [SECTION] settings files
// [SECTION] private files and renames
// [SECTION] the held scene file
//
// The file system on Windows: UTF-16 names (the program's GBK paths converted at
// this boundary), every file opened with read, write and delete sharing so a held
// scene can still be read by others and replaced by its holder, replacement by
// MoveFileExW with write-through, and the scene lock as a byte-range lock far
// beyond the end of the file, where it keeps other holders out without keeping
// readers from the bytes.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/win32/wide_path.h"

namespace kv {
// [SECTION] handles and writing helpers
namespace {

// Temporary names must not repeat within the process, whichever run or thread makes
// them.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): process-wide
std::atomic<uint32_t> g_tempCounter{0};
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The lock's byte: past any file a user could write, so locking it never stands in
// the way of reading the file.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void Close() {
    if (Ok()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  void Reset(HANDLE h) {
    Close();
    h_ = h;
  }

 private:
  HANDLE h_;
};

HANDLE Open(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL,
            SECURITY_ATTRIBUTES* security = nullptr) {
  if (path.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(path.c_str(), access, kShareAll, security, disposition, flags, nullptr);
}

// A regular file on a disk (not a folder, device, pipe or console).
bool IsRegular(HANDLE h, long long* size) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (size)
    *size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  return true;
}

bool WriteAll(HANDLE h, const uint8_t* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, buf + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

// Reads into buf until it is full or the file ends; false on a read error.
bool ReadAll(HANDLE h, uint8_t* buf, size_t size, size_t* got) {
  size_t done = 0;
  while (done < size) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(h, buf + done, chunk, &n, nullptr)) {
      *got = done;
      return false;
    }
    if (n == 0) break;
    done += n;
  }
  *got = done;
  return true;
}

// Writes the bytes to a fresh temporary file beside the path and flushes it to
// the disk. Returns the open handle and its name, or an invalid handle.
HANDLE WriteTemp(const std::wstring& path, const void* data, size_t size, std::wstring* tempName,
                 SECURITY_ATTRIBUTES* security = nullptr) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    wchar_t suffix[48];
    std::swprintf(suffix, 48, L".~%lu_%u", static_cast<unsigned long>(GetCurrentProcessId()),
                  g_tempCounter.fetch_add(1));
    *tempName = ExtendedLengthPath(path + suffix);
    Handle h(Open(*tempName, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, security));
    if (!h.Ok()) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return INVALID_HANDLE_VALUE;
    }
    if (!WriteAll(h.get(), static_cast<const uint8_t*>(data), size) || !FlushFileBuffers(h.get())) {
      h.Close();
      DeleteFileW(tempName->c_str());
      return INVALID_HANDLE_VALUE;
    }
    return h.Release();
  }
  return INVALID_HANDLE_VALUE;
}

// A virus scanner, a backup or sync client or the search indexer often opens a
// file just written (or the one it replaces) for a moment, without sharing its
// deletion: the move then fails with a sharing violation or access denied. Such a
// move is tried again for about a second and a half, with a growing pause, before
// the save counts as failed. The last error stays the move's.
bool MoveSoon(const std::wstring& from, const std::wstring& to, DWORD flags, bool waitForOthers = true) {
  constexpr DWORD kPausesMs[] = {5, 10, 20, 40, 80, 120, 160, 200, 250, 300, 300};
  for (size_t attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
    const DWORD err = GetLastError();
    const bool held = err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
    if (!waitForOthers || !held || attempt == std::size(kPausesMs)) {
      SetLastError(err);
      return false;
    }
    Sleep(kPausesMs[attempt]);
  }
}

bool ReplaceWith(const std::wstring& temp, const std::wstring& path, bool waitForOthers = true) {
  return MoveSoon(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, waitForOthers);
}

bool LockHeld(HANDLE h) {
  OVERLAPPED ov{};
  ov.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) != 0;
}

void UnlockHeld(HANDLE h) {
  OVERLAPPED ov{};
  ov.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(h, 0, 1, 0, &ov);
}

// Kernel handles fit in 32 bits (64-bit Windows keeps them so for 32-bit peers),
// so a held file's handle travels in the int the interface calls a descriptor.
int ToFd(HANDLE h) { return static_cast<int>(HandleToLong(h)); }
HANDLE FromFd(int fd) { return LongToHandle(fd); }

}  // namespace

// [SECTION] reading
int ReadFileBounded(const std::string& gbkPath, size_t maxSize, std::vector<uint8_t>* out) {
  out->clear();
  Handle h(Open(SystemFilePath(gbkPath), GENERIC_READ, OPEN_EXISTING));
  long long length = 0;
  if (!h.Ok() || !IsRegular(h.get(), &length)) return kIoOpenFailed;
  if (static_cast<unsigned long long>(length) > maxSize) return kIoTooLong;
  // Read one byte more than allowed so a file that grew since it was measured is caught.
  std::vector<uint8_t> buf(maxSize + 1);
  size_t done = 0;
  if (!ReadAll(h.get(), buf.data(), buf.size(), &done)) return kIoReadFailed;
  if (done > maxSize) return kIoTooLong;
  buf.resize(done);
  *out = std::move(buf);
  return kIoOk;
}

int ReadFileExact(const std::string& gbkPath, void* buf, size_t size) {
  Handle h(Open(SystemFilePath(gbkPath), GENERIC_READ, OPEN_EXISTING));
  long long length = 0;
  if (!h.Ok() || !IsRegular(h.get(), &length)) return kIoOpenFailed;
  if (static_cast<unsigned long long>(length) > size) return kIoTooLong;
  size_t done = 0;
  if (!ReadAll(h.get(), static_cast<uint8_t*>(buf), size, &done) || done != size) return kIoReadFailed;
  uint8_t spare;
  size_t more = 0;
  if (ReadAll(h.get(), &spare, 1, &more) && more != 0) return kIoTooLong;  // grew meanwhile
  return kIoOk;
}

int ReadFileUpTo(const std::string& gbkPath, void* buf, size_t size, long long* storedSize) {
  Handle h(Open(SystemFilePath(gbkPath), GENERIC_READ, OPEN_EXISTING));
  long long length = 0;
  if (!h.Ok() || !IsRegular(h.get(), &length)) return kIoOpenFailed;
  uint8_t* dest = static_cast<uint8_t*>(buf);
  size_t done = 0;
  if (!ReadAll(h.get(), dest, size, &done)) return kIoReadFailed;
  if (done < size) std::memset(dest + done, 0, size - done);
  if (storedSize) *storedSize = length;
  return kIoOk;
}

bool CanReadFile(const std::string& gbkPath) {
  Handle h(Open(SystemFilePath(gbkPath), GENERIC_READ, OPEN_EXISTING));
  return h.Ok() && IsRegular(h.get(), nullptr);
}

// [SECTION] temporary files
namespace {

// A process that cannot be opened because it is not there, or that has ended.
bool ProcessGone(long pid) {
  HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!p) return GetLastError() == ERROR_INVALID_PARAMETER;  // access denied: it runs
  const bool ended = WaitForSingleObject(p, 0) == WAIT_OBJECT_0;
  CloseHandle(p);
  return ended;
}

void RemoveDeadIn(const std::wstring& folder, bool recursive, const std::string& namePrefix, int depth, int* removed) {
  if (depth > 64) return;
  WIN32_FIND_DATAW fd{};
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  const long self = static_cast<long>(GetCurrentProcessId());
  do {
    const std::wstring wname = fd.cFileName;
    if (wname == L"." || wname == L"..") continue;
    const std::wstring full = folder + L"\\" + wname;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (recursive && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        RemoveDeadIn(full, recursive, namePrefix, depth + 1, removed);
      continue;
    }
    const std::string name = GbkFromWide(wname);
    long pid = 0;
    if (!IsTempFileName(name, &pid) || pid == self) continue;
    if (!namePrefix.empty() && name.compare(0, namePrefix.size(), namePrefix) != 0) continue;
    if (!ProcessGone(pid)) continue;
    if (DeleteFileW(full.c_str())) ++*removed;
  } while (FindNextFileW(find, &fd));
  FindClose(find);
}

}  // namespace

int RemoveDeadTempFiles(const std::string& gbkFolder, bool recursive, const std::string& namePrefix) {
  if (!FolderExists(gbkFolder)) return 0;
  int removed = 0;
  RemoveDeadIn(SystemFilePath(gbkFolder), recursive, namePrefix, 0, &removed);
  return removed;
}

// [SECTION] writing
int WriteFileAtomic(const std::string& gbkPath, const void* data, size_t size) {
  const std::wstring path = SystemFilePath(gbkPath);
  std::wstring temp;
  Handle h(WriteTemp(path, data, size, &temp));
  if (!h.Ok()) return kIoWriteFailed;
  h.Close();
  if (!ReplaceWith(temp, path)) {
    DeleteFileW(temp.c_str());
    return kIoWriteFailed;
  }
  return kIoOk;
}

int WriteFileAtomicLocked(const std::string& gbkPath, const void* data, size_t size, int* heldFd) {
  const std::wstring path = SystemFilePath(gbkPath);
  std::wstring temp;
  Handle h(WriteTemp(path, data, size, &temp));
  if (!h.Ok()) return kIoWriteFailed;
  // Nobody else can know the temporary name yet, so this lock is ours at once;
  // taking it before the rename means the new file is never visible unlocked.
  const bool holding = *heldFd != -1 && *heldFd != 0;
  bool replaced = LockHeld(h.get()) && ReplaceWith(temp, path, !holding);
  if (!replaced && holding) {
    const DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) {
      // Our own handle on the old file stands in the way. Closed, the old file is
      // unlocked until the rename, a moment in which another instance's probe may
      // find it free; the name itself then moves to the locked new file.
      CloseHeldFile(*heldFd);
      *heldFd = -1;
      replaced = ReplaceWith(temp, path);
      if (!replaced) {
        bool readOnly = false;
        int again = -1;
        if (OpenHeldFile(gbkPath, &again, &readOnly) == kHoldOk) *heldFd = again;
      }
    }
  }
  if (!replaced) {
    h.Close();
    DeleteFileW(temp.c_str());
    return kIoWriteFailed;
  }
  if (*heldFd != -1 && *heldFd != 0) CloseHeldFile(*heldFd);
  *heldFd = ToFd(h.Release());
  return kIoOk;
}

int WriteFileNew(const std::string& gbkPath, const void* data, size_t size) {
  const std::wstring path = SystemFilePath(gbkPath);
  std::wstring temp;
  Handle h(WriteTemp(path, data, size, &temp));
  if (!h.Ok()) return kIoWriteFailed;
  h.Close();
  // Without MOVEFILE_REPLACE_EXISTING the move refuses a taken name: the complete
  // file appears under the name in one step, or not at all.
  if (MoveSoon(temp, path, MOVEFILE_WRITE_THROUGH)) return kIoOk;
  const DWORD err = GetLastError();
  DeleteFileW(temp.c_str());
  return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS ? kIoExists : kIoWriteFailed;
}

// [SECTION] owner-only files
namespace {

// The signed-in user's SID as text ("S-1-5-21-..."); empty when the token says nothing.
std::wstring UserSidText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  std::vector<uint8_t> buf(256);
  DWORD need = 0;
  bool ok = GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &need) != 0;
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && need <= 4096) {
    buf.resize(need);
    ok = GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &need) != 0;
  }
  CloseHandle(token);
  LPWSTR text = nullptr;
  if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) return std::wstring();
  std::wstring out = text;
  LocalFree(text);
  return out;
}

// Whether an allowed entry of the file's access list lets anyone but its user (and
// the system and administrators, who can read every file anyway) read it.
bool ReadableByOthers(HANDLE h) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) !=
      ERROR_SUCCESS)
    return true;                  // unknown: said to be shared, so the warning is not lost
  bool others = dacl == nullptr;  // no list at all: everyone may
  const std::wstring user = UserSidText();
  for (DWORD i = 0; dacl && !others && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    constexpr ACCESS_MASK kRead = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    if (!(allowed->Mask & kRead)) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        IsWellKnownSid(sid, WinCreatorOwnerSid) || IsWellKnownSid(sid, WinCreatorOwnerRightsSid))
      continue;
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
      others = user.empty() || user != text;
      LocalFree(text);
    } else {
      others = true;
    }
  }
  LocalFree(sd);
  return others;
}

// An access list that lets only this user (and the system) in, protected from
// what the folder would hand down.
class OwnerOnly {
 public:
  OwnerOnly() {
    const std::wstring user = UserSidText();
    if (!user.empty() && ConvertStringSecurityDescriptorToSecurityDescriptorW(
                             (L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)").c_str(), SDDL_REVISION_1, &sd_, nullptr))
      attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, sd_, FALSE};
  }
  ~OwnerOnly() { LocalFree(sd_); }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  // Null when the list could not be made: then nothing is written.
  SECURITY_ATTRIBUTES* Get() { return sd_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

// The keys file may stand anywhere --folder names (another drive, a share), whose
// inherited access list can let other accounts read it: it is written with a list
// of its own, protected from inheritance, that lets only this user (and the system)
// in. The move keeps the temporary file's list.
int WritePrivateFileAtomic(const std::string& gbkPath, const void* data, size_t size) {
  OwnerOnly security;
  if (!security.Get()) return kIoWriteFailed;  // never written with a list that may let others in
  const std::wstring path = SystemFilePath(gbkPath);
  std::wstring temp;
  Handle h(WriteTemp(path, data, size, &temp, security.Get()));
  if (!h.Ok()) return kIoWriteFailed;
  h.Close();
  if (!ReplaceWith(temp, path)) {
    DeleteFileW(temp.c_str());
    return kIoWriteFailed;
  }
  return kIoOk;
}

int AppendToFile(const std::string& gbkPath, const void* data, size_t size) {
  // Append-only access: every write lands at the end, in one call.
  Handle h(Open(SystemFilePath(gbkPath), FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS));
  if (!h.Ok() || !IsRegular(h.get(), nullptr)) return kIoWriteFailed;
  const bool ok = WriteAll(h.get(), static_cast<const uint8_t*>(data), size) && FlushFileBuffers(h.get());
  return ok ? kIoOk : kIoWriteFailed;
}

// [SECTION] folders and existence
namespace {
DWORD Attributes(const std::string& gbkPath) {
  const std::wstring path = SystemFilePath(gbkPath);
  return path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
}
}  // namespace

bool FileExists(const std::string& gbkPath) {
  const DWORD a = Attributes(gbkPath);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& gbkPath) {
  const DWORD a = Attributes(gbkPath);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeFolder(const std::string& gbkPath) {
  const std::wstring path = SystemFilePath(gbkPath);
  if (!path.empty() && CreateDirectoryW(path.c_str(), nullptr)) return true;
  return FolderExists(gbkPath);
}

long long FileSize(const std::string& gbkPath) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const std::wstring path = SystemFilePath(gbkPath);
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

namespace {
// The names of the entries of a folder whose attributes pass `keep`, at most
// maxCount. A name GBK cannot spell is left out: the program could not open it.
template <typename Keep>
std::vector<std::string> ListFolder(const std::string& gbkFolder, size_t maxCount, Keep keep) {
  std::vector<std::string> names;
  std::wstring folder = SystemFilePath(gbkFolder);
  while (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
  if (folder.empty() || maxCount == 0) return names;
  WIN32_FIND_DATAW fd{};
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view wname = fd.cFileName;
    if (wname == L"." || wname == L".." || !keep(fd.dwFileAttributes)) continue;
    std::string name = GbkFromWide(wname);
    if (WidePath(name) != wname) continue;
    names.push_back(std::move(name));
  } while (names.size() < maxCount && FindNextFileW(find, &fd));
  FindClose(find);
  return names;
}
}  // namespace

std::vector<std::string> ListFolderFiles(const std::string& gbkFolder, size_t maxCount) {
  return ListFolder(gbkFolder, maxCount,
                    [](DWORD a) { return !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)); });
}

std::vector<std::string> ListFolderFolders(const std::string& gbkFolder, size_t maxCount) {
  return ListFolder(gbkFolder, maxCount, [](DWORD a) { return (a & FILE_ATTRIBUTE_DIRECTORY) != 0; });
}

bool RemoveFile(const std::string& gbkPath) {
  const std::wstring path = SystemFilePath(gbkPath);
  if (path.empty()) return false;
  if (DeleteFileW(path.c_str())) return true;
  const DWORD err = GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

bool RenameReplacing(const std::string& fromGbk, const std::string& toGbk) {
  const std::wstring from = SystemFilePath(fromGbk), to = SystemFilePath(toGbk);
  return !from.empty() && !to.empty() && ReplaceWith(from, to);
}

std::FILE* OpenAppendStream(const std::string& gbkPath) {
  const std::wstring path = SystemFilePath(gbkPath);
  return path.empty() ? nullptr : _wfopen(path.c_str(), L"a");
}

// [SECTION] settings files
SettingsFileRead SettingsFileKind(const std::string& gbkPath) {
  const DWORD a = Attributes(gbkPath);
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? SettingsFileRead::kMissing
                                                                      : SettingsFileRead::kReadFailed;
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return SettingsFileRead::kFolder;
  if (a & FILE_ATTRIBUTE_DEVICE) return SettingsFileRead::kNotRegular;
  return SettingsFileRead::kOk;
}

SettingsFileRead ReadSettingsFile(const std::string& gbkPath, size_t maxSize, std::vector<uint8_t>* out,
                                  uint32_t* mode) {
  out->clear();
  const SettingsFileRead kind = SettingsFileKind(gbkPath);
  if (kind != SettingsFileRead::kOk) return kind;
  Handle h(Open(SystemFilePath(gbkPath), GENERIC_READ, OPEN_EXISTING));
  if (!h.Ok())
    return GetLastError() == ERROR_FILE_NOT_FOUND ? SettingsFileRead::kMissing : SettingsFileRead::kReadFailed;
  long long length = 0;
  if (!IsRegular(h.get(), &length)) return SettingsFileRead::kNotRegular;
  if (static_cast<unsigned long long>(length) > maxSize) return SettingsFileRead::kTooLong;
  std::vector<uint8_t> bytes(maxSize + 1);
  size_t done = 0;
  if (!ReadAll(h.get(), bytes.data(), bytes.size(), &done)) return SettingsFileRead::kReadFailed;
  if (done > maxSize) return SettingsFileRead::kTooLong;  // grew while being read
  bytes.resize(done);
  // No permission bits here: what the access list allows is reported as them.
  if (mode) *mode = ReadableByOthers(h.get()) ? 0644 : 0600;
  *out = std::move(bytes);
  return SettingsFileRead::kOk;
}

bool SharedWithOthers(uint32_t mode) { return (mode & 077) != 0; }

// [SECTION] private files and renames
bool CreatePrivateFile(const std::string& gbkPath, const std::string& bytes) {
  OwnerOnly security;
  if (!security.Get()) return false;
  Handle h(Open(SystemFilePath(gbkPath), GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, security.Get()));
  if (!h.Ok()) return false;
  return WriteAll(h.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool AppendRecordLine(const std::string& gbkPath, const std::string& header, const std::string& line) {
  Handle h(Open(SystemFilePath(gbkPath), GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS));
  long long length = 0;
  if (!h.Ok() || !IsRegular(h.get(), &length)) return false;
  std::string record;
  record.reserve(header.size() + line.size() + 1);
  if (length == 0) {
    record.append(header);
  } else {
    char last = '\n';
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(length - 1);
    ov.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(length - 1) >> 32);
    DWORD n = 0;
    if (ReadFile(h.get(), &last, 1, &n, &ov) && n == 1 && last != '\n') record.push_back('\n');
  }
  record.append(line);
  // One write, at the end whatever was read: the record lands whole or not at all.
  return WriteAll(h.get(), reinterpret_cast<const uint8_t*>(record.data()), record.size());
}

bool OpensForUpdate(const std::string& gbkPath) {
  Handle h(Open(SystemFilePath(gbkPath), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
  return h.Ok() && IsRegular(h.get(), nullptr);
}

bool PathExists(const std::string& gbkPath) { return Attributes(gbkPath) != INVALID_FILE_ATTRIBUTES; }

bool RenameNoReplace(const std::string& fromGbk, const std::string& toGbk) {
  const std::wstring from = SystemFilePath(fromGbk), to = SystemFilePath(toGbk);
  return !from.empty() && !to.empty() && MoveSoon(from, to, MOVEFILE_WRITE_THROUGH);
}

// [SECTION] the held scene file
int OpenHeldFile(const std::string& gbkPath, int* fd, bool* readOnly) {
  const std::wstring path = SystemFilePath(gbkPath);
  *readOnly = false;
  Handle held(Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
  if (!held.Ok() && GetLastError() == ERROR_ACCESS_DENIED) {
    // Write-protected: open it to read; nothing is saved over it.
    held.Reset(Open(path, GENERIC_READ, OPEN_EXISTING));
    *readOnly = held.Ok();
  }
  if (!held.Ok() || !IsRegular(held.get(), nullptr)) {
    *readOnly = false;
    return kHoldOpenFailed;
  }
  constexpr int kAttempts = 50;
  constexpr auto kPause = std::chrono::milliseconds(10);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (LockHeld(held.get())) {
      *fd = ToFd(held.Release());
      return kHoldOk;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) break;
    std::this_thread::sleep_for(kPause);
  }
  *readOnly = false;
  return kHoldBusy;
}

size_t ReadHeldFile(int fd, void* buf, size_t size) {
  HANDLE h = FromFd(fd);
  uint8_t* dest = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(done);
    ov.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(done) >> 32);
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    if (!ReadFile(h, dest + done, chunk, &n, &ov) || n == 0) break;
    done += n;
  }
  return done;
}

void CloseHeldFile(int fd) {
  if (fd == -1 || fd == 0) return;
  HANDLE h = FromFd(fd);
  UnlockHeld(h);
  CloseHandle(h);
}

bool IsFileHeld(const std::string& gbkPath) {
  if (gbkPath.empty()) return false;
  const std::wstring path = SystemFilePath(gbkPath);
  for (int attempt = 0; attempt < 5; ++attempt) {
    Handle h(Open(path, GENERIC_READ, OPEN_EXISTING));
    if (!h.Ok()) return false;
    if (!LockHeld(h.get())) return GetLastError() == ERROR_LOCK_VIOLATION;
    // The lock was free on this file; a holder may have just replaced the name.
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    Handle again(Open(path, GENERIC_READ, OPEN_EXISTING));
    const bool same = again.Ok() && GetFileInformationByHandle(h.get(), &a) &&
                      GetFileInformationByHandle(again.get(), &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    UnlockHeld(h.get());
    if (same) return false;
  }
  return false;
}

}  // namespace kv
