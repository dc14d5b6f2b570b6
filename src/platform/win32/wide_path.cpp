#include <windows.h>

#include <string>
#include <string_view>

#include "platform/win32/wide_path.h"

namespace kv {
namespace {

std::wstring ToWide(UINT codePage, std::string_view text) {
  if (text.empty() || text.size() > 0x7FFFFFFF) return std::wstring();
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string FromWide(UINT codePage, std::wstring_view wide) {
  if (wide.empty() || wide.size() > 0x7FFFFFFF) return std::string();
  const int n =
      WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring WidePath(std::string_view gbkPath) { return ToWide(936, gbkPath); }

namespace {
// Folders are made with room for an 8.3 name under them: 248, not 260.
constexpr size_t kShortPathLimit = 248;

bool StartsWith(std::wstring_view s, std::wstring_view prefix) { return s.substr(0, prefix.size()) == prefix; }
}  // namespace

std::wstring ExtendedLengthPath(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  if (path.size() < kShortPathLimit || StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) return path;
  // The prefix turns off the system's own clean-up of the name ("." and "..",
  // doubled separators, a relative start): done here first.
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0 || n > 32768) return path;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return path;
  full.resize(got);
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return path;
}

std::wstring SystemFilePath(std::string_view gbkPath) { return ExtendedLengthPath(WidePath(gbkPath)); }

std::wstring ProgramPathFromFinal(std::wstring_view finalPath) {
  std::wstring out;
  if (StartsWith(finalPath, L"\\\\?\\UNC\\"))
    out = L"\\\\" + std::wstring(finalPath.substr(8));  // the network name keeps its two leading separators
  else if (StartsWith(finalPath, L"\\\\?\\") && finalPath.size() >= 6 && finalPath[5] == L':')
    out = std::wstring(finalPath.substr(4));  // a drive letter
  else
    out = std::wstring(finalPath);  // a volume name or a path without the prefix: as it is
  for (wchar_t& c : out)
    if (c == L'\\') c = L'/';
  return out;
}
std::string GbkFromWide(std::wstring_view wide) { return FromWide(936, wide); }
std::wstring WideFromUtf8(std::string_view utf8) { return ToWide(CP_UTF8, utf8); }
std::string Utf8FromWide(std::wstring_view wide) { return FromWide(CP_UTF8, wide); }

}  // namespace kv
