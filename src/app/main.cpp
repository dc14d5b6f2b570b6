// Entry point: the real window, then start-up, the loop and shutdown.
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/first_frame_probe.h"
#include "app/startup.h"
#include "platform/large_block.h"
#include "platform/platform.h"
#include "platform/program_start.h"
#include "platform/secret_store.h"
#include "platform/sleep_inhibitor.h"
#include "ui/start/start_page.h"

int main(int argc, char** argv) {
  kv::TuneAllocator();
  // The arguments as host text (UTF-8), behind the program's name as argv[0].
  std::vector<std::string> args = kv::ProgramArguments(argc, argv);
  args.insert(args.begin(), argc > 0 && argv[0] ? argv[0] : "korvalin");
  std::vector<char*> argvHost;
  argvHost.reserve(args.size() + 1);
  for (std::string& a : args) argvHost.push_back(a.data());
  argvHost.push_back(nullptr);
  const int argcHost = static_cast<int>(args.size());
  // --help, --version and a bad option or folder are answered before any window,
  // where the user who typed them sees the answer (the console is joined for them
  // only: a window joined to a console would end, unsaved, with it).
  std::string folder;
  if (int code = kv::AnswerCommandLine(argcHost, argvHost.data(), &folder); code >= 0) return code;
  // No other thread may run while the window system starts: SDL's start-up may fork
  // a helper (the session bus's autolaunch), and a child forked while another thread
  // holds a lock (an allocator's, say) can hang on it, and the parent with it. The
  // start page's first frame is prepared on workers once the window system is up.
  std::unique_ptr<kv::Platform> window = kv::CreateWindowPlatform();
  if (!window) {
    kv::ShowStartupError("korvalin: there is no display to open the window on\n");
    return -1;
  }
  std::unique_ptr<kv::Platform> probe;
  kv::SetPlatform(kv::MaybeWrapWithFirstFrameProbe(window.get(), &probe));
  // The machine stays awake while batch writing runs (nothing is asked before then).
  kv::SetSleepInhibitor(kv::MakeSystemSleepInhibitor());
  // The API keys may live in the desktop keyring (asked only off the frame thread).
  kv::SetSecretStore(kv::MakeSystemSecretStore());
  // The start page's workers begin here, so the shell's states are made here: they
  // outlive the workers and RunProgram, which shows the page.
  int code = 0;
  {
    auto states = std::make_unique<kv::ShellStates>();
    kv::BeginStartPageFonts();
    kv::BeginStartPageArt();
    code = kv::RunProgram(argcHost, argvHost.data(), &folder);
    kv::FinishStartPageWork();  // when start-up ended before the page took their work
  }
  kv::SetSleepInhibitor(nullptr);  // a hold still taken goes now
  kv::SetPlatform(nullptr);
  return code;
}
