// The command line and the console of a windowed program on Windows.

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/program_start.h"
#include "platform/win32/wide_path.h"

namespace kv {

// argv of a mingw main() is in the ANSI code page, where a folder named in another
// script comes out as question marks; the UTF-16 command line keeps it.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    return args;
  }
  for (int i = 1; i < argc && argv; ++i)
    if (argv[i]) args.emplace_back(argv[i]);
  return args;
}

namespace {

bool Connected(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

// Only the answers that need it (--help, --version, a refused start) join the
// console: a window joined to one would end, unsaved, when that console is closed.
void ConnectConsoleOutput() {
  // Redirected to a file or a pipe, or started under a console already: leave it.
  const bool out = Connected(STD_OUTPUT_HANDLE), err = Connected(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from the desktop
  FILE* f = nullptr;
  if (!out) (void)freopen_s(&f, "CONOUT$", "w", stdout);
  if (!err) (void)freopen_s(&f, "CONOUT$", "w", stderr);
}

namespace {

// Writes to the console as UTF-16 when the stream is one; false when it is not
// (a file or a pipe, which take the bytes) or there is none.
bool WriteToConsole(DWORD which, const std::string& utf8) {
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  if (!h || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  const std::wstring wide = WideFromUtf8(utf8);
  DWORD written = 0;
  return wide.empty() || WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace

void PrintForUser(bool toStandardError, const std::string& utf8) {
  std::FILE* f = toStandardError ? stderr : stdout;
  std::fflush(f);
  if (WriteToConsole(toStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, utf8)) return;
  std::fputs(utf8.c_str(), f);
  std::fflush(f);
}

void ShowStartupError(const std::string& utf8) {
  ConnectConsoleOutput();
  PrintForUser(true, utf8);
  // A start from a console or with its error output kept somewhere has been told.
  if (Connected(STD_ERROR_HANDLE) || GetConsoleWindow()) return;
  const std::wstring text = WideFromUtf8(utf8);
  MessageBoxW(nullptr, text.c_str(), L"Korvalin", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace kv
