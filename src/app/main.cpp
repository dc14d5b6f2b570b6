// Entry point: the real window, then start-up, the loop and shutdown.
#include <memory>

#include "app/first_frame_probe.h"
#include "app/startup.h"
#include "platform/platform.h"
#include "platform/sdl2/sdl_platform.h"

int main(int argc, char** argv) {
  std::unique_ptr<kv::Platform> sdl = kv::CreateSdlPlatform();
  if (!sdl) return -1;
  std::unique_ptr<kv::Platform> probe;
  kv::SetPlatform(kv::MaybeWrapWithFirstFrameProbe(sdl.get(), &probe));
  int code = kv::RunProgram(argc, argv);
  kv::SetPlatform(nullptr);
  return code;
}
