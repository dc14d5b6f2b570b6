// Appending and folder listing on Windows, beside files.cpp: appends go to the end
// of the file in one write with the file opened for appending only, listings skip
// folders and what is not a plain file.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/win32/wide_path.h"

namespace kv {
namespace {

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenForAppend(const std::string& gbkPath) {
  return CreateFileW(WidePath(gbkPath).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES, kShare,
                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsPlainFile(HANDLE h, long long* size) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  *size = (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

bool WriteWhole(HANDLE h, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    DWORD done = 0;
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!WriteFile(h, p, chunk, &done, nullptr) || done == 0) return false;
    p += done;
    size -= done;
  }
  return true;
}

}  // namespace

int WritePrivateFileAtomic(const std::string& gbkPath, const void* data, size_t size) {
  // A new file takes the access list of its folder: the per-user folders are the
  // user's own, so the file is private from its first byte as it is.
  return WriteFileAtomic(gbkPath, data, size);
}

int AppendToFile(const std::string& gbkPath, const void* data, size_t size) {
  HANDLE h = OpenForAppend(gbkPath);
  if (h == INVALID_HANDLE_VALUE) return kIoWriteFailed;
  long long length = 0;
  const bool ok = IsPlainFile(h, &length) && WriteWhole(h, data, size) && FlushFileBuffers(h);
  CloseHandle(h);
  return ok ? kIoOk : kIoWriteFailed;
}

bool AppendRecordLine(const std::string& gbkPath, const std::string& header, const std::string& line) {
  HANDLE h = OpenForAppend(gbkPath);
  if (h == INVALID_HANDLE_VALUE) return false;
  long long length = 0;
  if (!IsPlainFile(h, &length)) {
    CloseHandle(h);
    return false;
  }
  std::string record;
  if (length == 0) {
    record = header;
  } else {
    // A last line cut short by a crash keeps a line of its own.
    char last = '\n';
    DWORD got = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((length - 1) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>((length - 1) >> 32);
    if (ReadFile(h, &last, 1, &got, &at) && got == 1 && last != '\n') record.push_back('\n');
  }
  record += line;
  const bool ok = WriteWhole(h, record.data(), record.size());
  CloseHandle(h);
  return ok;
}

std::vector<std::string> ListFolderFiles(const std::string& gbkFolder, size_t maxCount) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileExW((WidePath(gbkFolder) + L"\\*").c_str(), FindExInfoBasic, &found,
                              FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (names.size() >= maxCount) break;
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    names.push_back(GbkFromWide(found.cFileName));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

}  // namespace kv
