/*
 * Hands argv through and prints text with stdio, adding no line end of its own.
 */
#include "platform/program_start.h"

#include <cstdio>

namespace kv {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  // Index 0, the program's own name, is skipped.
  for (int i = 1; i < argc && argv; ++i)
    if (argv[i]) args.emplace_back(argv[i]);
  return args;
}

void ConnectConsoleOutput() {}

void PrintForUser(bool toStandardError, const std::string& utf8) {
  std::FILE* f = toStandardError ? stderr : stdout;
  std::fputs(utf8.c_str(), f);
  std::fflush(f);
}

void ShowStartupError(const std::string& utf8) { PrintForUser(true, utf8); }

}  // namespace kv
