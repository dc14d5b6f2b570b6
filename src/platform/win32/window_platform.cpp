// The real-window backend on Win32.
//
// Implemented features:
//  - One borderless popup window with a taskbar button, resized in place when
//    OpenWindow asks for a new size; moved, minimised, raised and focused on request;
//    caption in GBK (shown as UTF-16); the program's icon from the executable.
//  - Per-monitor DPI awareness (v2, from the manifest, asked again at start-up). The
//    program lays itself out in units; the window shows them at its monitor's scale
//    (KORVALIN_SCALE forces one): sizes, positions, the work area, the pointer and
//    the caret are in units at this interface and in pixels at the system's. A move
//    to a monitor of another scale (WM_DPICHANGED) takes the new scale and the size
//    the system suggests, and the whole canvas is shown again.
//  - Present into a DIB section of the window's size, then BitBlt of the changed
//    rectangles only (PresentRects); WM_PAINT repaints from the same DIB, so an
//    uncovered or restored window is shown again without waking the program.
//  - Mouse: press/release/move/wheel as MouseMsg in window coordinates, button bits,
//    Shift 0x100, Ctrl 0x200, 120 per wheel notch (finer wheels add up to notches);
//    the mouse is captured while a button is held, and a capture taken away (another
//    window came to the front) releases the held buttons, so no drag is left hanging.
//  - Keyboard: navigation keys as key-down messages; Enter, Backspace, Tab, Esc and
//    Ctrl+letter as character messages from their key-down; WM_CHAR text (surrogate
//    pairs joined) to GBK through code page 936, byte by byte; Alt alone opens no
//    system menu. Text rules are text_input.h's, as on the SDL backend.
//  - Input method (IMM32), only while a text field has the focus: the composition (GCS_COMPSTR with its cursor) as
//    kKeyCompose messages, drawn by the program at the caret, never by the system; the
//    result (GCS_RESULTSTR) typed; the composition and candidate windows placed at
//    the caret rectangle the program gives (client coordinates: they follow moves),
//    which also answers the text services' IMR_QUERYCHARPOSITION.
//  - Frame pacing on the real clock: the frame's sleep waits for the deadline on a
//    high-resolution waitable timer and for messages at once
//    (MsgWaitForMultipleObjectsEx), so input is gathered while the frame sleeps, and
//    PaceFrameUntilInput sleeps until a message comes: a quiet window costs nothing.
//  - Close requests (Alt+F4, the taskbar) end IsRunning. The end of the session
//    (WM_ENDSESSION) runs the program's session-end save before answering, since
//    the process may be ended once it has; a sign-out another program cancels
//    (WM_QUERYENDSESSION, then WM_ENDSESSION FALSE) changes nothing.
//  - Desktop work area of the window's monitor; key state; input focus.
//  - Clipboard, shell and file dialogs: window_shell.cpp.
//
// Threads: window, input, present and clipboard calls belong to the thread that
// created the platform. Ticks, Now and SleepMs may be called from any thread.

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <imm.h>
#include <shellscalingapi.h>
#include <windowsx.h>

// winuser.h names IsIconic also IsMinimized, which is a Platform call here.
#undef IsMinimized
// Newer than the headers of some toolchains (the system has had it since 2018).
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/display_scale.h"
#include "platform/frame_pacer.h"
#include "platform/log.h"
#include "platform/program_start.h"
#include "platform/text_input.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/win32_platform.h"

namespace kv {

// [SECTION] state
namespace {

constexpr wchar_t kWindowClass[] = L"KorvalinWindow";
constexpr int kIconResource = 1;  // korvalin.rc

class Win32Platform final : public Platform {
 public:
  explicit Win32Platform(HINSTANCE instance);
  ~Win32Platform() override;

  bool OpenWindow(int width, int height, int x, int y) override;
  void CloseWindow() override;
  bool IsRunning() override { return running_; }
  double DisplayScale() override { return scale_; }
  void MoveWindow(int x, int y) override;
  void WindowPosition(int* x, int* y) override;
  void SetCaption(const std::string& gbk) override;
  void Minimize() override;
  bool IsMinimized() override { return hwnd_ && IsIconic(hwnd_); }
  bool IsForeground() override { return hwnd_ && GetForegroundWindow() == hwnd_; }
  void Activate() override;
  WorkArea DesktopWorkArea() override;
  void Present(const uint32_t* argb, int width, int height, int pitch) override;
  void PresentRects(const uint32_t* argb, int width, int height, int pitch, const DamageRect* rects,
                    int count) override;
  void PaceFrame(double fps) override;
  void PaceFrameUntilInput(double fps, int maxWaitMs) override;
  bool HasMouseMsg() override { return !mouse_.empty(); }
  bool NextMouseMsg(MouseMsg* out) override;
  bool HasKeyMsg() override { return !keys_.empty(); }
  bool NextKeyMsg(KeyMsg* out) override;
  void PointerPosition(int* x, int* y) override;
  bool IsKeyDown(int vk) override;
  void SetTextInputRect(const TextInputRect& rect) override;
  bool SetClipboardText(const std::string& gbk) override { return Win32SetClipboardText(gbk, hwnd_); }
  std::string ClipboardText() override { return Win32ClipboardText(hwnd_); }
  bool OpenInShell(const std::string& gbkPathOrUrl) override { return Win32OpenInShell(gbkPathOrUrl); }
  bool LaunchProgram(const std::string& gbkPath) override { return Win32LaunchProgram(gbkPath); }
  std::string FileDialog(const FileDialogRequest& request) override { return Win32FileDialog(request, hwnd_); }
  uint32_t Ticks() override { return GetTickCount(); }
  LocalTime Now() override;
  void SleepMs(uint32_t ms) override { Sleep(ms); }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void Pump();
  void WaitUntil(FramePacer::Clock::time_point deadline);
  bool InputPending() const { return !mouse_.empty() || !keys_.empty(); }
  // Input.
  void Mouse(LPARAM lp, int kind, int bit, bool down);
  void ReleaseHeldButtons();
  void KeyDown(WPARAM vk);
  void Char(wchar_t unit);
  void Composition(LPARAM lp);
  void ApplyTextInputRect();
  int Modifiers() const;
  // Present.
  bool EnsureBackBuffer();
  void FreeBackBuffer();
  void Show(const RECT* rects, int count);
  // Scale.
  double MonitorScale(HMONITOR monitor) const;
  void ScaleChanged(double scale, const RECT* suggested);
  int Px(int units) const { return UnitsToPixels(units, scale_); }
  int Un(int pixels) const { return PixelsToUnits(pixels, scale_); }

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  std::wstring caption_ = L"Korvalin";
  bool running_ = true;
  int width_ = 0, height_ = 0;  // units
  // Screen pixels per unit; forced_ when KORVALIN_SCALE set it.
  double scale_ = 1.0;
  bool forced_ = false;
  // The window's pixels: a top-down 32-bit DIB with the canvas's byte order.
  HDC memDc_ = nullptr;
  HBITMAP dib_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  uint32_t* bits_ = nullptr;
  int dibW_ = 0, dibH_ = 0;
  bool dibComplete_ = false;  // a whole canvas has been copied in since it was made
  // Pacing.
  FramePacer pacer_;
  HANDLE timer_ = nullptr;
  // Input.
  std::deque<MouseMsg> mouse_;
  std::deque<KeyMsg> keys_;
  int heldButtons_ = 0;
  int lastX_ = 0, lastY_ = 0;  // units
  int wheelRest_ = 0;
  wchar_t highSurrogate_ = 0;
  TextInputTranslator text_;
  TextInputRect inputRect_;
};

// [SECTION] creation
void AskPerMonitorDpiAwareness() {
  // The manifest asks for it; a build run without its manifest asks here. Looked up,
  // since older systems lack the call.
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  auto set =
      reinterpret_cast<SetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (set) (void)set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

}  // namespace

std::unique_ptr<Platform> CreateWin32Platform() {
  AskPerMonitorDpiAwareness();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32Platform::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    KV_LOG_ERROR("cannot register the window class (error %lu)", GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32Platform>(instance);
}

std::unique_ptr<Platform> CreateWindowPlatform() { return CreateWin32Platform(); }

namespace {

Win32Platform::Win32Platform(HINSTANCE instance) : instance_(instance) {
  // A high-resolution timer sleeps to the millisecond without raising the system's
  // timer rate; where the system lacks it, the plain timer does.
  timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (!timer_) timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  const double forced = ForcedDisplayScale(std::getenv("KORVALIN_SCALE"));
  forced_ = forced > 0;
  scale_ = forced_ ? forced : MonitorScale(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

// The monitor's effective dots per inch as a scale; 1 where the system cannot say.
double Win32Platform::MonitorScale(HMONITOR monitor) const {
  if (forced_) return scale_;
  UINT dx = 0, dy = 0;
  if (monitor && SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dx, &dy)) && dx > 0)
    return DisplayScaleFromDpi(dx);
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return DisplayScaleFromDpi(dpi);
}

// The window went to a monitor of another scale (or the user changed it): the same
// units at the new scale, where the system suggests; the whole canvas is shown
// again at the next present.
void Win32Platform::ScaleChanged(double scale, const RECT* suggested) {
  if (scale == scale_ || !hwnd_) return;
  scale_ = scale;
  RECT now{};
  GetWindowRect(hwnd_, &now);
  const RECT& at = suggested ? *suggested : now;
  SetWindowPos(hwnd_, nullptr, at.left, at.top, Px(width_), Px(height_), SWP_NOZORDER | SWP_NOACTIVATE);
  (void)EnsureBackBuffer();
  ApplyTextInputRect();
  WindowDamage().MarkDirty();
}

Win32Platform::~Win32Platform() {
  CloseWindow();
  if (timer_) CloseHandle(timer_);
}

// [SECTION] window
bool Win32Platform::OpenWindow(int width, int height, int x, int y) {
  if (width <= 0 || height <= 0) return false;
  if (hwnd_) {
    width_ = width;
    height_ = height;
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    SetWindowPos(hwnd_, nullptr, Px(x), Px(y), Px(width), Px(height), SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    (void)EnsureBackBuffer();
    ApplyTextInputRect();
    return true;
  }
  width_ = width;
  height_ = height;
  // The scale of the monitor the window opens on (the position is in the units of
  // the one it was asked about).
  const double scale = MonitorScale(MonitorFromPoint(POINT{Px(x), Px(y)}, MONITOR_DEFAULTTONEAREST));
  const int px = Px(x), py = Px(y);
  scale_ = scale;
  // A popup has no frame or caption; the minimise box and the system menu give the
  // taskbar button its minimise, restore and close.
  hwnd_ = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, caption_.c_str(),
                          WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU | WS_CLIPCHILDREN, px, py, Px(width), Px(height),
                          nullptr, nullptr, instance_, this);
  if (!hwnd_) {
    KV_LOG_ERROR("cannot open the window (error %lu)", GetLastError());
    return false;
  }
  if (!EnsureBackBuffer()) {
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    return false;
  }
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  ApplyTextInputRect();
  Pump();
  return true;
}

void Win32Platform::CloseWindow() {
  if (hwnd_) {
    HWND h = hwnd_;
    hwnd_ = nullptr;  // the messages of its destruction find no window to act on
    SetWindowLongPtrW(h, GWLP_USERDATA, 0);
    DestroyWindow(h);
  }
  FreeBackBuffer();
  heldButtons_ = 0;
  highSurrogate_ = 0;
}

void Win32Platform::MoveWindow(int x, int y) {
  if (hwnd_) SetWindowPos(hwnd_, nullptr, Px(x), Px(y), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Platform::WindowPosition(int* x, int* y) {
  RECT r{};
  if (hwnd_) GetWindowRect(hwnd_, &r);
  if (x) *x = Un(r.left);
  if (y) *y = Un(r.top);
}

void Win32Platform::SetCaption(const std::string& gbk) {
  caption_ = WidePath(std::string_view(gbk.c_str()));
  if (hwnd_) SetWindowTextW(hwnd_, caption_.c_str());
}

void Win32Platform::Minimize() {
  if (hwnd_) ShowWindow(hwnd_, SW_MINIMIZE);
}

void Win32Platform::Activate() {
  if (!hwnd_) return;
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  // The system lets a program take the foreground only when the user's last input
  // went to it (or another program handed it over): otherwise the taskbar button
  // flashes and the user's work elsewhere keeps the focus.
  if (SetForegroundWindow(hwnd_)) {
    SetFocus(hwnd_);
    return;
  }
  FLASHWINFO flash{sizeof flash, hwnd_, FLASHW_TRAY | FLASHW_TIMERNOFG, 3, 0};
  FlashWindowEx(&flash);
}

WorkArea Win32Platform::DesktopWorkArea() {
  HMONITOR monitor = hwnd_ ? MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST)
                           : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // In units: what fits in them fits on the screen at the scale.
  const double scale = hwnd_ ? scale_ : MonitorScale(monitor);
  if (!monitor || !GetMonitorInfoW(monitor, &info)) {
    RECT r{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0))
      return WorkAreaInUnits(WorkArea{r.left, r.top, r.right, r.bottom}, scale);
    return WorkAreaInUnits(WorkArea{0, 0, 1920, 1040}, scale);
  }
  return WorkAreaInUnits(WorkArea{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom}, scale);
}

LocalTime Win32Platform::Now() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  LocalTime out;
  out.year = t.wYear;
  out.month = t.wMonth;
  out.day = t.wDay;
  out.hour = t.wHour;
  out.minute = t.wMinute;
  out.second = t.wSecond;
  out.weekday = t.wDayOfWeek;  // 0 Sunday, as LocalTime counts
  out.millisecond = t.wMilliseconds;
  return out;
}

// [SECTION] present
bool Win32Platform::EnsureBackBuffer() {
  const int pw = Px(width_), ph = Px(height_);
  if (dib_ && dibW_ == pw && dibH_ == ph) return true;
  FreeBackBuffer();
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = pw;
  bi.bmiHeader.biHeight = -ph;  // top-down, as the canvas
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;  // B, G, R, A in memory: an ARGB32 word
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  dib_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  memDc_ = CreateCompatibleDC(nullptr);
  if (!dib_ || !memDc_ || !bits) {
    KV_LOG_ERROR("cannot make the window's %d x %d pixels (error %lu)", pw, ph, GetLastError());
    FreeBackBuffer();
    return false;
  }
  oldBitmap_ = SelectObject(memDc_, dib_);
  bits_ = static_cast<uint32_t*>(bits);
  dibW_ = pw;
  dibH_ = ph;
  std::memset(bits_, 0, size_t(dibW_) * size_t(dibH_) * 4);
  dibComplete_ = false;
  return true;
}

void Win32Platform::FreeBackBuffer() {
  if (memDc_ && oldBitmap_) SelectObject(memDc_, oldBitmap_);
  if (dib_) DeleteObject(dib_);
  if (memDc_) DeleteDC(memDc_);
  memDc_ = nullptr;
  dib_ = nullptr;
  oldBitmap_ = nullptr;
  bits_ = nullptr;
  dibW_ = dibH_ = 0;
  dibComplete_ = false;
}

void Win32Platform::Show(const RECT* rects, int count) {
  if (!hwnd_ || !memDc_ || IsIconic(hwnd_)) return;
  HDC dc = GetDC(hwnd_);
  if (!dc) return;
  for (int i = 0; i < count; ++i) {
    const RECT& r = rects[i];
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memDc_, r.left, r.top, SRCCOPY);
  }
  ReleaseDC(hwnd_, dc);
}

void Win32Platform::Present(const uint32_t* argb, int width, int height, int pitch) {
  if (!hwnd_ || !argb || width <= 0 || height <= 0 || pitch < width || !EnsureBackBuffer()) return;
  GdiFlush();  // no drawing from the DIB is still pending when its pixels change
  if (scale_ != 1.0) {
    // What the canvas does not cover stays black, as at scale 1.
    std::memset(bits_, 0, size_t(dibW_) * size_t(dibH_) * 4);
    const int cw = std::min(width, width_), ch = std::min(height, height_);
    (void)ScaleCanvas(argb, cw, ch, pitch, bits_, dibW_, dibH_, dibW_, scale_, DamageRect{0, 0, cw, ch});
    dibComplete_ = true;
    const RECT all{0, 0, dibW_, dibH_};
    Show(&all, 1);
    return;
  }
  const int cw = std::min(width, dibW_), ch = std::min(height, dibH_);
  for (int y = 0; y < dibH_; ++y) {
    uint32_t* row = bits_ + size_t(y) * size_t(dibW_);
    if (y < ch) {
      std::memcpy(row, argb + size_t(y) * size_t(pitch), size_t(cw) * 4);
      if (cw < dibW_) std::memset(row + cw, 0, size_t(dibW_ - cw) * 4);
    } else {
      std::memset(row, 0, size_t(dibW_) * 4);
    }
  }
  dibComplete_ = true;
  const RECT all{0, 0, dibW_, dibH_};
  Show(&all, 1);
}

// Only the changed rectangles are copied and handed to the system, so a blinking
// caret costs a few hundred bytes, not the whole canvas.
void Win32Platform::PresentRects(const uint32_t* argb, int width, int height, int pitch, const DamageRect* rects,
                                 int count) {
  if (!hwnd_ || !argb || width <= 0 || height <= 0 || pitch < width || count <= 0 || !rects) return;
  if (!EnsureBackBuffer()) return;
  if (!dibComplete_) return Present(argb, width, height, pitch);  // the rest was never shown
  DamageRect clipped[FrameDamage::kMaxRects];
  const int cw = std::min(width, width_), ch = std::min(height, height_);
  const int n = ClipDamageRects(rects, count, std::min(cw, dibW_), std::min(ch, dibH_), clipped);
  if (n < 0) return Present(argb, width, height, pitch);
  if (n == 0) return;
  RECT cut[FrameDamage::kMaxRects];
  if (scale_ != 1.0) {
    GdiFlush();
    int shown = 0;
    for (int i = 0; i < n; ++i) {
      const DamageRect px = ScaleCanvas(argb, cw, ch, pitch, bits_, dibW_, dibH_, dibW_, scale_, clipped[i]);
      if (!px.Empty()) cut[shown++] = RECT{px.left, px.top, px.right, px.bottom};
    }
    Show(cut, shown);
    return;
  }
  for (int i = 0; i < n; ++i) cut[i] = RECT{clipped[i].left, clipped[i].top, clipped[i].right, clipped[i].bottom};
  GdiFlush();
  for (int i = 0; i < n; ++i) {
    const RECT& r = cut[i];
    for (int y = r.top; y < r.bottom; ++y)
      std::memcpy(bits_ + size_t(y) * size_t(dibW_) + size_t(r.left), argb + size_t(y) * size_t(pitch) + size_t(r.left),
                  size_t(r.right - r.left) * 4);
  }
  Show(cut, n);
}

// [SECTION] pacing
void Win32Platform::Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      running_ = false;
      continue;
    }
    TranslateMessage(&msg);  // key-downs become WM_CHAR; the input method sees its keys
    DispatchMessageW(&msg);
  }
}

// Sleeps to the deadline, handling messages that come meanwhile; they are queued for
// the next frame, as they would be if read after the sleep.
void Win32Platform::WaitUntil(FramePacer::Clock::time_point deadline) {
  for (;;) {
    const auto now = FramePacer::Clock::now();
    if (now >= deadline) return;
    const auto left = deadline - now;
    DWORD result;
    if (timer_) {
      LARGE_INTEGER due;
      due.QuadPart = -std::max<long long>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
      if (!SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
        CloseHandle(timer_);
        timer_ = nullptr;
        continue;
      }
      result = MsgWaitForMultipleObjectsEx(1, &timer_, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (result == WAIT_OBJECT_0) return;
      if (result == WAIT_OBJECT_0 + 1) Pump();
    } else {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      result =
          MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(std::max<long long>(1, ms)), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (result == WAIT_OBJECT_0) Pump();
    }
    if (result == WAIT_FAILED) return;
  }
}

void Win32Platform::PaceFrame(double fps) {
  const auto now = FramePacer::Clock::now();
  WaitUntil(pacer_.NextDeadline(fps, now));
  Pump();
}

// A screen left alone sleeps in the system until a message comes (or maxWaitMs
// passes), then on to the frame boundary the polling loop would have read it at.
// Messages that bring no input (a repaint, the input method's bookkeeping) are
// handled and the sleep goes on.
void Win32Platform::PaceFrameUntilInput(double fps, int maxWaitMs) {
  PaceFrame(fps);
  if (maxWaitMs <= 0 || InputPending() || !running_) return;
  const auto end = FramePacer::Clock::now() + std::chrono::milliseconds(maxWaitMs);
  while (!InputPending() && running_) {
    const auto now = FramePacer::Clock::now();
    if (now >= end) break;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    const DWORD result = MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(ms), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (result != WAIT_OBJECT_0) break;  // the time is up, or the wait failed
    Pump();
  }
  pacer_.SkipTo(fps, FramePacer::Clock::now());
  PaceFrame(fps);
}

// [SECTION] input
bool Win32Platform::NextMouseMsg(MouseMsg* out) {
  if (mouse_.empty()) return false;
  if (out) *out = mouse_.front();
  mouse_.pop_front();
  return true;
}

bool Win32Platform::NextKeyMsg(KeyMsg* out) {
  if (keys_.empty()) return false;
  if (out) *out = keys_.front();
  keys_.pop_front();
  return true;
}

void Win32Platform::PointerPosition(int* x, int* y) {
  // Where the pointer is now, relative to the window, also outside it.
  POINT p{Px(lastX_), Px(lastY_)};
  if (GetCursorPos(&p) && hwnd_) ScreenToClient(hwnd_, &p);
  if (x) *x = Un(p.x);
  if (y) *y = Un(p.y);
}

bool Win32Platform::IsKeyDown(int vk) {
  if (vk >= 'a' && vk <= 'z') vk -= 'a' - 'A';
  // The program's key values are the system's virtual keys (letters and digits are
  // their ASCII codes); what it does not know is never down.
  const bool known = (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || vk == kVkBack || vk == kVkTab ||
                     vk == kVkReturn || vk == kVkShift || vk == kVkControl || vk == kVkAlt || vk == kVkEscape ||
                     (vk >= kVkPageUp && vk <= kVkDown) || vk == kVkDelete;
  return known && (GetAsyncKeyState(vk) & 0x8000) != 0;
}

int Win32Platform::Modifiers() const {
  int flags = 0;
  if (GetKeyState(VK_SHIFT) & 0x8000) flags |= kMouseShift;
  if (GetKeyState(VK_CONTROL) & 0x8000) flags |= kMouseCtrl;
  return flags;
}

void Win32Platform::Mouse(LPARAM lp, int kind, int bit, bool down) {
  text_.OtherEvent();
  lastX_ = Un(GET_X_LPARAM(lp));
  lastY_ = Un(GET_Y_LPARAM(lp));
  if (kind == kMouseMove) {
    mouse_.push_back(MouseMsg{lastX_, lastY_, kMouseMove, heldButtons_ | Modifiers(), 0});
    return;
  }
  const bool wasHeld = heldButtons_ != 0;
  heldButtons_ = down ? (heldButtons_ | bit) : (heldButtons_ & ~bit);
  mouse_.push_back(MouseMsg{lastX_, lastY_, kind, bit | Modifiers(), 0});
  // Hold the pointer while a button is down: a window drag moves the window under
  // the pointer, and its moves and release must still come to us.
  if (!wasHeld && heldButtons_) SetCapture(hwnd_);
  if (wasHeld && !heldButtons_ && GetCapture() == hwnd_) ReleaseCapture();
}

// The capture went elsewhere with a button still held (a dialog, another window in
// front): no release will come, so the buttons are let go here.
void Win32Platform::ReleaseHeldButtons() {
  for (int bit : {kMouseLeft, kMouseRight}) {
    if (!(heldButtons_ & bit)) continue;
    heldButtons_ &= ~bit;
    mouse_.push_back(MouseMsg{lastX_, lastY_, kMouseRelease, bit | Modifiers(), 0});
  }
}

void Win32Platform::KeyDown(WPARAM vk) {
  const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0, alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
  const int flags = Modifiers();
  text_.KeyDown(ctrl, alt);
  switch (vk) {
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_DELETE:  // the program's key values are these virtual keys
      keys_.push_back(KeyMsg{kKeyDown, int(vk), flags, {}});
      return;
    case VK_RETURN: keys_.push_back(KeyMsg{kKeyChar, 13, flags, {}}); return;
    case VK_BACK: keys_.push_back(KeyMsg{kKeyChar, 8, flags, {}}); return;
    case VK_TAB: keys_.push_back(KeyMsg{kKeyChar, 9, flags, {}}); return;
    case VK_ESCAPE: keys_.push_back(KeyMsg{kKeyChar, 27, flags, {}}); return;
    default: break;
  }
  // Ctrl+letter is its control code (Ctrl+A = 1 ... Ctrl+Z = 26); with Alt it is
  // AltGr, which types, and gives nothing here.
  if (ctrl && !alt && vk >= 'A' && vk <= 'Z') keys_.push_back(KeyMsg{kKeyChar, int(vk - 'A') + 1, flags, {}});
}

// Typed text, one UTF-16 unit per message; a character beyond the basic plane comes
// as its two halves. Control characters were already given by their key-downs and
// are dropped by the translator.
void Win32Platform::Char(wchar_t unit) {
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    highSurrogate_ = unit;
    return;
  }
  std::wstring character;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (!highSurrogate_) return;  // half a character
    character = {highSurrogate_, unit};
  } else {
    character = {unit};
  }
  highSurrogate_ = 0;
  text_.Text(Utf8FromWide(character), Modifiers(), &keys_);
}

namespace {

std::wstring CompositionString(HIMC imc, DWORD which) {
  const LONG bytes = ImmGetCompositionStringW(imc, which, nullptr, 0);
  if (bytes <= 0) return std::wstring();
  std::wstring s(size_t(bytes) / sizeof(wchar_t), L'\0');
  const LONG got = ImmGetCompositionStringW(imc, which, s.data(), DWORD(s.size() * sizeof(wchar_t)));
  s.resize(got > 0 ? size_t(got) / sizeof(wchar_t) : 0);
  return s;
}

}  // namespace

// The input method's news: a commit is typed; the composition so far is handed to
// the program to draw at the caret. The system draws none of it.
void Win32Platform::Composition(LPARAM lp) {
  HIMC imc = ImmGetContext(hwnd_);
  if (!imc) return;
  const int flags = Modifiers();
  if (lp & GCS_RESULTSTR) text_.Text(Utf8FromWide(CompositionString(imc, GCS_RESULTSTR)), flags, &keys_);
  if (lp & GCS_COMPSTR) {
    const std::wstring comp = CompositionString(imc, GCS_COMPSTR);
    int cursor = static_cast<int>(comp.size());
    if (lp & GCS_CURSORPOS) cursor = LOWORD(ImmGetCompositionStringW(imc, GCS_CURSORPOS, nullptr, 0));
    text_.Editing(Utf8FromWide(comp), CodePointsBefore(comp, cursor), flags, &keys_);
  } else if (!(lp & GCS_RESULTSTR)) {
    text_.Editing(std::string_view(), 0, flags, &keys_);  // the composition was deleted
  }
  ImmReleaseContext(hwnd_, imc);
}

// The composition window starts at the caret and the candidates stand below it,
// never over the caret's line. Client coordinates: both follow the window's moves.
// With no text field focused the window has no input context: keys reach the
// program as keys (the menus' letters), not as a composition of Pinyin in Chinese
// mode. A focused field gets the window's default context back.
void Win32Platform::ApplyTextInputRect() {
  if (!hwnd_) return;
  if (!inputRect_.set) {
    if (text_.Composing()) text_.Editing(std::string_view(), 0, Modifiers(), &keys_);
    ImmAssociateContextEx(hwnd_, nullptr, 0);
    return;
  }
  ImmAssociateContextEx(hwnd_, nullptr, IACE_DEFAULT);
  const RECT caret{Px(inputRect_.x), Px(inputRect_.y), Px(inputRect_.x + std::max(1, inputRect_.width)),
                   Px(inputRect_.y + std::max(1, inputRect_.height))};
  HIMC imc = ImmGetContext(hwnd_);
  if (!imc) return;
  COMPOSITIONFORM comp{};
  comp.dwStyle = CFS_POINT;
  comp.ptCurrentPos = POINT{caret.left, caret.top};
  ImmSetCompositionWindow(imc, &comp);
  CANDIDATEFORM cand{};
  cand.dwIndex = 0;
  cand.dwStyle = CFS_EXCLUDE;
  cand.ptCurrentPos = POINT{caret.left, caret.bottom};
  cand.rcArea = caret;
  ImmSetCandidateWindow(imc, &cand);
  ImmReleaseContext(hwnd_, imc);
  // Input methods that follow the system caret find it there too (it is never shown).
  if (GetFocus() == hwnd_) SetCaretPos(caret.left, caret.top);
}

void Win32Platform::SetTextInputRect(const TextInputRect& rect) {
  if (inputRect_ == rect) return;
  inputRect_ = rect;
  ApplyTextInputRect();
}

// [SECTION] messages
LRESULT CALLBACK Win32Platform::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* self = static_cast<Win32Platform*>(create->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<Win32Platform*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || self->hwnd_ != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->Handle(msg, wp, lp);
}

LRESULT Win32Platform::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      running_ = false;  // the program closes the window itself, after saving
      return 0;
    // The session may end: yes, and nothing stops yet. Another program may still
    // cancel the sign-out, and then this one goes on writing.
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      // It ends: once this returns the system may end the process at any moment,
      // so what must be kept is saved now, before answering.
      if (wp) {
        running_ = false;
        RunSessionEndSave();
      }
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      if (dc && memDc_ && dibComplete_) {
        const RECT& r = ps.rcPaint;
        BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memDc_, r.left, r.top, SRCCOPY);
      } else if (dc) {
        FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      }
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_DPICHANGED:
      // LOWORD: the new dots per inch; lp: where the system suggests the window
      // goes. A forced scale stays.
      if (!forced_) ScaleChanged(DisplayScaleFromDpi(LOWORD(wp)), reinterpret_cast<const RECT*>(lp));
      return 0;
    case WM_SYSCOMMAND:
      if ((wp & 0xFFF0) == SC_KEYMENU) return 0;  // Alt alone opens no menu the window lacks
      break;
    case WM_MOUSEMOVE: Mouse(lp, kMouseMove, 0, false); return 0;
    case WM_LBUTTONDOWN: Mouse(lp, kMousePress, kMouseLeft, true); return 0;
    case WM_LBUTTONUP: Mouse(lp, kMouseRelease, kMouseLeft, false); return 0;
    case WM_RBUTTONDOWN: Mouse(lp, kMousePress, kMouseRight, true); return 0;
    case WM_RBUTTONUP: Mouse(lp, kMouseRelease, kMouseRight, false); return 0;
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lp) != hwnd_) ReleaseHeldButtons();
      return 0;
    case WM_MOUSEWHEEL: {
      text_.OtherEvent();
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};  // screen coordinates
      ScreenToClient(hwnd_, &p);
      wheelRest_ += GET_WHEEL_DELTA_WPARAM(wp);
      const int notches = wheelRest_ / WHEEL_DELTA;
      if (notches == 0) return 0;
      wheelRest_ -= notches * WHEEL_DELTA;
      mouse_.push_back(MouseMsg{Un(p.x), Un(p.y), kMouseWheel, heldButtons_ | Modifiers(), notches * 120});
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (wp != VK_PROCESSKEY) KeyDown(wp);  // a key the input method took is its own
      if (msg == WM_SYSKEYDOWN) break;       // Alt+F4 and friends
      return 0;
    case WM_KEYUP: text_.OtherEvent(); return 0;
    case WM_CHAR: Char(static_cast<wchar_t>(wp)); return 0;
    case WM_SYSCHAR: return 0;  // Alt+letter: no menu to open, and no beep
    case WM_SETFOCUS:
      CreateCaret(hwnd_, nullptr, 1, std::max(1, Px(inputRect_.height)));
      ApplyTextInputRect();
      return 0;
    case WM_KILLFOCUS: DestroyCaret(); return 0;
    case WM_IME_SETCONTEXT:
      lp &= ~static_cast<LPARAM>(ISC_SHOWUICOMPOSITIONWINDOW);  // the program draws the composition
      break;
    case WM_IME_STARTCOMPOSITION: ApplyTextInputRect(); return 0;
    case WM_IME_COMPOSITION: Composition(lp); return 0;
    case WM_IME_REQUEST:
      // Input methods of the text services ask where the character being composed
      // stands, in screen coordinates; the caret rectangle answers.
      if (wp == IMR_QUERYCHARPOSITION && lp) {
        auto* at = reinterpret_cast<IMECHARPOSITION*>(lp);
        POINT caret =
            inputRect_.set ? POINT{Px(inputRect_.x), Px(inputRect_.y)} : POINT{Px(width_ / 2), Px(height_ / 2)};
        ClientToScreen(hwnd_, &caret);
        at->pt = caret;
        at->cLineHeight = static_cast<UINT>(std::max(1, Px(inputRect_.set ? inputRect_.height : 16)));
        GetClientRect(hwnd_, &at->rcDocument);
        MapWindowPoints(hwnd_, nullptr, reinterpret_cast<POINT*>(&at->rcDocument), 2);
        return TRUE;
      }
      break;
    case WM_IME_ENDCOMPOSITION:
      if (text_.Composing()) text_.Editing(std::string_view(), 0, Modifiers(), &keys_);
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace
}  // namespace kv
