// What main() asks of the system before the program starts: the command line as the
// program reads it, a console for the answers to --help and --version, and the real
// window of this system (SDL on Linux, Win32 on Windows).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kv {

// The program's arguments (without its own name) as host text, UTF-8: on Linux
// argv as it came; on Windows the UTF-16 command line, so names that the ANSI code
// page cannot spell arrive whole.
[[nodiscard]] std::vector<std::string> ProgramArguments(int argc, char** argv);

// A windowed program started from a console has no standard output of its own on
// Windows: this joins the console it was started from, so answers printed there are
// seen. Nothing to do where standard output is already connected (and on Linux).
void ConnectConsoleOutput();

// Text for the user on standard output or error (UTF-8). On a Windows console it is
// written as UTF-16, so a console in code page 936 shows it as it is.
void PrintForUser(bool toStandardError, const std::string& utf8);

// An error that ends the program before or at start-up (UTF-8, one or more lines):
// written to standard error, and on Windows also shown in a message box when that
// went to no console or file a user could read (a start from Explorer or the Start
// menu).
void ShowStartupError(const std::string& utf8);

// The real window of this system; null when there is no display to open it on.
[[nodiscard]] std::unique_ptr<Platform> CreateWindowPlatform();

}  // namespace kv
