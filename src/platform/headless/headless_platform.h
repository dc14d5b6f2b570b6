// The windowless backend: a first-class Platform for tests and scripted runs.
//
// Implemented features:
//  - Scripted input: mouse messages, key messages and GBK character strings, each
//    stamped with the frame in which it becomes visible (frame 0 = at once), so a
//    press and its release can land in different frames. Key state is set by hand.
//  - Clock: virtual (default) or real. On the virtual clock PaceFrame(fps) advances
//    time by 1000/fps ms and moves to the next frame; SleepMs(ms) on any other
//    thread blocks until virtual time has reached now + ms, so timer threads are
//    driven by the frames. SleepMs on the frame thread (the one that paces
//    frames; the constructing thread before that) advances the clock itself.
//  - Input method: commits, key strokes and compositions go through the real
//    window's text rules; caret rectangles are recorded (again after a window move,
//    as the real backend hands them on again).
//  - Window: no window, but OpenWindow/MoveWindow/Minimize/Activate/SetCaption are
//    recorded and their state kept; the foreground flag is set by the test.
//  - Present keeps a window-sized copy of the canvas, readable as pixels and
//    writable as PNG. PresentRects updates only the rectangles given and records
//    them, with the count of pixels every present has copied.
//  - Clipboard in memory; OpenInShell/LaunchProgram recorded, never run; file
//    dialogs answered from a queue of answers (none left = cancel), requests kept.
//
// All calls are safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/frame_pacer.h"
#include "platform/platform.h"
#include "platform/text_input.h"

namespace kv {

struct HeadlessOptions {
  bool virtualClock = true;
  WorkArea workArea{0, 0, 1920, 1040};
  // Local time at virtual (or real) time 0. The weekday is worked out from the date.
  LocalTime startTime{2024, 5, 20, 9, 30, 0, 1, 0};
  // Ticks() at time 0; set near 2^32 to test the wrap. Not 0 by default: a machine
  // that has just started still reports some uptime, and start-up seeds from it.
  uint32_t startTicks = 86'400'123;
};

// A window-sized copy of what was last presented.
struct PresentedImage {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // ARGB32, row after row, pitch = width
  uint32_t At(int x, int y) const {
    return (x >= 0 && y >= 0 && x < width && y < height) ? pixels[size_t(y) * width + x] : 0;
  }
};

struct WindowCall {
  enum Kind { kOpen, kClose, kMove, kMinimize, kActivate } kind;
  int width = 0, height = 0, x = 0, y = 0;
};

class HeadlessPlatform : public Platform {
 public:
  explicit HeadlessPlatform(const HeadlessOptions& options = HeadlessOptions());
  ~HeadlessPlatform() override;

  // --- Platform -----------------------------------------------------------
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
  void Present(const uint32_t* argb, int width, int height, int pitch) override;
  void PresentRects(const uint32_t* argb, int width, int height, int pitch, const DamageRect* rects,
                    int count) override;
  void PaceFrame(double fps) override;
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
  bool ClockFollowsRealTime() override { return !options_.virtualClock; }
  LocalTime Now() override;
  void SleepMs(uint32_t ms) override;

  // --- script: input ------------------------------------------------------
  // `frame` is the frame number (see Frame()) from which the message is visible;
  // messages become visible in frame order, and in push order within a frame.
  void PushMouse(const MouseMsg& msg, uint64_t frame = 0);
  void PushKey(const KeyMsg& msg, uint64_t frame = 0);
  // Shorthands. Flags default to the left button.
  void PushMousePress(int x, int y, uint64_t frame = 0, int flags = kMouseLeft);
  void PushMouseRelease(int x, int y, uint64_t frame = 0, int flags = kMouseLeft);
  void PushMouseMove(int x, int y, uint64_t frame = 0, int flags = 0);
  void PushWheel(int x, int y, int delta, uint64_t frame = 0);
  void PushKeyDown(int vk, uint64_t frame = 0);
  // Each byte of a GBK string as one character message (lead byte, then trail).
  void PushChars(const std::string& gbk, uint64_t frame = 0);
  void SetKeyDown(int vk, bool down);
  // The window system's side of typing, through the same rules as the real window
  // (text_input.h): committed UTF-8 text, with the modifiers held (kMouseCtrl ...);
  // a key stroke that reached the program (a letter with Ctrl is its control code)
  // followed by the one character the window system makes of it; a composition.
  void PushCommit(const std::string& utf8, uint64_t frame = 0, int flags = 0);
  void PushKeyStroke(char key, int flags, uint64_t frame = 0);
  void PushComposition(const std::string& utf8, int cursorChars, uint64_t frame = 0);
  // Every caret rectangle handed to the input method, in order; the current one.
  std::vector<TextInputRect> TextInputRects();
  TextInputRect CurrentTextInputRect();
  void SetPointerPosition(int x, int y);
  size_t PendingMouseMsgs();  // visible or not
  size_t PendingKeyMsgs();

  // --- script: window, desktop, dialogs -------------------------------------
  void SetForeground(bool foreground);
  void SetMinimized(bool minimized);
  void RequestClose();  // as if the user closed the window through the system
  void SetWorkArea(const WorkArea& area);
  void QueueDialogAnswer(const std::string& gbkPath);  // "" = the user cancels
  std::vector<FileDialogRequest> DialogRequests();
  std::vector<std::string> ShellOpens();
  std::vector<std::string> LaunchedPrograms();
  std::vector<WindowCall> WindowCalls();
  // From the n-th OpenWindow on (1 = the first), opening a window fails, as on a
  // display that went away; 0 (the default) never fails.
  void FailWindowOpensFrom(int n);
  bool WindowOpen();
  void WindowSize(int* width, int* height);
  std::string Caption();
  // Whatever the system clipboard holds, as GBK.
  void SetClipboardFromTest(const std::string& gbk);

  // --- presented canvas ----------------------------------------------------
  PresentedImage Presented();
  uint64_t PresentCount();
  // The rectangles of the last present (the whole window for Present), and the
  // pixels all presents have copied so far.
  std::vector<DamageRect> LastPresentRects();
  uint64_t PresentedPixels();
  // Writes the last presented image as PNG (alpha forced opaque). False on failure.
  bool WritePresentedPng(const std::string& path);

  // --- clock ------------------------------------------------------------------
  uint64_t Frame();      // frames paced so far
  uint64_t VirtualMs();  // time since start, ms (virtual or real)
  void AdvanceTime(uint64_t ms);
  // How many threads are blocked in SleepMs right now (lets a test wait until its
  // timer thread has gone to sleep before advancing the clock).
  int Sleepers();
  // Blocks until at least n threads sleep in SleepMs, or `realTimeoutMs` passes.
  bool WaitForSleepers(int n, uint32_t realTimeoutMs = 5000);

 private:
  struct Stamped {
    uint64_t frame;
    uint64_t seq;
    bool operator<(const Stamped& o) const { return frame != o.frame ? frame < o.frame : seq < o.seq; }
  };
  uint64_t NowMsLocked();
  void AdvanceLocked(uint64_t ms);
  void UpdatePointerLocked();

  const HeadlessOptions options_;
  std::mutex mu_;
  std::condition_variable timeCv_;
  std::condition_variable sleepersCv_;

  // clock
  uint64_t virtualMs_ = 0;
  double fraction_ = 0;  // sub-millisecond remainder of paced frames
  uint64_t frame_ = 0;
  int sleepers_ = 0;
  bool closing_ = false;
  FramePacer::Clock::time_point realStart_;
  FramePacer pacer_;
  std::thread::id frameThread_;  // the constructing thread until a frame is paced

  // input
  uint64_t seq_ = 0;
  std::map<Stamped, MouseMsg> mouse_;
  std::map<Stamped, KeyMsg> keys_;
  std::set<int> keysDown_;
  TextInputTranslator text_;
  TextInputRect inputRect_;
  std::vector<TextInputRect> inputRects_;
  int pointerX_ = 0, pointerY_ = 0;

  // window
  bool running_ = true;
  bool windowOpen_ = false;
  int width_ = 0, height_ = 0, x_ = 0, y_ = 0;
  bool minimized_ = false;
  bool foreground_ = true;
  std::string caption_;
  WorkArea workArea_;
  std::vector<WindowCall> windowCalls_;
  int failOpensFrom_ = 0;
  int openCalls_ = 0;

  // present
  PresentedImage presented_;
  uint64_t presentCount_ = 0;
  std::vector<DamageRect> lastRects_;
  uint64_t presentedPixels_ = 0;

  // clipboard, shell, dialogs
  std::string clipboard_;
  std::vector<std::string> shellOpens_, launches_;
  std::vector<std::string> dialogAnswers_;
  size_t nextDialogAnswer_ = 0;
  std::vector<FileDialogRequest> dialogRequests_;
};

// Civil-date arithmetic shared with tests: `t` moved by `ms` milliseconds, with the
// weekday recomputed from the date.
LocalTime AddMilliseconds(const LocalTime& t, int64_t ms);

}  // namespace kv
