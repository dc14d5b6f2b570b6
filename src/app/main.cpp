// Entry point: the real window, then start-up, the loop and shutdown.
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/first_frame_probe.h"
#include "app/startup.h"
#include "platform/large_block.h"
#include "platform/platform.h"
#include "platform/sdl2/sdl_platform.h"
#include "platform/secret_store.h"
#include "platform/sleep_inhibitor.h"
#include "ui/start/start_page.h"

int main(int argc, char** argv) {
  kv::TuneAllocator();
  // --help, --version and a bad option or folder are answered before any window.
  std::string folder;
  if (int code = kv::AnswerCommandLine(argc, argv, &folder); code >= 0) return code;
  // No other thread may run while SDL starts: its start-up may fork a helper (the
  // session bus's autolaunch), and a child forked while another thread holds a lock
  // (an allocator's, say) can hang on it, and the parent with it. The start page's
  // first frame is prepared on workers once SDL is up.
  std::unique_ptr<kv::Platform> sdl = kv::CreateSdlPlatform();
  if (!sdl) return -1;
  // The machine stays awake while batch writing runs (nothing is asked before then).
  kv::SetSleepInhibitor(kv::MakeSystemSleepInhibitor());
  // The API keys may live in the desktop keyring (asked only off the frame thread).
  kv::SetSecretStore(kv::MakeSystemSecretStore());
  kv::BeginStartPageFonts();
  kv::BeginStartPageArt();
  std::unique_ptr<kv::Platform> probe;
  kv::SetPlatform(kv::MaybeWrapWithFirstFrameProbe(sdl.get(), &probe));
  int code = kv::RunProgram(argc, argv, &folder);
  kv::FinishStartPageWork();  // when start-up ended before the page took their work
  kv::SetPlatform(nullptr);
  kv::SetSleepInhibitor(nullptr);  // a hold still taken goes now
  return code;
}
