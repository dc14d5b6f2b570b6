// Entry point: the real window, then start-up, the loop and shutdown.
#include <memory>

#include "app/first_frame_probe.h"
#include "app/startup.h"
#include "platform/platform.h"
#include "platform/sdl2/sdl_platform.h"
#include "ui/start/start_page.h"

int main(int argc, char** argv) {
  // The start page's first frame is prepared while the window system starts: the
  // fonts at once, the pictures once SDL (which may fork a helper) is up.
  kv::BeginStartPageFonts();
  std::unique_ptr<kv::Platform> sdl = kv::CreateSdlPlatform();
  if (!sdl) {
    kv::FinishStartPageWork();
    return -1;
  }
  kv::BeginStartPageArt();
  std::unique_ptr<kv::Platform> probe;
  kv::SetPlatform(kv::MaybeWrapWithFirstFrameProbe(sdl.get(), &probe));
  int code = kv::RunProgram(argc, argv);
  kv::FinishStartPageWork();  // when start-up ended before the page took their work
  kv::SetPlatform(nullptr);
  return code;
}
