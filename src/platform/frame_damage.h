// Frame damage: what has changed on screen since the last frame that was drawn.
//
// The frame loop keeps reading input and pacing at its rates, but a frame in which
// nothing is marked is neither drawn nor presented. Whatever changes what it shows
// marks the frame through this one interface: input arriving, a panel, menu or box
// changing state, a stream showing new text, a countdown or running dots moving, a
// drag, a new window size. Things that follow the caret blink say where they blink
// while they are drawn; a change of the blink phase then marks exactly those places.
//
// A frame that draws takes the damage: the rectangles it redraws (its drawing is
// clipped to their bounds) and presents. With KORVALIN_DAMAGE_CHECK=1 in the
// environment every frame is drawn whole and compared with what the marks would
// have shown; a difference is logged and counted (Misses()), so a forgotten mark is
// caught by the tests that switch the check on.
//
// Marks may come from any thread; taking the damage is the drawing thread's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kv {

// A half-open rectangle in window coordinates: left <= x < right, top <= y < bottom.
struct DamageRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
  int64_t Area() const { return Empty() ? 0 : int64_t(right - left) * (bottom - top); }
  bool operator==(const DamageRect&) const = default;
};

class FrameDamage {
 public:
  // More separate rectangles than this are merged into their bounds.
  static constexpr int kMaxRects = 8;

  FrameDamage();  // the check mode from the environment

  // The whole window changed.
  void MarkDirty();
  // One rectangle changed (window coordinates, half-open).
  void MarkDirty(int left, int top, int right, int bottom);
  void MarkDirty(const DamageRect& rect) { MarkDirty(rect.left, rect.top, rect.right, rect.bottom); }
  // The whole window changes in this frame and in the next two: input is acted on
  // in the frame it arrives, the hover target follows in the next and the hover
  // update acts on it (a release, a hover look) in the one after.
  void MarkInput();

  // Drawing: this rectangle depends on the blink phase.
  void MarkBlinking(int left, int top, int right, int bottom);
  // Once per frame before the steps: when the blink phase differs from the one
  // last drawn, what blinked in the last drawn frame is marked.
  void NoteBlinkPhase(int phase);

  // Whether anything is marked for this frame.
  bool Dirty() const { return any_.load(std::memory_order_acquire); }

  // The frame that draws takes the damage, cut to the window: the rectangles to
  // redraw and present (none: nothing to draw). Clears the marks, carries a
  // MarkInput over to the next frame and starts the blink record for this frame.
  std::vector<DamageRect> Take(int width, int height);
  // The bounds of the rectangles of a Take.
  static DamageRect Bounds(const std::vector<DamageRect>& rects);

  // KORVALIN_DAMAGE_CHECK: every frame drawn whole and compared.
  bool CheckMode() const { return check_; }
  void SetCheckMode(bool on) { check_ = on; }
  // A frame whose whole drawing differed from what the marks would have shown.
  void CountMiss() { misses_.fetch_add(1, std::memory_order_relaxed); }
  int Misses() const { return misses_.load(std::memory_order_relaxed); }

  // Forgets every mark and record (a new window, a test's start); the check mode
  // is read again from the environment.
  void Reset();

 private:
  void AddLocked(const DamageRect& r);

  mutable std::mutex mu_;
  std::atomic<bool> any_{true};
  bool full_ = true;
  int inputFrames_ = 0;  // frames after this one that MarkInput still marks
  std::vector<DamageRect> rects_;
  std::vector<DamageRect> blinking_;  // what the last drawn frame showed blinking
  int blinkSeen_ = -1;
  int blinkDrawn_ = -1;
  bool check_ = false;
  std::atomic<int> misses_{0};
};

// The damage of the current platform's window (Platform::WindowDamage).
FrameDamage& Damage();

// The rectangles as they fall on a width x height canvas, for a backend's present:
// clipped to it, the empty ones left out. Returns how many went to `out` (room for
// FrameDamage::kMaxRects), or -1 when there are more: the backend then shows it all.
[[nodiscard]] int ClipDamageRects(const DamageRect* rects, int count, int width, int height, DamageRect* out);

}  // namespace kv
