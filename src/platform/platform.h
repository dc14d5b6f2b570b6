// The one small interface the rest of the program sees of the machine it runs on:
// the window and its pacing, the mouse and keyboard queues, presenting the canvas,
// clipboard, shell, file dialogs, the desktop work area, ticks and local time.
//
// Two backends implement it: sdl2/ (a real borderless window) and headless/ (no
// window; events come from a script, the clock can be virtual). Core code holds a
// Platform& and never includes SDL or OS headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/frame_damage.h"

namespace kv {

// Mouse message kinds and flags, as every receiver in the program tests them.
enum : int {
  kMousePress = 0x10,
  kMouseRelease = 0x20,
  kMouseMove = 0x40,
  kMouseWheel = 0x80,
};
enum : int {
  kMouseLeft = 0x1,  // in MouseMsg::flags: the left button is the one pressed/released, or held
  kMouseRight = 0x2,
  kMouseShift = 0x100,
  kMouseCtrl = 0x200,
};

struct MouseMsg {
  int x = 0, y = 0;  // window coordinates
  int kind = 0;      // kMousePress, kMouseRelease, kMouseMove, kMouseWheel
  int flags = 0;     // button bits and modifier bits above
  int wheel = 0;     // wheel delta, 120 per notch, positive away from the user
};

// Key message kinds.
enum : int {
  kKeyDown = 1,  // code = one of the Key values below
  kKeyUp = 2,
  kKeyChar = 3,     // code = one byte 1..255; a two-byte GBK character arrives as two
                    // messages, lead byte first. Enter 13, Backspace 8, Tab 9, Esc 27 and
                    // Ctrl+letter (1..26) are character messages.
  kKeyCompose = 4,  // the input method's composition so far: text = GBK (empty when it
                    // was committed or cancelled), code = its cursor in bytes of text.
                    // None of it is typed; the commit comes as character messages.
};

// Virtual key codes for key-down messages and key state. Values follow the
// common PC virtual-key numbering so that digits and letters are their ASCII codes.
enum Key : int {
  kVkBack = 0x08,
  kVkTab = 0x09,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkAlt = 0x12,
  kVkEscape = 0x1B,
  kVkPageUp = 0x21,
  kVkPageDown = 0x22,
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkLeft = 0x25,
  kVkUp = 0x26,
  kVkRight = 0x27,
  kVkDown = 0x28,
  kVkDelete = 0x2E,
  kVk0 = '0',
  kVk1 = '1',
  kVk2 = '2',
  kVk3 = '3',
};

struct KeyMsg {
  int kind = 0;  // kKeyDown, kKeyUp, kKeyChar, kKeyCompose
  int code = 0;
  int flags = 0;     // kMouseShift / kMouseCtrl as held when the key came
  std::string text;  // kKeyCompose only
};

// Where the focused text field's caret stands, in window coordinates; `set` false
// when no text field has the focus.
struct TextInputRect {
  bool set = false;
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const TextInputRect&) const = default;
};

struct WorkArea {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;
  int weekday = 4;  // 0 Sunday .. 6 Saturday
  int millisecond = 0;
};

// One entry of a dialog's file-type list: a GBK label and a pattern such as "*.dv4";
// "*.*" stands for every file, with or without a dot in its name.
struct FileFilter {
  std::string label;
  std::string pattern;
  bool operator==(const FileFilter&) const = default;
};

// An open or save dialog. Text is GBK; the filters are offered in order, the first
// selected. The answer is a GBK path, empty when the user cancelled.
struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::string initialDir;
  std::string defaultName;
  std::vector<FileFilter> filters;
};

class SecretStore;
class SleepInhibitor;

class Platform {
 public:
  Platform();
  virtual ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // --- window -------------------------------------------------------------
  // Opens (or re-creates at a new size) the borderless window at x, y.
  virtual bool OpenWindow(int width, int height, int x, int y) = 0;
  virtual void CloseWindow() = 0;
  // False once the user closed the window through the system.
  virtual bool IsRunning() = 0;
  virtual void MoveWindow(int x, int y) = 0;
  virtual void WindowPosition(int* x, int* y) = 0;
  virtual void SetCaption(const std::string& gbk) = 0;
  virtual void Minimize() = 0;
  virtual bool IsMinimized() = 0;
  virtual bool IsForeground() = 0;
  virtual void Activate() = 0;  // bring to the front and take the focus
  virtual WorkArea DesktopWorkArea() = 0;
  // Screen pixels per unit of the program's layout (platform/display_scale.h). The
  // window's size and position, the work area, the pointer and the caret are in
  // units at this interface; the backend shows the canvas at this scale.
  virtual double DisplayScale() { return 1.0; }
  // What must reach the disk before the system ends the session (sign-out, a
  // restart for updates): the system may end the process as soon as the window has
  // answered, so a backend that hears of it runs `save` on the frame thread before
  // answering, and the run ends. A sign-out that is cancelled runs nothing.
  virtual void SetSessionEndSave(std::function<void()> save) { sessionEndSave_ = std::move(save); }

  // Shows the top-left window-sized part of an ARGB32 canvas. pitch is in pixels.
  virtual void Present(const uint32_t* argb, int width, int height, int pitch) = 0;
  // Shows only these rectangles of the canvas (window coordinates); the rest of the
  // window keeps what it showed. A backend that cannot update part of its window
  // shows the whole canvas.
  virtual void PresentRects(const uint32_t* argb, int width, int height, int pitch, const DamageRect* rects,
                            int count) {
    (void)rects;
    (void)count;
    Present(argb, width, height, pitch);
  }

  // Ends a frame: gathers pending input and sleeps so that frames come at `fps`.
  virtual void PaceFrame(double fps) = 0;
  // Ends a frame of a screen with nothing to show until input comes: like
  // PaceFrame, but when no input is pending it sleeps until some arrives or
  // `maxWaitMs` passes, then to the frame boundary at or after that moment, so
  // input is read at the same frame it would have been read in at `fps`. A
  // backend that cannot wait for input paces one frame.
  virtual void PaceFrameUntilInput(double fps, int maxWaitMs) {
    (void)maxWaitMs;
    PaceFrame(fps);
  }
  // Ends a PaceFrameUntilInput wait early from any thread (a piece of a stream or
  // a saved article came): the loop runs its next frame at the frame boundary.
  // CanWakeFrame says whether the backend can; one that cannot is paced as before.
  virtual void WakeFrame() {}
  [[nodiscard]] virtual bool CanWakeFrame() const { return false; }

  // --- input queues --------------------------------------------------------
  virtual bool HasMouseMsg() = 0;
  virtual bool NextMouseMsg(MouseMsg* out) = 0;
  virtual bool HasKeyMsg() = 0;
  virtual bool NextKeyMsg(KeyMsg* out) = 0;
  virtual void PointerPosition(int* x, int* y) = 0;
  // Whether a key (Key value, '0'..'9', 'A'..'Z') is held down right now.
  virtual bool IsKeyDown(int vk) = 0;
  // The caret the input method's candidate window should stand beside. Called
  // whenever it changes; the backend keeps it in place when the window moves.
  virtual void SetTextInputRect(const TextInputRect& rect) { (void)rect; }

  // --- clipboard (GBK inside the program; the system clipboard may speak UTF-8)
  virtual bool SetClipboardText(const std::string& gbk) = 0;
  virtual std::string ClipboardText() = 0;

  // --- shell ----------------------------------------------------------------
  // Opens a folder or web page in the desktop's handler (never through a shell).
  virtual bool OpenInShell(const std::string& gbkPathOrUrl) = 0;
  // Starts a separate program with no arguments (never through a shell).
  virtual bool LaunchProgram(const std::string& gbkPath) = 0;
  virtual std::string FileDialog(const FileDialogRequest& request) = 0;

  // --- time -------------------------------------------------------------------
  // Milliseconds since some fixed point (32-bit wrap like a tick count).
  virtual uint32_t Ticks() = 0;
  virtual LocalTime Now() = 0;
  // Sleeps the calling thread. Background timer threads sleep through this so a
  // virtual clock drives them too.
  virtual void SleepMs(uint32_t ms) = 0;
  // False for a scripted clock that may jump: threads that wait for a moment must
  // then look at the clock every few milliseconds instead of sleeping until it.
  virtual bool ClockFollowsRealTime() { return true; }

  // --- what a run keeps with its platform ---------------------------------------
  // These live as long as the platform, so a new platform (a new run, a test's
  // fresh one) starts them afresh. The rest of the program reaches them through
  // Damage(), CurrentSecretStore() and Inhibitor(), which read the current platform.
  // The frame damage of the window (a platform that wraps another shares its).
  virtual FrameDamage& WindowDamage() { return damage_; }
  // The desktop keyring; none until start-up (or a test) sets one. Any thread.
  void SetSecretStore(std::shared_ptr<SecretStore> store);
  std::shared_ptr<SecretStore> SecretStoreNow();
  // The hold that keeps the machine awake; a stand-in that holds nothing until
  // start-up (or a test) sets one. Replacing one gives its hold back. Any thread.
  SleepInhibitor& SleepHold();
  void SetSleepHold(std::unique_ptr<SleepInhibitor> inhibitor);

 protected:
  // The backend's part when the session really ends: runs the save once.
  void RunSessionEndSave() {
    if (auto save = std::move(sessionEndSave_)) save();
    sessionEndSave_ = nullptr;
  }

 private:
  std::function<void()> sessionEndSave_;
  FrameDamage damage_;
  std::mutex servicesMutex_;  // guards the keyring and the sleep hold
  std::shared_ptr<SecretStore> secretStore_;
  std::unique_ptr<SleepInhibitor> sleepHold_;
};

// The current platform, set at start-up (or by a test).
Platform& Sys();
void SetPlatform(Platform* platform);
bool HasPlatform();

}  // namespace kv
