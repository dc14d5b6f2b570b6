// Executable, current, home and data folders through the Win32 calls. Paths are
// handed out as UTF-8 with forward slashes, as the rest of the program joins them.

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <shlobj.h>

#include <vector>

#include "platform/user_dirs.h"
#include "platform/win32/wide_path.h"

namespace kv {
namespace {

std::string Forward(std::wstring_view wide) {
  std::string s = Utf8FromWide(wide);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::wstring Wide(const std::string& utf8) { return ExtendedLengthPath(WideFromUtf8(utf8)); }

std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path)) && path) out = Forward(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

std::string ExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return Forward(std::wstring_view(buf.data(), n));
    if (buf.size() >= (1u << 15)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

// An installed Windows program keeps everything beside its executable.
std::string InstallPrefixOf(const std::string& executablePath) {
  const size_t slash = executablePath.rfind('/');
  return slash == std::string::npos ? std::string() : executablePath.substr(0, slash);
}

std::string CurrentFolder() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0 || n > (1u << 15)) return std::string();
  std::vector<wchar_t> buf(n);
  DWORD got = GetCurrentDirectoryW(n, buf.data());
  if (got == 0 || got >= n) return std::string();
  return Forward(std::wstring_view(buf.data(), got));
}

std::string HomeFolder() { return KnownFolder(FOLDERID_Profile); }

// The local application data folder stands where Linux has its data home. Not the
// roaming one: a day of writing leaves hundreds of articles, which a roaming
// profile would copy to the server at every sign-out and back at every sign-in,
// and the scene lock and the day's folders belong to this machine. The API keys
// are in the Credential Manager, not in these files.
std::string XdgDataHome() { return KnownFolder(FOLDERID_LocalAppData); }

SystemFolderHabits FolderHabitsOfSystem() { return {false, "Korvalin"}; }

bool IsWritableFolder(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring w = Wide(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // Ask by trying: a file created and deleted at once.
  std::wstring probe = w + L"\\.korvalin-write-probe-" + std::to_wstring(GetCurrentProcessId());
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool IsNonFolder(const std::string& path) {
  if (path.empty()) return false;
  const DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeFolderTree(const std::string& path, unsigned) {
  if (path.empty()) return false;
  const std::wstring w = Wide(path);
  if (w.compare(0, 4, L"\\\\?\\") != 0) {
    // SHCreateDirectoryExW makes every missing step; an existing folder is fine.
    const int rc = SHCreateDirectoryExW(nullptr, w.c_str(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) return false;
  } else {
    // A long path, which the shell's call refuses: each step in turn (the steps of
    // the root fail, as they exist or cannot be made).
    for (size_t at = w.find(L'\\', 4); at != std::wstring::npos; at = w.find(L'\\', at + 1))
      (void)CreateDirectoryW(w.substr(0, at).c_str(), nullptr);
    (void)CreateDirectoryW(w.c_str(), nullptr);
  }
  const DWORD a = GetFileAttributesW(w.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string CanonicalPath(const std::string& path) {
  if (path.empty()) return std::string();
  HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::vector<wchar_t> buf(MAX_PATH);
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  if (n >= buf.size() && n < (1u << 15)) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return std::string();
  // "\\\\?\\C:\\..." as "C:/...", "\\\\?\\UNC\\server\\share\\..." as "//server/share/...":
  // a network folder stays absolute.
  return Utf8FromWide(ProgramPathFromFinal(std::wstring_view(buf.data(), n)));
}

bool IsSameOrInside(const std::string& path, const std::string& folder) {
  // Windows names are case-blind.
  if (folder.empty() || path.size() < folder.size() ||
      CompareStringOrdinal(Wide(path.substr(0, folder.size())).c_str(), -1, Wide(folder).c_str(), -1, TRUE) !=
          CSTR_EQUAL)
    return false;
  if (folder.back() == '/') return true;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace kv
