// Image storage. Sizes are bounded so that a damaged or hostile size (from a
// resource, a record or a layout bug) gives an empty image instead of a huge
// allocation.
#include "gfx/image.h"

#include <algorithm>
#include <new>

#include "gfx/solid_fill.h"
#include "platform/large_block.h"
#include "platform/log.h"

namespace kv {
namespace {

// 32768 x 32768 would be 4 GB; nothing the program draws comes near 16 K per side.
constexpr int kMaxSide = 16384;
constexpr size_t kMaxPixels = size_t{1} << 27;  // 512 MB of ARGB

bool SizeOk(int width, int height) {
  if (width <= 0 || height <= 0) return false;
  if (width > kMaxSide || height > kMaxSide) return false;
  return static_cast<size_t>(width) * static_cast<size_t>(height) <= kMaxPixels;
}

bool Large(size_t count) { return WantsLargeBlock(count * sizeof(uint32_t)); }

}  // namespace

uint32_t* PixelStore::Allocate(size_t count) {
  if (Large(count)) {
    if (void* p = AllocateLargeBlock(count * sizeof(uint32_t))) return static_cast<uint32_t*>(p);
    throw std::bad_alloc();
  }
  return static_cast<uint32_t*>(::operator new(count * sizeof(uint32_t)));
}

void PixelStore::Free(uint32_t* p, size_t count) noexcept {
  if (!p) return;
  if (Large(count)) {
    FreeLargeBlock(p, count * sizeof(uint32_t));
  } else {
    ::operator delete(p);
  }
}

Image::Image(int width, int height, uint32_t fill) { Resize(width, height, fill); }

uint32_t Image::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<size_t>(y) * width_ + x];
}

void Image::Set(int x, int y, uint32_t argb) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<size_t>(y) * width_ + x] = argb;
}

void Image::Resize(int width, int height, uint32_t fill) {
  if (!SizeOk(width, height)) {
    if (width > 0 && height > 0) KV_LOG_WARN("image size %d x %d refused", width, height);
    Clear();
    return;
  }
  width_ = width;
  height_ = height;
  pixels_.assign(static_cast<size_t>(width) * height, fill);
}

// The whole canvas is filled every frame: the vector fill where there is one.
void Image::Fill(uint32_t argb) {
  if (Empty()) return;
  if (FastFill(pixels_.data(), width_, 0, 0, width_, height_, argb)) return;
  std::fill(pixels_.begin(), pixels_.end(), argb);
}

}  // namespace kv
