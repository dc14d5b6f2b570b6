#include "platform/program_start.h"

namespace kv {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc && argv; ++i)
    if (argv[i]) args.emplace_back(argv[i]);
  return args;
}

void ConnectConsoleOutput() {}

}  // namespace kv
