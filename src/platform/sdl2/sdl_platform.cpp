// The real-window backend on SDL2.
//
// Implemented features:
//  - One borderless window, resized in place when OpenWindow asks for a new size;
//    moved, minimised, raised and focused on request; caption in GBK.
//  - Present of an ARGB32 canvas through the window surface (default) or a
//    streaming texture; the canvas's top-left window-sized part is shown, what it
//    does not cover is black. PresentRects updates only the changed rectangles
//    (SDL_UpdateWindowSurfaceRects / a partial texture update); an exposed,
//    shown, restored or resized window marks the next frame whole.
//  - Mouse: press/release/move/wheel as MouseMsg in window coordinates, button bits,
//    Shift 0x100, Ctrl 0x200, 120 per wheel notch; the mouse is captured while a
//    button is held so moves and the release outside the window still arrive.
//  - Keyboard: navigation keys as key-down messages; typed text converted to GBK
//    and queued byte by byte (characters GBK cannot hold are dropped); Enter,
//    Backspace, Tab, Esc and Ctrl+letter as character messages; key state of
//    Ctrl/Alt/Shift, digits, letters and the navigation keys.
//  - Input method: compositions (also the extended event for long ones) as
//    kKeyCompose messages; the candidate window placed at the caret rectangle the
//    program gives, kept there when the window moves (text_input.h).
//  - Frame pacing on the real clock without drift; close requests end IsRunning.
//  - Clipboard: GBK in the program, UTF-8 on the system clipboard.
//  - Desktop work area (the display's usable bounds), input focus.
//  - The desktop's scale (KORVALIN_SCALE, else GDK_SCALE, else Xft.dpi): sizes,
//    positions, the work area, the pointer and the caret are in the program's units
//    at this interface; the canvas is shown at the scale (display_scale.h).
//  - Shell and file dialogs through posix_shell (no shell involved).
//
// Threads: window, input, present and clipboard calls belong to the thread that
// created the platform. Ticks, Now and SleepMs may be called from any thread.
#include "platform/sdl2/sdl_platform.h"

#include <SDL.h>
#include <SDL_syswm.h>
#ifdef KV_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>

#include "platform/clock.h"
#include "platform/display_scale.h"
#include "platform/encoding.h"
#include "platform/frame_pacer.h"
#include "platform/large_block.h"
#include "platform/log.h"
#include "platform/posix_shell.h"
#include "platform/program_start.h"
#include "platform/text_input.h"

namespace kv {

// ---------------------------------------------------------------------------
// [SECTION] state
struct SdlPlatform::Impl {
  SdlOptions options;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureW = 0, textureH = 0;
  int width = 0, height = 0;  // units
  double scale = 1.0;         // screen pixels per unit
  int Px(int units) const { return UnitsToPixels(units, scale); }
  int Un(int pixels) const { return PixelsToUnits(pixels, scale); }
  // The framebuffer whose pages were prepared, and the helper preparing them.
  SDL_Surface* preparedSurface = nullptr;
  void* preparedPixels = nullptr;
  std::thread preparer;
  SDL_Surface* WindowSurface(bool prepareAside = false);
  void FinishSurfacePreparation();
  std::string captionUtf8 = "Korvalin";
  bool running = true;
  std::deque<MouseMsg> mouse;
  std::deque<KeyMsg> keys;
  int heldButtons = 0;  // kMouseLeft | kMouseRight as held now
  bool captured = false;
  int lastX = 0, lastY = 0;
  // Modifiers as of the event being handled. Events are handled in batches, after
  // SDL has already seen the later ones, so its current state may be ahead.
  Uint16 mods = KMOD_NONE;
  // A window move asked for and not yet confirmed by the window system. Until it is,
  // WindowPosition answers with it, so a window drag that reads the position right
  // after moving never works from a stale one.
  bool movePending = false;
  int moveX = 0, moveY = 0;
  FramePacer::Clock::time_point moveTime{};  // a move never confirmed is dropped after a while
  FramePacer pacer;

  ~Impl() {
    DestroyWindow();
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }

  void DestroyWindow() {
    FinishSurfacePreparation();
    movePending = false;
    if (captured) SDL_CaptureMouse(SDL_FALSE);
    captured = false;
    heldButtons = 0;
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    preparedSurface = nullptr;
    preparedPixels = nullptr;
    textureW = textureH = 0;
  }

  // Window events that lose what the window showed mark `damage` whole.
  void HandleEvent(const SDL_Event& e, FrameDamage& damage);
  void ApplyTextInputRect();
  TextInputTranslator text;
  TextInputRect inputRect;
  void QueueMouse(int x, int y, int kind, int flags, int wheel);
};

namespace {

int ModifierFlags(Uint16 mod) {
  int flags = 0;
  if (mod & KMOD_SHIFT) flags |= kMouseShift;
  if (mod & KMOD_CTRL) flags |= kMouseCtrl;
  return flags;
}

int ButtonBit(Uint8 button) {
  if (button == SDL_BUTTON_LEFT) return kMouseLeft;
  if (button == SDL_BUTTON_RIGHT) return kMouseRight;
  return 0;  // the program knows only the left and right buttons
}

// Key-down messages the program acts on, by SDL key.
int NavigationKey(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_PAGEUP: return kVkPageUp;
    case SDLK_PAGEDOWN: return kVkPageDown;
    case SDLK_END: return kVkEnd;
    case SDLK_HOME: return kVkHome;
    case SDLK_LEFT: return kVkLeft;
    case SDLK_UP: return kVkUp;
    case SDLK_RIGHT: return kVkRight;
    case SDLK_DOWN: return kVkDown;
    case SDLK_DELETE: return kVkDelete;
    default: return 0;
  }
}

// Keys that arrive as character messages from their key-down.
int ControlCharacter(SDL_Keycode sym, SDL_Keymod mod) {
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_ESCAPE: return 27;
    default: break;
  }
  // Ctrl+letter is its control code (Ctrl+A = 1 ... Ctrl+Z = 26); with Alt it is a
  // shortcut of another kind and gives nothing.
  if ((mod & KMOD_CTRL) && !(mod & KMOD_ALT) && sym >= SDLK_a && sym <= SDLK_z) return int(sym - SDLK_a) + 1;
  return 0;
}

}  // namespace

void SdlPlatform::Impl::QueueMouse(int x, int y, int kind, int flags, int wheel) {
  lastX = x;
  lastY = y;
  mouse.push_back(MouseMsg{x, y, kind, flags, wheel});
}

void SdlPlatform::Impl::ApplyTextInputRect() {
  if (!window) return;
  SDL_Rect r{Px(width / 2), Px(height / 2), 0, 0};  // no field: the window's middle, never outside it
  if (inputRect.set)
    r = SDL_Rect{Px(inputRect.x), Px(inputRect.y), std::max(1, Px(inputRect.width)), std::max(1, Px(inputRect.height))};
  SDL_SetTextInputRect(&r);
}

void SdlPlatform::Impl::HandleEvent(const SDL_Event& e, FrameDamage& damage) {
  // The text the window system makes of a key comes right after its key-down.
  if (e.type != SDL_KEYDOWN && e.type != SDL_TEXTINPUT) text.OtherEvent();
  switch (e.type) {
    case SDL_QUIT: running = false; break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) running = false;
      // What the window showed may be gone: the next frame draws and shows it all.
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN ||
          e.window.event == SDL_WINDOWEVENT_RESTORED || e.window.event == SDL_WINDOWEVENT_MAXIMIZED ||
          e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        damage.MarkDirty();
      // The input method places its candidates in screen coordinates.
      if (e.window.event == SDL_WINDOWEVENT_MOVED) ApplyTextInputRect();
      if (e.window.event == SDL_WINDOWEVENT_MOVED && movePending && Un(e.window.data1) == moveX &&
          Un(e.window.data2) == moveY)
        movePending = false;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID) break;
      int bit = ButtonBit(e.button.button);
      if (!bit) break;
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      heldButtons = down ? (heldButtons | bit) : (heldButtons & ~bit);
      // Hold the pointer while a button is down: a window drag moves the window
      // under the pointer, and its moves and release must still come to us.
      bool wantCapture = heldButtons != 0;
      if (wantCapture != captured) {
        SDL_CaptureMouse(wantCapture ? SDL_TRUE : SDL_FALSE);
        captured = wantCapture;
      }
      QueueMouse(Un(e.button.x), Un(e.button.y), down ? kMousePress : kMouseRelease, bit | ModifierFlags(mods), 0);
      break;
    }
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) break;
      QueueMouse(Un(e.motion.x), Un(e.motion.y), kMouseMove, heldButtons | ModifierFlags(mods), 0);
      break;
    case SDL_MOUSEWHEEL: {
      if (e.wheel.which == SDL_TOUCH_MOUSEID || e.wheel.y == 0) break;
      int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      QueueMouse(Un(x), Un(y), kMouseWheel, heldButtons | ModifierFlags(mods), notches * 120);
      break;
    }
    case SDL_KEYUP: mods = e.key.keysym.mod; break;
    case SDL_KEYDOWN: {
      mods = e.key.keysym.mod;
      SDL_Keycode sym = e.key.keysym.sym;
      SDL_Keymod mod = static_cast<SDL_Keymod>(e.key.keysym.mod);
      int flags = ModifierFlags(mods);
      text.KeyDown((mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0);
      if (int vk = NavigationKey(sym)) {
        keys.push_back(KeyMsg{kKeyDown, vk, flags, {}});
      } else if (int ch = ControlCharacter(sym, mod)) {
        keys.push_back(KeyMsg{kKeyChar, ch, flags, {}});
      }
      break;
    }
    case SDL_TEXTINPUT: text.Text(e.text.text, ModifierFlags(mods), &keys); break;
    case SDL_TEXTEDITING: text.Editing(e.edit.text, e.edit.start, ModifierFlags(mods), &keys); break;
#if SDL_VERSION_ATLEAST(2, 0, 22)
    case SDL_TEXTEDITING_EXT:  // a composition too long for the plain event
      if (e.editExt.text) {
        text.Editing(e.editExt.text, e.editExt.start, ModifierFlags(mods), &keys);
        SDL_free(e.editExt.text);
      }
      break;
#endif
    default: break;
  }
}

// ---------------------------------------------------------------------------
// [SECTION] creation
bool IsVisibleVideoDriver(const char* current, const char* requested) {
  if (!current || !*current) return false;
  for (const char* hidden : {"offscreen", "dummy", "evdev"})
    if (std::strcmp(current, hidden) == 0) return requested && std::strcmp(requested, current) == 0;
  return true;
}

std::unique_ptr<Platform> CreateWindowPlatform() { return CreateSdlPlatform(); }

std::unique_ptr<Platform> CreateSdlPlatform() {
  SdlOptions options;
  if (const char* p = std::getenv("KORVALIN_PRESENT"))
    if (std::strcmp(p, "texture") == 0) options.present = PresentPath::kStreamingTexture;
  return CreateSdlPlatform(options);
}

namespace {

// The X resource database's Xft.dpi, which desktops set to their scale (GNOME,
// KDE, Xfce: 144 at 150 %); 0 when there is none.
double XftDpi() {
#ifdef KV_HAVE_X11
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  double dpi = 0;
  if (const char* resources = XResourceManagerString(display)) {
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    char* type = nullptr;
    XrmValue value{};
    if (db && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
      dpi = std::strtod(value.addr, nullptr);
    if (db) XrmDestroyDatabase(db);
  }
  XCloseDisplay(display);
  return dpi;
#else
  return 0;
#endif
}

}  // namespace

double DesktopScale() {
  if (double forced = ForcedDisplayScale(std::getenv("KORVALIN_SCALE")); forced > 0) return forced;
  if (const char* gdk = std::getenv("GDK_SCALE"); gdk && *gdk) {
    if (double s = ForcedDisplayScale(gdk); s > 0) return s;
  }
  return DisplayScaleFromDpi(XftDpi());
}

std::unique_ptr<SdlPlatform> CreateSdlPlatform(const SdlOptions& options) {
  // A click that activates the window is also a click, as on the desktop it was made for.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");  // pacing is ours
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Compositions are drawn by the program at the caret, also long ones.
#ifdef SDL_HINT_IME_SUPPORT_EXTENDED_TEXT
  SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
#endif
  // The window surface path means the window system's own framebuffer (shared memory
  // on X11), not SDL's hidden renderer behind the surface.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, options.present == PresentPath::kWindowSurface ? "0" : "1");
  // When no display answers, SDL settles for a driver that shows nothing. A program
  // whose window nobody can see or close would run on forever, so that counts as
  // failure unless those drivers were asked for by name. A display that is named but
  // does not answer at once (a server that is starting or resetting) is asked again
  // for about a second first.
  const char* displayName = std::getenv("DISPLAY");
  const char* waylandName = std::getenv("WAYLAND_DISPLAY");
  const bool displayNamed = (displayName && *displayName) || (waylandName && *waylandName);
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      KV_LOG_ERROR("cannot start the window system: %s", SDL_GetError());
      return nullptr;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (IsVisibleVideoDriver(driver, std::getenv("SDL_VIDEODRIVER"))) break;
    const bool again = displayNamed && attempt < kAttempts;
    if (again)
      KV_LOG_WARN("the display (DISPLAY=%s) does not answer; trying again", displayName ? displayName : "");
    else
      KV_LOG_ERROR("no display can be reached (DISPLAY=%s); the window system offers only '%s'",
                   displayName ? displayName : "", driver ? driver : "");
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    if (!again) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  auto impl = std::make_unique<SdlPlatform::Impl>();
  impl->options = options;
  impl->scale = DesktopScale();
  if (impl->scale != 1.0) KV_LOG_INFO("display scale %.2f", impl->scale);
  impl->mods = SDL_GetModState();
  return std::unique_ptr<SdlPlatform>(new SdlPlatform(std::move(impl)));
}

SdlPlatform::SdlPlatform(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SdlPlatform::~SdlPlatform() = default;

PresentPath SdlPlatform::present_path() const { return impl_->options.present; }

std::string SdlPlatform::RendererName() const {
  SDL_RendererInfo info;
  if (impl_->renderer && SDL_GetRendererInfo(impl_->renderer, &info) == 0) return info.name;
  return "surface";
}

// ---------------------------------------------------------------------------
// [SECTION] window
bool SdlPlatform::OpenWindow(int width, int height, int x, int y) {
  Impl& m = *impl_;
  if (width <= 0 || height <= 0) return false;
  if (m.window) {
    // A new size resizes the window in place; the surface or texture follows.
    if (width != m.width || height != m.height) {
      m.FinishSurfacePreparation();
      SDL_SetWindowSize(m.window, m.Px(width), m.Px(height));
      m.width = width;
      m.height = height;
    }
    SDL_SetWindowPosition(m.window, m.Px(x), m.Px(y));
    m.movePending = true;
    m.moveX = x;
    m.moveY = y;
    m.moveTime = FramePacer::Clock::now();
    SDL_ShowWindow(m.window);
    SDL_RestoreWindow(m.window);
    return true;
  }
  m.window = SDL_CreateWindow(m.captionUtf8.c_str(), m.Px(x), m.Px(y), m.Px(width), m.Px(height),
                              SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
  if (!m.window) {
    KV_LOG_ERROR("cannot open the window: %s", SDL_GetError());
    return false;
  }
  m.width = width;
  m.height = height;
  if (m.options.present == PresentPath::kStreamingTexture) {
    m.renderer = SDL_CreateRenderer(m.window, -1, 0);
    if (!m.renderer) {
      KV_LOG_WARN("no renderer (%s); presenting through the window surface", SDL_GetError());
      m.options.present = PresentPath::kWindowSurface;
    }
  }
  if (m.options.present == PresentPath::kWindowSurface) m.WindowSurface(true);
  SDL_StartTextInput();
  m.ApplyTextInputRect();
  PumpEvents();
  return true;
}

void SdlPlatform::CloseWindow() { impl_->DestroyWindow(); }

bool SdlPlatform::IsRunning() { return impl_->running; }

void SdlPlatform::MoveWindow(int x, int y) {
  Impl& m = *impl_;
  if (!m.window) return;
  SDL_SetWindowPosition(m.window, m.Px(x), m.Px(y));
  m.movePending = true;
  m.moveX = x;
  m.moveY = y;
  m.moveTime = FramePacer::Clock::now();
}

void SdlPlatform::WindowPosition(int* x, int* y) {
  Impl& m = *impl_;
  int wx = 0, wy = 0;
  if (m.window && m.movePending) {
    int ax = 0, ay = 0;
    SDL_GetWindowPosition(m.window, &ax, &ay);
    ax = m.Un(ax);
    ay = m.Un(ay);
    // Confirmed, or refused by the window system long enough ago to stop waiting.
    if ((ax == m.moveX && ay == m.moveY) || FramePacer::Clock::now() - m.moveTime > std::chrono::milliseconds(500)) {
      m.movePending = false;
      m.moveX = ax;
      m.moveY = ay;
    }
    wx = m.moveX;
    wy = m.moveY;
  } else if (m.window) {
    SDL_GetWindowPosition(m.window, &wx, &wy);
    wx = m.Un(wx);
    wy = m.Un(wy);
  }
  if (x) *x = wx;
  if (y) *y = wy;
}

void SdlPlatform::SetCaption(const std::string& gbk) {
  impl_->captionUtf8 = GbkToUtf8(gbk);
  if (impl_->window) SDL_SetWindowTitle(impl_->window, impl_->captionUtf8.c_str());
}

void SdlPlatform::Minimize() {
  if (impl_->window) SDL_MinimizeWindow(impl_->window);
}

bool SdlPlatform::IsMinimized() { return impl_->window && (SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_MINIMIZED); }

bool SdlPlatform::IsForeground() {
  return impl_->window && (SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_INPUT_FOCUS);
}

void SdlPlatform::Activate() {
  SDL_Window* w = impl_->window;
  if (!w) return;
  if (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w);
  SDL_RaiseWindow(w);
  SDL_SetWindowInputFocus(w);
}

double SdlPlatform::DisplayScale() { return impl_->scale; }

WorkArea SdlPlatform::DesktopWorkArea() {
  int display = impl_->window ? SDL_GetWindowDisplayIndex(impl_->window) : 0;
  if (display < 0) display = 0;
  SDL_Rect r;
  if (SDL_GetDisplayUsableBounds(display, &r) != 0 && SDL_GetDisplayBounds(display, &r) != 0)
    return WorkAreaInUnits(WorkArea{0, 0, 1920, 1040}, impl_->scale);
  return WorkAreaInUnits(WorkArea{r.x, r.y, r.x + r.w, r.y + r.h}, impl_->scale);
}

// ---------------------------------------------------------------------------
// [SECTION] present
namespace {

// Copies the canvas's top-left cw x ch part into 32-bit pixels with the same
// channel order and blacks out the rest of the w x h target.
void CopyRows(const uint32_t* argb, int pitch, int cw, int ch, uint8_t* dst, int dstPitch, int w, int h) {
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(dst + size_t(y) * dstPitch);
    if (y < ch) {
      std::memcpy(row, argb + size_t(y) * pitch, size_t(cw) * 4);
      if (cw < w) std::memset(row + cw, 0, size_t(w - cw) * 4);
    } else {
      std::memset(row, 0, size_t(w) * 4);
    }
  }
}

}  // namespace

// The window's framebuffer (shared memory with the X server). It is made as soon
// as the window opens, so the server attaches it while the first frame is drawn,
// and its pages are made present and written once by a helper thread in the
// meantime: the first touch of fresh memory is slow (a fault per 4 KiB page, and
// on a virtual machine more behind it), and the first frame's copy would otherwise
// pay it. A framebuffer made later (after a resize) is prepared in place.
SDL_Surface* SdlPlatform::Impl::WindowSurface(bool prepareAside) {
  // SDL may free the old framebuffer here (after a resize): the helper is done first.
  FinishSurfacePreparation();
  SDL_Surface* s = SDL_GetWindowSurface(window);
  if (s && (s != preparedSurface || s->pixels != preparedPixels)) {
    preparedSurface = s;
    preparedPixels = s->pixels;
    void* pixels = s->pixels;
    const size_t bytes = static_cast<size_t>(s->pitch) * static_cast<size_t>(s->h);
    auto prepare = [pixels, bytes] {
      PopulateForWriting(pixels, bytes);
      std::memset(pixels, 0, bytes);
    };
    bool aside = false;
    if (prepareAside) {
      try {
        preparer = std::thread(prepare);
        aside = true;
      } catch (...) {
      }
    }
    if (!aside) prepare();
  }
  return s;
}

void SdlPlatform::Impl::FinishSurfacePreparation() {
  if (preparer.joinable()) preparer.join();
}

void SdlPlatform::Present(const uint32_t* argb, int width, int height, int pitch) {
  Impl& m = *impl_;
  if (!m.window || !argb || width <= 0 || height <= 0 || pitch < width) return;
  const int cw = std::min(width, m.width), ch = std::min(height, m.height);

  if (m.options.present == PresentPath::kStreamingTexture && m.renderer) {
    if (!m.texture || m.textureW != m.width || m.textureH != m.height) {
      if (m.texture) SDL_DestroyTexture(m.texture);
      m.texture =
          SDL_CreateTexture(m.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, m.width, m.height);
      m.textureW = m.width;
      m.textureH = m.height;
      if (!m.texture) return;
    }
    void* pixels = nullptr;
    int texPitch = 0;
    if (SDL_LockTexture(m.texture, nullptr, &pixels, &texPitch) != 0) return;
    CopyRows(argb, pitch, cw, ch, static_cast<uint8_t*>(pixels), texPitch, m.width, m.height);
    SDL_UnlockTexture(m.texture);
    SDL_RenderCopy(m.renderer, m.texture, nullptr, nullptr);
    SDL_RenderPresent(m.renderer);
    return;
  }

  SDL_Surface* s = m.WindowSurface();
  if (!s) return;
  if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
  const int sw = std::min(s->w, m.width), sh = std::min(s->h, m.height);
  const Uint32 fmt = s->format->format;
  if (m.scale != 1.0 && (fmt == SDL_PIXELFORMAT_ARGB8888 || fmt == SDL_PIXELFORMAT_RGB888) && s->pitch % 4 == 0) {
    // At a scale the canvas is drawn onto the window's pixels; what it does not
    // cover is black.
    auto* px = static_cast<uint32_t*>(s->pixels);
    SDL_FillRect(s, nullptr, 0);
    (void)ScaleCanvas(argb, cw, ch, pitch, px, s->w, s->h, s->pitch / 4, m.scale, DamageRect{0, 0, cw, ch});
  } else if (fmt == SDL_PIXELFORMAT_ARGB8888 || fmt == SDL_PIXELFORMAT_RGB888) {
    CopyRows(argb, pitch, std::min(cw, sw), std::min(ch, sh), static_cast<uint8_t*>(s->pixels), s->pitch, sw, sh);
  } else {
    SDL_FillRect(s, nullptr, 0);
    SDL_ConvertPixels(std::min(cw, sw), std::min(ch, sh), SDL_PIXELFORMAT_ARGB8888, argb, pitch * 4, fmt, s->pixels,
                      s->pitch);
  }
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  SDL_UpdateWindowSurface(m.window);
}

// Only the changed rectangles reach the window: each is copied into the window's
// framebuffer and handed to the window system alone, so a blinking caret costs a
// few hundred bytes, not the whole canvas.
void SdlPlatform::PresentRects(const uint32_t* argb, int width, int height, int pitch, const DamageRect* rects,
                               int count) {
  Impl& m = *impl_;
  if (!m.window || !argb || width <= 0 || height <= 0 || pitch < width) return;
  if (count <= 0 || !rects) return;
  DamageRect clipped[FrameDamage::kMaxRects];
  const int n = ClipDamageRects(rects, count, std::min(width, m.width), std::min(height, m.height), clipped);
  if (n < 0) return Present(argb, width, height, pitch);
  if (n == 0) return;
  SDL_Rect cut[FrameDamage::kMaxRects];
  for (int i = 0; i < n; ++i) {
    const DamageRect& r = clipped[i];
    cut[i] = SDL_Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  }

  if (m.options.present == PresentPath::kStreamingTexture && m.renderer) {
    // The texture keeps the rest; only the rectangles are written, then it is drawn.
    if (!m.texture || m.textureW != m.width || m.textureH != m.height) return Present(argb, width, height, pitch);
    for (int i = 0; i < n; ++i) {
      const SDL_Rect& r = cut[i];
      SDL_UpdateTexture(m.texture, &r, argb + size_t(r.y) * size_t(pitch) + size_t(r.x), pitch * 4);
    }
    SDL_RenderCopy(m.renderer, m.texture, nullptr, nullptr);
    SDL_RenderPresent(m.renderer);
    return;
  }

  SDL_Surface* s = m.WindowSurface();
  if (!s) return;
  const Uint32 fmt = s->format->format;
  if (fmt != SDL_PIXELFORMAT_ARGB8888 && fmt != SDL_PIXELFORMAT_RGB888) return Present(argb, width, height, pitch);
  if (m.scale != 1.0) {
    if (s->pitch % 4 != 0) return Present(argb, width, height, pitch);
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    int shown = 0;
    for (int i = 0; i < n; ++i) {
      const DamageRect px =
          ScaleCanvas(argb, std::min(width, m.width), std::min(height, m.height), pitch,
                      static_cast<uint32_t*>(s->pixels), s->w, s->h, s->pitch / 4, m.scale, clipped[i]);
      if (!px.Empty()) cut[shown++] = SDL_Rect{px.left, px.top, px.right - px.left, px.bottom - px.top};
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (shown > 0) SDL_UpdateWindowSurfaceRects(m.window, cut, shown);
    return;
  }
  if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
  for (int i = 0; i < n; ++i) {
    SDL_Rect& r = cut[i];
    r.w = std::min(r.x + r.w, s->w) - r.x;
    r.h = std::min(r.y + r.h, s->h) - r.y;
    if (r.w <= 0 || r.h <= 0) continue;
    auto* dst = static_cast<uint8_t*>(s->pixels) + size_t(r.y) * size_t(s->pitch) + size_t(r.x) * 4;
    const uint32_t* src = argb + size_t(r.y) * size_t(pitch) + size_t(r.x);
    for (int y = 0; y < r.h; ++y)
      std::memcpy(dst + size_t(y) * size_t(s->pitch), src + size_t(y) * size_t(pitch), size_t(r.w) * 4);
  }
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  SDL_UpdateWindowSurfaceRects(m.window, cut, n);
}

// ---------------------------------------------------------------------------
// [SECTION] pacing and input
void SdlPlatform::PumpEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) impl_->HandleEvent(e, WindowDamage());
}

// One look at the event queue per frame, after the sleep: what came in during the
// frame's work or the sleep is read by the next frame either way, so a look before
// the sleep would only cost a second round trip to the display.
void SdlPlatform::PaceFrame(double fps) {
  impl_->pacer.Pace(fps);
  PumpEvents();
}

// A screen left alone need not wake 120 times a second to find no input: it waits
// in SDL for the next event (the display connection becomes readable, or another
// thread pushes one), then sleeps on to the frame boundary the polling loop would
// have read that event at.
void SdlPlatform::PaceFrameUntilInput(double fps, int maxWaitMs) {
  PaceFrame(fps);
  if (maxWaitMs <= 0 || !impl_->mouse.empty() || !impl_->keys.empty() || !IsRunning()) return;
  SDL_Event e;
  if (SDL_WaitEventTimeout(&e, maxWaitMs) != 0) impl_->HandleEvent(e, WindowDamage());
  impl_->pacer.SkipTo(fps, FramePacer::Clock::now());
  PaceFrame(fps);
}

// SDL's queue takes events from any thread: a user event ends the wait above (it
// is no input; the event handler passes it by).
void SdlPlatform::WakeFrame() {
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  (void)SDL_PushEvent(&e);
}

bool SdlPlatform::HasMouseMsg() { return !impl_->mouse.empty(); }

bool SdlPlatform::NextMouseMsg(MouseMsg* out) {
  if (impl_->mouse.empty()) return false;
  if (out) *out = impl_->mouse.front();
  impl_->mouse.pop_front();
  return true;
}

bool SdlPlatform::HasKeyMsg() { return !impl_->keys.empty(); }

bool SdlPlatform::NextKeyMsg(KeyMsg* out) {
  if (impl_->keys.empty()) return false;
  if (out) *out = impl_->keys.front();
  impl_->keys.pop_front();
  return true;
}

void SdlPlatform::PointerPosition(int* x, int* y) {
  // Where the pointer is now, relative to the window, also outside it. Over the
  // window the motion events say it exactly; the global state is a cache that X
  // refreshes only on raw input events, which a re-created window may no longer
  // receive (the pointer then seemed to stand still where the start page was left).
  int gx = 0, gy = 0, wx = 0, wy = 0;
  if (impl_->window && SDL_GetMouseFocus() == impl_->window) {
    SDL_GetMouseState(&gx, &gy);
    if (x) *x = impl_->Un(gx);
    if (y) *y = impl_->Un(gy);
    return;
  }
  SDL_GetGlobalMouseState(&gx, &gy);
  if (impl_->window) SDL_GetWindowPosition(impl_->window, &wx, &wy);
  if (x) *x = impl_->Un(gx - wx);
  if (y) *y = impl_->Un(gy - wy);
}

bool SdlPlatform::IsKeyDown(int vk) {
  int count = 0;
  const Uint8* state = SDL_GetKeyboardState(&count);
  auto down = [&](SDL_Scancode sc) { return sc > 0 && int(sc) < count && state[sc]; };
  if (vk >= 'a' && vk <= 'z') vk -= 'a' - 'A';
  if (vk >= 'A' && vk <= 'Z')  // letters follow the keyboard layout
    return down(SDL_GetScancodeFromKey(SDLK_a + (vk - 'A')));
  if (vk >= '1' && vk <= '9') return down(SDL_Scancode(SDL_SCANCODE_1 + (vk - '1')));
  switch (vk) {
    case '0': return down(SDL_SCANCODE_0);
    case kVkControl: return down(SDL_SCANCODE_LCTRL) || down(SDL_SCANCODE_RCTRL);
    case kVkShift: return down(SDL_SCANCODE_LSHIFT) || down(SDL_SCANCODE_RSHIFT);
    case kVkAlt: return down(SDL_SCANCODE_LALT) || down(SDL_SCANCODE_RALT);
    case kVkBack: return down(SDL_SCANCODE_BACKSPACE);
    case kVkTab: return down(SDL_SCANCODE_TAB);
    case kVkReturn: return down(SDL_SCANCODE_RETURN) || down(SDL_SCANCODE_KP_ENTER);
    case kVkEscape: return down(SDL_SCANCODE_ESCAPE);
    case kVkPageUp: return down(SDL_SCANCODE_PAGEUP);
    case kVkPageDown: return down(SDL_SCANCODE_PAGEDOWN);
    case kVkEnd: return down(SDL_SCANCODE_END);
    case kVkHome: return down(SDL_SCANCODE_HOME);
    case kVkLeft: return down(SDL_SCANCODE_LEFT);
    case kVkUp: return down(SDL_SCANCODE_UP);
    case kVkRight: return down(SDL_SCANCODE_RIGHT);
    case kVkDown: return down(SDL_SCANCODE_DOWN);
    case kVkDelete: return down(SDL_SCANCODE_DELETE);
    default: return false;
  }
}

void SdlPlatform::SetTextInputRect(const TextInputRect& rect) {
  if (impl_->inputRect == rect) return;
  impl_->inputRect = rect;
  impl_->ApplyTextInputRect();
}

bool SdlPlatform::PostTextInputForTest(const std::string& utf8) {
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_TEXTINPUT;
  e.text.windowID = impl_->window ? SDL_GetWindowID(impl_->window) : 0;
  // Cut to the event's buffer at a character boundary.
  size_t n = 0;
  while (n < utf8.size()) {
    size_t len = Utf8SequenceLength(static_cast<unsigned char>(utf8[n]));
    if (n + len >= sizeof e.text.text) break;
    n += len;
  }
  std::memcpy(e.text.text, utf8.data(), std::min(n, utf8.size()));
  return SDL_PushEvent(&e) > 0;
}

bool SdlPlatform::PostQuitForTest() {
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_QUIT;
  return SDL_PushEvent(&e) > 0;
}

// ---------------------------------------------------------------------------
// [SECTION] clipboard
bool SdlPlatform::SetClipboardText(const std::string& gbk) {
  std::string utf8 = GbkToUtf8(std::string_view(gbk.c_str()));  // C text: up to the first zero
  return SDL_SetClipboardText(utf8.c_str()) == 0;
}

std::string SdlPlatform::ClipboardText() {
  if (!SDL_HasClipboardText()) return std::string();
  char* text = SDL_GetClipboardText();
  if (!text) return std::string();
  std::string gbk = Utf8ToGbk(text);
  SDL_free(text);
  return gbk;
}

// ---------------------------------------------------------------------------
// [SECTION] shell, dialogs, time
bool SdlPlatform::OpenInShell(const std::string& gbkPathOrUrl) { return PosixOpenInShell(gbkPathOrUrl); }
bool SdlPlatform::LaunchProgram(const std::string& gbkPath) { return PosixLaunchProgram(gbkPath); }
std::string SdlPlatform::FileDialog(const FileDialogRequest& request) { return PosixFileDialog(request); }

uint32_t SdlPlatform::Ticks() {
  // Like a tick count: milliseconds of the monotonic clock, wrapping at 2^32.
  return uint32_t(MonotonicMs());
}

LocalTime SdlPlatform::Now() { return SystemLocalTime(); }

void SdlPlatform::SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace kv
