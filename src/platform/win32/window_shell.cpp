// The Win32 window's services beside the window itself: the clipboard (UTF-16 on the
// system, GBK in the program), the common open and save dialogs, and the shell for
// folders, web pages and the updater. Nothing here goes through a command line: a
// path or a web address reaches the system as the one thing it names.

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "platform/encoding.h"
#include "platform/log.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/win32_platform.h"

namespace kv {

// [SECTION] helpers
std::wstring DialogFilterList(const std::vector<FileFilter>& filters) {
  std::wstring list;
  for (const FileFilter& f : filters) {
    if (f.pattern.empty()) continue;
    const std::wstring pattern = WidePath(f.pattern);
    const std::wstring label = f.label.empty() ? pattern : WidePath(f.label);
    if (pattern.find(L'\0') != std::wstring::npos || label.find(L'\0') != std::wstring::npos) continue;
    list += label;
    list.push_back(L'\0');
    list += pattern;
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  return list;
}

std::wstring SystemSeparators(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

std::wstring ProgramSeparators(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'\\') c = L'/';
  return path;
}

int CodePointsBefore(std::wstring_view text, int units) {
  const size_t end = std::min(text.size(), size_t(std::max(0, units)));
  int count = 0;
  for (size_t i = 0; i < end; ++i) {
    const wchar_t c = text[i];
    if (c >= 0xDC00 && c <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF) continue;
    ++count;
  }
  return count;
}

namespace {

// GBK text up to its first zero byte, as UTF-16.
std::wstring WideText(const std::string& gbk) { return WidePath(std::string_view(gbk.c_str())); }

// A system answer as the program's GBK; false when GBK cannot spell all of it (the
// program could not open such a path anyway).
bool ExactGbk(const std::wstring& wide, std::string* gbk) { return Utf8ToGbkExact(Utf8FromWide(wide), gbk); }

// [SECTION] clipboard
// Another program may hold the clipboard for a moment.
bool OpenClipboardSoon(HWND owner) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(owner)) return true;
    Sleep(5);
  }
  return false;
}

}  // namespace

bool Win32SetClipboardText(const std::string& gbk, void* owner) {
  const std::wstring wide = WideText(gbk);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (!block) return false;
  if (void* p = GlobalLock(block)) {
    std::memcpy(p, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
  } else {
    GlobalFree(block);
    return false;
  }
  if (!OpenClipboardSoon(static_cast<HWND>(owner))) {
    GlobalFree(block);
    return false;
  }
  EmptyClipboard();
  const bool ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
  CloseClipboard();
  if (!ok) GlobalFree(block);  // the clipboard owns it only when it took it
  return ok;
}

std::string Win32ClipboardText(void* owner) {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboardSoon(static_cast<HWND>(owner))) return std::string();
  std::string gbk;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(block))) {
      // Up to the first zero, never past the block another program handed over.
      const size_t units = GlobalSize(block) / sizeof(wchar_t);
      size_t n = 0;
      while (n < units && p[n]) ++n;
      gbk = GbkFromWide(std::wstring_view(p, n));
      GlobalUnlock(block);
    }
  }
  CloseClipboard();
  return gbk;
}

// [SECTION] dialogs
std::string Win32FileDialog(const FileDialogRequest& request, void* owner) {
  std::wstring answer;
  if (const wchar_t* scripted = _wgetenv(L"KORVALIN_DIALOG_ANSWER")) {
    answer = scripted;  // the tests' stand-in for a user, as on Linux
  } else {
    const std::wstring filters = DialogFilterList(request.filters);
    const std::wstring title = WideText(request.title);
    const std::wstring dir = SystemSeparators(WideText(request.initialDir));
    std::wstring file(32768, L'\0');  // the longest path the system takes
    const std::wstring name = SystemSeparators(WideText(request.defaultName));
    std::memcpy(file.data(), name.c_str(), std::min(name.size(), file.size() - 1) * sizeof(wchar_t));
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = static_cast<HWND>(owner);
    ofn.lpstrFilter = filters.size() > 1 ? filters.c_str() : nullptr;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = dir.empty() ? nullptr : dir.c_str();
    ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
    // The program's current folder stays where it was: its files are found by
    // their full paths, but a folder held open could not be removed by the user.
    ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST |
                (request.save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    const BOOL chosen = request.save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (!chosen) {
      if (DWORD error = CommDlgExtendedError()) KV_LOG_WARN("the file dialog failed (error %lu)", error);
      return std::string();
    }
    answer.assign(file.c_str());
  }
  std::string gbk;
  if (!ExactGbk(ProgramSeparators(answer), &gbk)) {
    KV_LOG_WARN("the chosen path cannot be written in GBK; ignored");
    return std::string();
  }
  return gbk;
}

// [SECTION] shell
namespace {

bool IsWebAddress(std::string_view s) {
  auto starts = [&](std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

bool Execute(const std::wstring& target, const wchar_t* directory) {
  // The shell's handlers may be COM objects: the calling thread joins a single-
  // threaded apartment for the call (left again only if it joined here).
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.lpDirectory = directory;
  info.nShow = SW_SHOWNORMAL;
  const bool ok = ShellExecuteExW(&info) != FALSE;
  if (SUCCEEDED(com)) CoUninitialize();
  return ok;
}

}  // namespace

// A web page in the browser, or a folder in Explorer. Anything else is refused: the
// handler of a file would run it (a program, a script), and the targets come from
// settings a user may have been handed.
bool Win32OpenInShell(const std::string& gbkPathOrUrl) {
  const std::string target(gbkPathOrUrl.c_str());
  if (target.empty()) return false;
  if (IsWebAddress(target)) return Execute(WideText(target), nullptr);
  const std::wstring folder = SystemSeparators(WidePath(target));
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    KV_LOG_WARN("not opened: neither a web address nor a folder");
    return false;
  }
  return Execute(folder, nullptr);
}

// The updater: an existing program file, started with no arguments in its own folder.
bool Win32LaunchProgram(const std::string& gbkPath) {
  const std::wstring path = SystemSeparators(WideText(gbkPath));
  if (path.size() < 5) return false;
  std::wstring tail = path.substr(path.size() - 4);
  for (wchar_t& c : tail) c = static_cast<wchar_t>(std::towlower(c));
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (tail != L".exe" || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  const size_t slash = path.find_last_of(L'\\');
  const std::wstring dir = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
  return Execute(path, dir.empty() ? nullptr : dir.c_str());
}

}  // namespace kv
