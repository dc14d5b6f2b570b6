/*
 * Collects marks under one mutex, either as the full_ flag or as a short list of rectangles that
 * do not overlap, and hands them over in Take. any_ mirrors whether something is marked, so the
 * frame loop can ask without the lock. A frame runs in a fixed order: NoteBlinkPhase compares the
 * phase and marks what blinked before, Take empties the marks and the blink record, and the
 * drawing that follows fills that record again through MarkBlinking.
 */
#include "platform/frame_damage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace kv {

namespace {

constexpr int kInputFrames = 2;

bool CheckRequested() {
  const char* v = std::getenv("KORVALIN_DAMAGE_CHECK");
  return v && *v && std::strcmp(v, "0") != 0;
}

DamageRect Union(const DamageRect& a, const DamageRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The comparisons are strict because the edges are half-open: rectangles that merely touch, such
// as x 0 to 10 and x 10 to 20, stay separate.
bool Overlap(const DamageRect& a, const DamageRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

FrameDamage::FrameDamage() : check_(CheckRequested()) {}

FrameDamage& Damage() { return Sys().WindowDamage(); }

void FrameDamage::MarkDirty() {
  std::lock_guard<std::mutex> lock(mu_);
  full_ = true;
  any_.store(true, std::memory_order_release);
}

void FrameDamage::MarkDirty(int left, int top, int right, int bottom) {
  const DamageRect r{left, top, right, bottom};
  if (r.Empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  AddLocked(r);
  any_.store(true, std::memory_order_release);
}

void FrameDamage::MarkInput() {
  std::lock_guard<std::mutex> lock(mu_);
  full_ = true;
  inputFrames_ = kInputFrames;
  any_.store(true, std::memory_order_release);
}

// Overlapping rectangles are joined; past kMaxRects everything becomes one.
void FrameDamage::AddLocked(const DamageRect& r) {
  // The whole window already covers any rectangle, so the list need not grow.
  if (full_) return;
  DamageRect add = r;
  for (size_t i = 0; i < rects_.size();) {
    if (Overlap(rects_[i], add)) {
      add = Union(rects_[i], add);
      rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(i));
      // The joined rectangle may now reach one already passed, so the search starts over. With
      // {0,0,10,10} and {5,20,30,30} stored, adding {20,5,25,25} joins only the second at first;
      // the result {5,5,30,30} then meets the first and becomes {0,0,30,30}.
      i = 0;
    } else {
      ++i;
    }
  }
  rects_.push_back(add);
  if (rects_.size() > size_t(kMaxRects)) {
    DamageRect all = rects_[0];
    for (const DamageRect& x : rects_) all = Union(all, x);
    rects_.assign(1, all);
  }
}

void FrameDamage::MarkBlinking(int left, int top, int right, int bottom) {
  const DamageRect r{left, top, right, bottom};
  if (r.Empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  // A frame drawn in several passes draws the same caret in each.
  if (std::find(blinking_.begin(), blinking_.end(), r) != blinking_.end()) return;
  if (blinking_.size() < static_cast<size_t>(kMaxRects) * 4) blinking_.push_back(r);
}

void FrameDamage::NoteBlinkPhase(int phase) {
  std::lock_guard<std::mutex> lock(mu_);
  // Kept for Take, which records it as the drawn phase. Until a frame is taken, a changed phase
  // goes on marking the same places.
  blinkSeen_ = phase;
  if (phase == blinkDrawn_) return;
  for (const DamageRect& r : blinking_) AddLocked(r);
  if (!blinking_.empty()) any_.store(true, std::memory_order_release);
  // Nothing blinked: the phase needs no frame of its own.
  if (blinking_.empty()) blinkDrawn_ = phase;
}

std::vector<DamageRect> FrameDamage::Take(int width, int height) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<DamageRect> out;
  const DamageRect window{0, 0, std::max(width, 0), std::max(height, 0)};
  if (full_) {
    if (!window.Empty()) out.push_back(window);
  } else {
    for (const DamageRect& r : rects_) {
      DamageRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, window.right),
                   std::min(r.bottom, window.bottom)};
      if (!c.Empty()) out.push_back(c);
    }
  }
  rects_.clear();
  full_ = false;
  any_.store(false, std::memory_order_release);
  // MarkInput sets 2, so this Take and the two after it return the whole window: the count goes 2,
  // 1, 0, and full_ is set again on the first two.
  if (inputFrames_ > 0) {
    --inputFrames_;
    full_ = true;
    any_.store(true, std::memory_order_release);
  }
  blinking_.clear();
  blinkDrawn_ = blinkSeen_;
  return out;
}

DamageRect FrameDamage::Bounds(const std::vector<DamageRect>& rects) {
  if (rects.empty()) return {};
  DamageRect b = rects[0];
  for (const DamageRect& r : rects) b = Union(b, r);
  return b;
}

void FrameDamage::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  full_ = true;
  inputFrames_ = 0;
  rects_.clear();
  blinking_.clear();
  // No real record is left to compare with. As blinking_ is empty too, the next phase is simply
  // adopted by NoteBlinkPhase without marking anything.
  blinkDrawn_ = blinkSeen_ = -1;
  check_ = CheckRequested();
  misses_.store(0, std::memory_order_relaxed);
  any_.store(true, std::memory_order_release);
}

int ClipDamageRects(const DamageRect* rects, int count, int width, int height, DamageRect* out) {
  int n = 0;
  for (int i = 0; i < count && rects; ++i) {
    const DamageRect r{std::max(rects[i].left, 0), std::max(rects[i].top, 0), std::min(rects[i].right, width),
                       std::min(rects[i].bottom, height)};
    if (r.Empty()) continue;
    // Only rectangles that survive the clipping count, so -1 comes at the ninth visible one. By
    // then `out` already holds eight.
    if (n == FrameDamage::kMaxRects) return -1;
    out[n++] = r;
  }
  return n;
}

}  // namespace kv
