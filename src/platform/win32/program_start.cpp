// The command line and the console of a windowed program on Windows.

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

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

void ConnectConsoleOutput() {
  // Redirected to a file or a pipe, or started under a console already: leave it.
  const bool out = Connected(STD_OUTPUT_HANDLE), err = Connected(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from the desktop
  FILE* f = nullptr;
  if (!out) (void)freopen_s(&f, "CONOUT$", "w", stdout);
  if (!err) (void)freopen_s(&f, "CONOUT$", "w", stderr);
}

}  // namespace kv
