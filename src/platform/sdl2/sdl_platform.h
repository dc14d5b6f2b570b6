// The real-window backend on SDL2. Callers see only the Platform interface and the
// factory; SDL itself stays inside sdl_platform.cpp.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace kv {

// How Present reaches the screen. The window surface (the window system's own
// framebuffer, shared memory on X11) is the default: at 1800 x 950 it measured many
// times faster than a streaming texture through SDL's renderer (bench/platform).
// KORVALIN_PRESENT=texture picks the texture path, e.g. for a host whose
// framebuffer path is slow.
enum class PresentPath { kWindowSurface, kStreamingTexture };

struct SdlOptions {
  PresentPath present = PresentPath::kWindowSurface;
};

class SdlPlatform;

// Starts SDL's video; null when there is no display to open a window on.
std::unique_ptr<Platform> CreateSdlPlatform();
std::unique_ptr<SdlPlatform> CreateSdlPlatform(const SdlOptions& options);

// Whether SDL's video driver `current` puts a window on a screen somebody sees. The
// drivers that draw nowhere ("offscreen", "dummy", "evdev") count only when
// `requested` (SDL_VIDEODRIVER, may be null) names them.
bool IsVisibleVideoDriver(const char* current, const char* requested);

// The desktop's scale: KORVALIN_SCALE when set, else GDK_SCALE, else the X
// resources' Xft.dpi (1 when none says).
double DesktopScale();

class SdlPlatform : public Platform {
 public:
  ~SdlPlatform() override;

  bool OpenWindow(int width, int height, int x, int y) override;
  void CloseWindow() override;
  bool IsRunning() override;
  void MoveWindow(int x, int y) override;
  void WindowPosition(int* x, int* y) override;
  void SetCaption(const std::string& gbk) override;
  void Minimize() override;
  bool IsMinimized() override;
  bool IsForeground() override;
  void Activate() override;
  WorkArea DesktopWorkArea() override;
  double DisplayScale() override;
  void Present(const uint32_t* argb, int width, int height, int pitch) override;
  void PresentRects(const uint32_t* argb, int width, int height, int pitch, const DamageRect* rects,
                    int count) override;
  void PaceFrame(double fps) override;
  void PaceFrameUntilInput(double fps, int maxWaitMs) override;
  void WakeFrame() override;
  bool CanWakeFrame() const override { return true; }
  bool HasMouseMsg() override;
  bool NextMouseMsg(MouseMsg* out) override;
  bool HasKeyMsg() override;
  bool NextKeyMsg(KeyMsg* out) override;
  void PointerPosition(int* x, int* y) override;
  bool IsKeyDown(int vk) override;
  void SetTextInputRect(const TextInputRect& rect) override;
  bool SetClipboardText(const std::string& gbk) override;
  std::string ClipboardText() override;
  bool OpenInShell(const std::string& gbkPathOrUrl) override;
  bool LaunchProgram(const std::string& gbkPath) override;
  std::string FileDialog(const FileDialogRequest& request) override;
  uint32_t Ticks() override;
  LocalTime Now() override;
  void SleepMs(uint32_t ms) override;

  // Gathers pending window-system events into the queues without pacing.
  void PumpEvents();
  PresentPath present_path() const;
  // "surface", or the texture path's renderer ("opengl", "software", ...).
  std::string RendererName() const;

  // Test entry points: post events through SDL's own queue, as the window system
  // would, to be gathered by the next PumpEvents/PaceFrame.
  bool PostTextInputForTest(const std::string& utf8);
  bool PostQuitForTest();

 private:
  struct Impl;
  explicit SdlPlatform(std::unique_ptr<Impl> impl);
  friend std::unique_ptr<SdlPlatform> CreateSdlPlatform(const SdlOptions& options);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv
