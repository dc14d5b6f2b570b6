// The scripted, windowless backend. See headless_platform.h for what it does.
//
// [SECTION] civil dates
// [SECTION] construction
// [SECTION] window
// [SECTION] input
// [SECTION] window state for the script
// [SECTION] clipboard, shell, dialogs
// [SECTION] presented canvas
// [SECTION] clock
#include "platform/headless/headless_platform.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace kv {

// [SECTION] civil dates
// Civil dates (proleptic Gregorian), so Now() rolls over midnight, month ends,
// leap days and years without depending on the host's time zone.
namespace {

// Counts days from 1970-01-01, negative before it. The year is taken to begin in March, which puts
// the leap day at its end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080;
// 4 * 146097 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  // Integer division rounds toward zero; taking off 399 first makes a negative year round down, so
  // yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // (153 * n + 2) / 5 gives the days before the n-th month after March: 0, 31, 61, 92 and so on,
  // the 31 and 30 day months falling into place without a table.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, using the same March-based year and 400-year eras of 146097 days.
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: for doe 146096 the sum is 145999, giving year 399, where 146000 would spill into year
  // 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so 10 and 11 are January and February; those two belong to the
  // next calendar year, which the last line adds back.
  const int64_t mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *m = int(mp < 10 ? mp + 3 : mp - 9);
  *y = int(yoe + era * 400 + (*m <= 2));
}

// Rounds down for negative values as well: -1 ms over a day's length gives -1, the day before,
// where plain division would give 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Works in whole days plus milliseconds of the day, so `ms` may be negative or span years.
// 23:59:59.999 plus 2 ms gives 86400001, which carries one day and leaves 00:00:00.001. The
// weekday of `t` is ignored and computed afresh.
LocalTime AddMilliseconds(const LocalTime& t, int64_t ms) {
  const int64_t kDayMs = 86400000;
  int64_t days = DaysFromCivil(t.year, std::clamp(t.month, 1, 12), std::clamp(t.day, 1, 31));
  int64_t dayMs = ((int64_t(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond + ms;
  // The carry is read from the unreduced dayMs, so this must come before the next line brings it
  // into 0 to 86399999.
  days += FloorDiv(dayMs, kDayMs);
  dayMs -= FloorDiv(dayMs, kDayMs) * kDayMs;
  LocalTime out;
  CivilFromDays(days, &out.year, &out.month, &out.day);
  out.hour = int(dayMs / 3600000);
  out.minute = int(dayMs / 60000 % 60);
  out.second = int(dayMs / 1000 % 60);
  out.millisecond = int(dayMs % 1000);
  // Sunday is 0. The remainder is negative before 1970, hence the + 7: day -1 gives (-1 + 7 + 4) %
  // 7 = 3, a Wednesday.
  out.weekday = int(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  return out;
}

// [SECTION] construction
HeadlessPlatform::HeadlessPlatform(const HeadlessOptions& options)
    : options_(options),
      realStart_(FramePacer::Clock::now()),
      frameThread_(std::this_thread::get_id()),
      workArea_(options.workArea) {}

HeadlessPlatform::~HeadlessPlatform() {
  // Let every sleeper go and wait until they have left before the members die.
  std::unique_lock<std::mutex> lock(mu_);
  // Set under the lock before the wake-up, so a sleeper in SleepMs finds its condition true
  // whatever the clock says. The wait below releases mu_, which the sleepers need to count
  // themselves out.
  closing_ = true;
  timeCv_.notify_all();
  sleepersCv_.wait(lock, [&] { return sleepers_ == 0; });
}

// The caller holds mu_. Milliseconds since construction on either clock; the virtual one moves
// only through AdvanceLocked.
uint64_t HeadlessPlatform::NowMsLocked() {
  if (options_.virtualClock) return virtualMs_;
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(FramePacer::Clock::now() - realStart_).count());
}

// The caller holds mu_. All sleepers are woken because each waits for its own time and checks it
// again.
void HeadlessPlatform::AdvanceLocked(uint64_t ms) {
  virtualMs_ += ms;
  timeCv_.notify_all();
}

// [SECTION] window
void HeadlessPlatform::FailWindowOpensFrom(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  // Compared with the running number of OpenWindow calls, starting at 1: with 2 the first call can
  // succeed and all later ones fail. Zero or less turns the failures off.
  failOpensFrom_ = n;
}

bool HeadlessPlatform::OpenWindow(int width, int height, int x, int y) {
  std::lock_guard<std::mutex> lock(mu_);
  // Counted before the checks, so a call refused for its size also moves the count towards
  // failOpensFrom_. A refused call changes no window state and leaves no entry in windowCalls_.
  ++openCalls_;
  if (width <= 0 || height <= 0) return false;
  if (failOpensFrom_ > 0 && openCalls_ >= failOpensFrom_) return false;
  windowOpen_ = true;
  width_ = width;
  height_ = height;
  x_ = x;
  y_ = y;
  minimized_ = false;
  windowCalls_.push_back({WindowCall::kOpen, width, height, x, y});
  return true;
}

void HeadlessPlatform::CloseWindow() {
  std::lock_guard<std::mutex> lock(mu_);
  // Size, place and running_ stay as they were, so the last geometry can still be asked for and
  // IsRunning does not turn false by this.
  windowOpen_ = false;
  windowCalls_.push_back({WindowCall::kClose, width_, height_, x_, y_});
}

bool HeadlessPlatform::IsRunning() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

void HeadlessPlatform::MoveWindow(int x, int y) {
  std::lock_guard<std::mutex> lock(mu_);
  x_ = x;
  y_ = y;
  windowCalls_.push_back({WindowCall::kMove, width_, height_, x, y});
  inputRects_.push_back(inputRect_);  // handed on again at the new screen place
}

void HeadlessPlatform::WindowPosition(int* x, int* y) {
  std::lock_guard<std::mutex> lock(mu_);
  if (x) *x = x_;
  if (y) *y = y_;
}

void HeadlessPlatform::SetCaption(const std::string& gbk) {
  std::lock_guard<std::mutex> lock(mu_);
  caption_ = gbk;
}

// Gives up the foreground too, as Activate takes both back. SetMinimized, by contrast, changes the
// one flag and records no call.
void HeadlessPlatform::Minimize() {
  std::lock_guard<std::mutex> lock(mu_);
  minimized_ = true;
  foreground_ = false;
  windowCalls_.push_back({WindowCall::kMinimize, width_, height_, x_, y_});
}

bool HeadlessPlatform::IsMinimized() {
  std::lock_guard<std::mutex> lock(mu_);
  return minimized_;
}

bool HeadlessPlatform::IsForeground() {
  std::lock_guard<std::mutex> lock(mu_);
  return foreground_ && windowOpen_;
}

void HeadlessPlatform::Activate() {
  std::lock_guard<std::mutex> lock(mu_);
  minimized_ = false;
  foreground_ = true;
  windowCalls_.push_back({WindowCall::kActivate, width_, height_, x_, y_});
}

WorkArea HeadlessPlatform::DesktopWorkArea() {
  std::lock_guard<std::mutex> lock(mu_);
  return workArea_;
}

// Shows the whole canvas: the stored image is rebuilt in black at window size, then the part both
// share is copied in. The statistics count the full window, even when the canvas is refused below
// and the image stays black.
void HeadlessPlatform::Present(const uint32_t* argb, int width, int height, int pitch) {
  std::lock_guard<std::mutex> lock(mu_);
  ++presentCount_;
  // Window-sized: what the canvas does not cover stays black, like a fresh window.
  int w = windowOpen_ ? width_ : std::max(width, 0);
  // With no window open the canvas itself sets the size, so a picture can be presented and read
  // back without OpenWindow.
  int h = windowOpen_ ? height_ : std::max(height, 0);
  presented_.width = w;
  presented_.height = h;
  presented_.pixels.assign(size_t(w) * size_t(h), 0xFF000000u);
  lastRects_.assign(1, DamageRect{0, 0, w, h});
  presentedPixels_ += uint64_t(w) * uint64_t(h);
  if (!argb || width <= 0 || height <= 0 || pitch < width) return;
  // Rows are copied one by one because the source rows lie `pitch` pixels apart, not bytes, while
  // the stored rows are exactly w wide.
  int cw = std::min(w, width), ch = std::min(h, height);
  for (int y = 0; y < ch; ++y)
    std::memcpy(&presented_.pixels[size_t(y) * w], argb + size_t(y) * size_t(pitch), size_t(cw) * sizeof(uint32_t));
}

void HeadlessPlatform::PresentRects(const uint32_t* argb, int width, int height, int pitch, const DamageRect* rects,
                                    int count) {
  {
    // Held only within this block: Present takes the same non-recursive mutex, so the fall-through
    // to it must happen after the lock is released.
    std::lock_guard<std::mutex> lock(mu_);
    const int w = windowOpen_ ? width_ : std::max(width, 0);
    const int h = windowOpen_ ? height_ : std::max(height, 0);
    // A window whose size changed shows nothing yet: the whole canvas goes.
    const bool fresh = presented_.width != w || presented_.height != h;
    if (!fresh) {
      // Counted here for the partial path alone; the whole-canvas path is counted inside Present,
      // so each call adds one.
      ++presentCount_;
      lastRects_.clear();
      if (!argb || width <= 0 || height <= 0 || pitch < width || !rects) return;
      const int cw = std::min(w, width), ch = std::min(h, height);
      for (int i = 0; i < count; ++i) {
        // Clipped to what window and canvas share. Pixels outside the rectangles keep what earlier
        // presents put there, so a forgotten mark shows up as stale content in the image.
        const DamageRect r{std::max(rects[i].left, 0), std::max(rects[i].top, 0), std::min(rects[i].right, cw),
                           std::min(rects[i].bottom, ch)};
        if (r.Empty()) continue;
        lastRects_.push_back(r);
        presentedPixels_ += uint64_t(r.Area());
        for (int y = r.top; y < r.bottom; ++y)
          std::memcpy(&presented_.pixels[size_t(y) * w + size_t(r.left)], argb + size_t(y) * size_t(pitch) + r.left,
                      size_t(r.right - r.left) * sizeof(uint32_t));
      }
      return;
    }
  }
  Present(argb, width, height, pitch);
}

// Ends a frame: time moves first, then the frame number, then the pointer, so messages stamped for
// the new frame become visible together with its time. A rate that is not a positive finite number
// still counts a frame but moves no virtual time.
void HeadlessPlatform::PaceFrame(double fps) {
  bool real;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Whoever paces becomes the frame thread; SleepMs uses this to decide who moves the virtual
    // clock.
    frameThread_ = std::this_thread::get_id();
    real = !options_.virtualClock;
    if (!real && fps > 0 && std::isfinite(fps)) {
      // The part below a millisecond is carried over so the rate holds on average: at 80 fps a
      // frame is 12.5 ms and the steps alternate 12, 13, 12, 13.
      double step = 1000.0 / fps + fraction_;
      double whole = std::floor(step);
      fraction_ = step - whole;
      AdvanceLocked(uint64_t(whole));
    }
  }
  // Runs outside the lock, so other threads can use the platform while this one really sleeps.
  if (real) pacer_.Pace(fps);  // only the frame thread paces; pacer_ is its own
  std::lock_guard<std::mutex> lock(mu_);
  ++frame_;
  UpdatePointerLocked();
}

// [SECTION] input
// The pointer stands where the latest visible mouse message put it, as the real
// pointer would when the message was made.
void HeadlessPlatform::UpdatePointerLocked() {
  // The largest sequence number makes this the first message after the current frame, so the one
  // before it is the latest due. With messages for frames 3, 5 and 8 in frame 5, the pointer goes
  // to that of frame 5. If none is due or left in the queue, the pointer stays where it is.
  auto end = mouse_.upper_bound(Stamped{frame_, UINT64_MAX});
  if (end == mouse_.begin()) return;
  --end;
  pointerX_ = end->second.x;
  pointerY_ = end->second.y;
}

bool HeadlessPlatform::HasMouseMsg() {
  std::lock_guard<std::mutex> lock(mu_);
  // The queue is ordered by frame, so looking at the first message is enough: if that one is not
  // due, none is.
  return !mouse_.empty() && mouse_.begin()->first.frame <= frame_;
}

// Hands out due messages in order and leaves those of later frames hidden. A null `out` drops the
// message. The pointer does not move here; it did when the message became due.
bool HeadlessPlatform::NextMouseMsg(MouseMsg* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (mouse_.empty() || mouse_.begin()->first.frame > frame_) return false;
  if (out) *out = mouse_.begin()->second;
  mouse_.erase(mouse_.begin());
  return true;
}

bool HeadlessPlatform::HasKeyMsg() {
  std::lock_guard<std::mutex> lock(mu_);
  return !keys_.empty() && keys_.begin()->first.frame <= frame_;
}

bool HeadlessPlatform::NextKeyMsg(KeyMsg* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (keys_.empty() || keys_.begin()->first.frame > frame_) return false;
  if (out) *out = keys_.begin()->second;
  keys_.erase(keys_.begin());
  return true;
}

void HeadlessPlatform::PointerPosition(int* x, int* y) {
  std::lock_guard<std::mutex> lock(mu_);
  if (x) *x = pointerX_;
  if (y) *y = pointerY_;
}

// Reports what SetKeyDown set; pushing key messages does not change it. Both fold lower-case
// letters to upper case, so 'a' and 'A' name the same key.
bool HeadlessPlatform::IsKeyDown(int vk) {
  std::lock_guard<std::mutex> lock(mu_);
  if (vk >= 'a' && vk <= 'z') vk -= 'a' - 'A';
  return keysDown_.count(vk) != 0;
}

void HeadlessPlatform::PushMouse(const MouseMsg& msg, uint64_t frame) {
  std::lock_guard<std::mutex> lock(mu_);
  // The sequence number keeps messages of one frame in the order they were pushed. A frame already
  // reached makes the message due at once, which is why the pointer is updated right after.
  mouse_.emplace(Stamped{frame, seq_++}, msg);
  UpdatePointerLocked();
}

void HeadlessPlatform::PushKey(const KeyMsg& msg, uint64_t frame) {
  std::lock_guard<std::mutex> lock(mu_);
  keys_.emplace(Stamped{frame, seq_++}, msg);
}

// This and the helpers below only build the message. PushMouse and PushKey take the lock, so it
// must not be held here.
void HeadlessPlatform::PushMousePress(int x, int y, uint64_t frame, int flags) {
  PushMouse(MouseMsg{x, y, kMousePress, flags, 0}, frame);
}
void HeadlessPlatform::PushMouseRelease(int x, int y, uint64_t frame, int flags) {
  PushMouse(MouseMsg{x, y, kMouseRelease, flags, 0}, frame);
}
void HeadlessPlatform::PushMouseMove(int x, int y, uint64_t frame, int flags) {
  PushMouse(MouseMsg{x, y, kMouseMove, flags, 0}, frame);
}
void HeadlessPlatform::PushWheel(int x, int y, int delta, uint64_t frame) {
  PushMouse(MouseMsg{x, y, kMouseWheel, 0, delta}, frame);
}
void HeadlessPlatform::PushKeyDown(int vk, uint64_t frame) { PushKey(KeyMsg{kKeyDown, vk, 0, {}}, frame); }

// Sends one message per byte, so a two-byte GBK character arrives as two. Reading the bytes as
// unsigned keeps those from 0x80 up positive; zero bytes are skipped.
void HeadlessPlatform::PushChars(const std::string& gbk, uint64_t frame) {
  for (unsigned char c : gbk)
    if (c != 0) PushKey(KeyMsg{kKeyChar, c, 0, {}}, frame);
}

void HeadlessPlatform::SetKeyDown(int vk, bool down) {
  std::lock_guard<std::mutex> lock(mu_);
  if (vk >= 'a' && vk <= 'z') vk -= 'a' - 'A';
  if (down)
    keysDown_.insert(vk);
  else
    keysDown_.erase(vk);
}

// Runs the text through text_, which PushKeyStroke and PushComposition share, and stamps what
// comes out in its order. The lock is held throughout, so no other push gets between the messages
// of one commit.
void HeadlessPlatform::PushCommit(const std::string& utf8, uint64_t frame, int flags) {
  std::lock_guard<std::mutex> lock(mu_);
  std::deque<KeyMsg> out;
  text_.Text(utf8, flags, &out);
  for (KeyMsg& k : out) keys_.emplace(Stamped{frame, seq_++}, std::move(k));
}

// Plays one key with its modifiers: text_ hears of the key before its text, and the text is handed
// over even when a control code was queued first.
void HeadlessPlatform::PushKeyStroke(char key, int flags, uint64_t frame) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool ctrl = (flags & kMouseCtrl) != 0;
  text_.KeyDown(ctrl, false);
  const char lower = (key >= 'A' && key <= 'Z') ? char(key - 'A' + 'a') : key;
  // Ctrl with a letter gives its control code whatever the case: 'C' becomes 'c', then 'c' - 'a' +
  // 1 = 3.
  if (ctrl && lower >= 'a' && lower <= 'z')
    keys_.emplace(Stamped{frame, seq_++}, KeyMsg{kKeyChar, lower - 'a' + 1, flags, {}});
  std::deque<KeyMsg> out;
  text_.Text(std::string(1, key), flags, &out);
  for (KeyMsg& k : out) keys_.emplace(Stamped{frame, seq_++}, std::move(k));
}

void HeadlessPlatform::PushComposition(const std::string& utf8, int cursorChars, uint64_t frame) {
  std::lock_guard<std::mutex> lock(mu_);
  std::deque<KeyMsg> out;
  text_.Editing(utf8, cursorChars, 0, &out);
  for (KeyMsg& k : out) keys_.emplace(Stamped{frame, seq_++}, std::move(k));
}

void HeadlessPlatform::SetTextInputRect(const TextInputRect& rect) {
  std::lock_guard<std::mutex> lock(mu_);
  // A repeated rectangle leaves no entry, so the record shows changes only, apart from the repeats
  // MoveWindow adds.
  if (rect == inputRect_) return;
  inputRect_ = rect;
  inputRects_.push_back(rect);
}

std::vector<TextInputRect> HeadlessPlatform::TextInputRects() {
  std::lock_guard<std::mutex> lock(mu_);
  return inputRects_;
}

TextInputRect HeadlessPlatform::CurrentTextInputRect() {
  std::lock_guard<std::mutex> lock(mu_);
  return inputRect_;
}

// Holds until the next PaceFrame or PushMouse, which puts the pointer back on the latest due mouse
// message still waiting in the queue, if there is one.
void HeadlessPlatform::SetPointerPosition(int x, int y) {
  std::lock_guard<std::mutex> lock(mu_);
  pointerX_ = x;
  pointerY_ = y;
}

// Counts messages for later frames too, so it can be above zero while HasMouseMsg says false.
size_t HeadlessPlatform::PendingMouseMsgs() {
  std::lock_guard<std::mutex> lock(mu_);
  return mouse_.size();
}

size_t HeadlessPlatform::PendingKeyMsgs() {
  std::lock_guard<std::mutex> lock(mu_);
  return keys_.size();
}

// [SECTION] window state for the script
void HeadlessPlatform::SetForeground(bool foreground) {
  std::lock_guard<std::mutex> lock(mu_);
  // Changes the flag alone and records no window call, so the record holds only what the program
  // asked for. IsForeground still needs an open window.
  foreground_ = foreground;
}
void HeadlessPlatform::SetMinimized(bool minimized) {
  std::lock_guard<std::mutex> lock(mu_);
  minimized_ = minimized;
}
void HeadlessPlatform::RequestClose() {
  std::lock_guard<std::mutex> lock(mu_);
  // The window stays open: the program sees IsRunning turn false and has to call CloseWindow
  // itself.
  running_ = false;
}
void HeadlessPlatform::SetWorkArea(const WorkArea& area) {
  std::lock_guard<std::mutex> lock(mu_);
  workArea_ = area;
}
std::vector<WindowCall> HeadlessPlatform::WindowCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  // Returned as a copy made under the lock, as the other records are, so the caller can read it
  // while other threads go on adding.
  return windowCalls_;
}
bool HeadlessPlatform::WindowOpen() {
  std::lock_guard<std::mutex> lock(mu_);
  return windowOpen_;
}
void HeadlessPlatform::WindowSize(int* width, int* height) {
  std::lock_guard<std::mutex> lock(mu_);
  if (width) *width = width_;
  if (height) *height = height_;
}
std::string HeadlessPlatform::Caption() {
  std::lock_guard<std::mutex> lock(mu_);
  return caption_;
}

// [SECTION] clipboard, shell, dialogs
bool HeadlessPlatform::SetClipboardText(const std::string& gbk) {
  std::lock_guard<std::mutex> lock(mu_);
  // The system clipboard holds C text: it ends at the first zero byte.
  clipboard_ = gbk.substr(0, gbk.find('\0'));
  return true;
}
std::string HeadlessPlatform::ClipboardText() {
  std::lock_guard<std::mutex> lock(mu_);
  return clipboard_;
}
// No lock here, since SetClipboardText takes it. The text is cut at a zero byte in the same way.
void HeadlessPlatform::SetClipboardFromTest(const std::string& gbk) { SetClipboardText(gbk); }

// Starts nothing: the path or address is recorded for ShellOpens and success is reported.
// LaunchProgram does the same with its own list.
bool HeadlessPlatform::OpenInShell(const std::string& gbkPathOrUrl) {
  std::lock_guard<std::mutex> lock(mu_);
  shellOpens_.push_back(gbkPathOrUrl);
  return true;
}
bool HeadlessPlatform::LaunchProgram(const std::string& gbkPath) {
  std::lock_guard<std::mutex> lock(mu_);
  launches_.push_back(gbkPath);
  return true;
}
std::vector<std::string> HeadlessPlatform::ShellOpens() {
  std::lock_guard<std::mutex> lock(mu_);
  return shellOpens_;
}
std::vector<std::string> HeadlessPlatform::LaunchedPrograms() {
  std::lock_guard<std::mutex> lock(mu_);
  return launches_;
}

// Answers at once with the next queued path, in the order of QueueDialogAnswer. The request is
// recorded either way, and once the answers have run out the result is an empty string.
std::string HeadlessPlatform::FileDialog(const FileDialogRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
  dialogRequests_.push_back(request);
  if (nextDialogAnswer_ >= dialogAnswers_.size()) return std::string();
  return dialogAnswers_[nextDialogAnswer_++];
}
void HeadlessPlatform::QueueDialogAnswer(const std::string& gbkPath) {
  std::lock_guard<std::mutex> lock(mu_);
  dialogAnswers_.push_back(gbkPath);
}
std::vector<FileDialogRequest> HeadlessPlatform::DialogRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  return dialogRequests_;
}

// [SECTION] presented canvas
PresentedImage HeadlessPlatform::Presented() {
  std::lock_guard<std::mutex> lock(mu_);
  return presented_;
}
uint64_t HeadlessPlatform::PresentCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return presentCount_;
}
std::vector<DamageRect> HeadlessPlatform::LastPresentRects() {
  std::lock_guard<std::mutex> lock(mu_);
  return lastRects_;
}
uint64_t HeadlessPlatform::PresentedPixels() {
  std::lock_guard<std::mutex> lock(mu_);
  return presentedPixels_;
}

bool HeadlessPlatform::WritePresentedPng(const std::string& path) {
  // Works on a copy, so the lock is not held during the conversion and the file write. An image
  // without pixels, as before the first present, gives false.
  PresentedImage img = Presented();
  if (img.width <= 0 || img.height <= 0) return false;
  std::vector<unsigned char> rgba(size_t(img.width) * img.height * 4);
  for (size_t i = 0; i < img.pixels.size(); ++i) {
    uint32_t p = img.pixels[i];
    // Turns each ARGB word into the bytes R, G, B, A: 0x00112233 becomes 11 22 33 FF. The alpha is
    // forced to opaque, whatever the canvas held.
    rgba[i * 4 + 0] = (p >> 16) & 0xFF;
    rgba[i * 4 + 1] = (p >> 8) & 0xFF;
    rgba[i * 4 + 2] = p & 0xFF;
    rgba[i * 4 + 3] = 0xFF;
  }
  return stbi_write_png(path.c_str(), img.width, img.height, 4, rgba.data(), img.width * 4) != 0;
}

// [SECTION] clock
uint32_t HeadlessPlatform::Ticks() {
  std::lock_guard<std::mutex> lock(mu_);
  // Keeps the low 32 bits, so the count wraps: a sum of 4294967301 reads as 5. Callers should
  // compare ticks by their difference.
  return uint32_t(options_.startTicks + NowMsLocked());
}

LocalTime HeadlessPlatform::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  return AddMilliseconds(options_.startTime, int64_t(NowMsLocked()));
}

// Takes one of three ways: a real sleep on the real clock, an advance of the virtual clock on the
// frame thread, or a wait on any other thread until somebody else has moved the clock far enough.
void HeadlessPlatform::SleepMs(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!options_.virtualClock) {
    // Released before the real sleep, which would otherwise block every other call to the
    // platform.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  // Nobody else moves the clock for the frame thread: its sleep advances it.
  if (std::this_thread::get_id() == frameThread_) {
    // This also wakes the other threads whose time has come.
    AdvanceLocked(ms);
    return;
  }
  // The target is fixed once, so several small advances add up: a sleep of 50 begun at 100 ends
  // when the clock reaches 150, be it by 30 and 20 or in one step. A sleep of 0 returns without
  // waiting.
  const uint64_t until = virtualMs_ + ms;
  ++sleepers_;
  // Tells WaitForSleepers that one more thread has settled. The second notification below is for
  // the destructor, which waits for the count to fall to zero.
  sleepersCv_.notify_all();
  timeCv_.wait(lock, [&] { return closing_ || virtualMs_ >= until; });
  --sleepers_;
  sleepersCv_.notify_all();
}

uint64_t HeadlessPlatform::Frame() {
  std::lock_guard<std::mutex> lock(mu_);
  return frame_;
}

uint64_t HeadlessPlatform::VirtualMs() {
  std::lock_guard<std::mutex> lock(mu_);
  // On the real clock this is the real time since construction.
  return NowMsLocked();
}

void HeadlessPlatform::AdvanceTime(uint64_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  // Without effect on the real clock, which nobody can push forward.
  if (options_.virtualClock) AdvanceLocked(ms);
}

int HeadlessPlatform::Sleepers() {
  std::lock_guard<std::mutex> lock(mu_);
  return sleepers_;
}

// Lets a script wait until its threads are asleep before it calls AdvanceTime; a thread arriving
// later would count its sleep from the advanced time. The limit is real time even with the virtual
// clock, and false means it ran out. On the real clock sleepers are not counted, so any n above
// zero times out.
bool HeadlessPlatform::WaitForSleepers(int n, uint32_t realTimeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return sleepersCv_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return sleepers_ >= n; });
}

}  // namespace kv
