/*
 * Decorates a Platform so that start-up time can be measured without the rest of the program
 * knowing. MaybeWrapWithFirstFrameProbe reads the environment and returns either the given
 * platform or a probe around it. The probe passes its calls on to the inner platform, and Present
 * also reports the elapsed time once. The inner platform is borrowed, so it must outlive the
 * probe, which the caller's holder owns.
 */
#include "app/first_frame_probe.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/clock.h"

namespace kv {
namespace {

class FirstFrameProbe : public Platform {
 public:
  FirstFrameProbe(Platform* inner, long long t0, bool exitAfter) : p_(inner), t0_(t0), exit_(exitAfter) {}

  // A virtual that has a default body in Platform needs a forward here too, or the call would run
  // that default on the probe and not reach p_.
  bool OpenWindow(int w, int h, int x, int y) override { return p_->OpenWindow(w, h, x, y); }
  void CloseWindow() override { p_->CloseWindow(); }
  bool IsRunning() override { return p_->IsRunning(); }
  void MoveWindow(int x, int y) override { p_->MoveWindow(x, y); }
  void WindowPosition(int* x, int* y) override { p_->WindowPosition(x, y); }
  void SetCaption(const std::string& gbk) override { p_->SetCaption(gbk); }
  void Minimize() override { p_->Minimize(); }
  bool IsMinimized() override { return p_->IsMinimized(); }
  bool IsForeground() override { return p_->IsForeground(); }
  void Activate() override { p_->Activate(); }
  WorkArea DesktopWorkArea() override { return p_->DesktopWorkArea(); }
  double DisplayScale() override { return p_->DisplayScale(); }
  void SetSessionEndSave(std::function<void()> save) override { p_->SetSessionEndSave(std::move(save)); }
  void Present(const uint32_t* argb, int w, int h, int pitch) override {
    p_->Present(argb, w, h, pitch);
    if (done_) return;
    done_ = true;
    // Read after the inner Present has returned, so the cost of that call is counted. With t0_ =
    // 5000000000 and now = 5120000000 the line shows 120000000.
    const long long now = MonotonicNs();
    std::printf("korvalin-first-frame-ns %lld\n", now - t0_);
    // _Exit does not flush stdio buffers, so without this the line could be lost when output goes
    // to a pipe.
    std::fflush(stdout);
    // Ends the process without running destructors or atexit handlers.
    if (exit_) std::_Exit(0);
  }
  // Forwards only: a partial present neither prints nor sets done_.
  void PresentRects(const uint32_t* argb, int w, int h, int pitch, const DamageRect* rects, int count) override {
    p_->PresentRects(argb, w, h, pitch, rects, count);
  }
  void PaceFrame(double fps) override { p_->PaceFrame(fps); }
  void PaceFrameUntilInput(double fps, int maxWaitMs) override { p_->PaceFrameUntilInput(fps, maxWaitMs); }
  bool HasMouseMsg() override { return p_->HasMouseMsg(); }
  bool NextMouseMsg(MouseMsg* out) override { return p_->NextMouseMsg(out); }
  bool HasKeyMsg() override { return p_->HasKeyMsg(); }
  bool NextKeyMsg(KeyMsg* out) override { return p_->NextKeyMsg(out); }
  void PointerPosition(int* x, int* y) override { p_->PointerPosition(x, y); }
  bool IsKeyDown(int vk) override { return p_->IsKeyDown(vk); }
  void SetTextInputRect(const TextInputRect& r) override { p_->SetTextInputRect(r); }
  bool SetClipboardText(const std::string& gbk) override { return p_->SetClipboardText(gbk); }
  std::string ClipboardText() override { return p_->ClipboardText(); }
  bool OpenInShell(const std::string& s) override { return p_->OpenInShell(s); }
  bool LaunchProgram(const std::string& s) override { return p_->LaunchProgram(s); }
  std::string FileDialog(const FileDialogRequest& r) override { return p_->FileDialog(r); }
  uint32_t Ticks() override { return p_->Ticks(); }
  LocalTime Now() override { return p_->Now(); }
  void SleepMs(uint32_t ms) override { p_->SleepMs(ms); }
  bool ClockFollowsRealTime() override { return p_->ClockFollowsRealTime(); }
  FrameDamage& WindowDamage() override { return p_->WindowDamage(); }

 private:
  Platform* p_;
  long long t0_;
  bool exit_;
  bool done_ = false;
};

}  // namespace

Platform* MaybeWrapWithFirstFrameProbe(Platform* inner, std::unique_ptr<Platform>* holder) {
  const char* t0 = std::getenv("KORVALIN_T0_NS");
  // Unset or empty means no probe, and holder is left untouched.
  if (!t0 || !*t0) return inner;
  // Only the first character is compared, so "1" and "10" both ask for the exit, while unset or
  // "0" does not.
  const char* ex = std::getenv("KORVALIN_EXIT_AFTER_FIRST_FRAME");
  *holder = std::make_unique<FirstFrameProbe>(inner, std::atoll(t0), ex && ex[0] == '1');
  // The pointer is valid only as long as holder keeps the probe.
  return holder->get();
}

}  // namespace kv
