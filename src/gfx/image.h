// An off-screen image: ARGB32 pixels (alpha in the top byte), rows of `pitch`
// pixels. An image with no pixels is "empty": drawing from or into it does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

// Pixel storage: buffers of 1.5 MiB and more get mappings of their own, backed
// by huge pages where the system has them (platform/large_block.h); smaller ones
// come from the ordinary heap.
struct PixelStore {
  static uint32_t* Allocate(size_t count);
  static void Free(uint32_t* p, size_t count) noexcept;
};

template <class T>
struct PixelAllocator {
  static_assert(sizeof(T) == sizeof(uint32_t));
  using value_type = T;
  PixelAllocator() = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) {}
  T* allocate(size_t n) { return reinterpret_cast<T*>(PixelStore::Allocate(n)); }
  void deallocate(T* p, size_t n) noexcept { PixelStore::Free(reinterpret_cast<uint32_t*>(p), n); }
  friend bool operator==(const PixelAllocator&, const PixelAllocator&) { return true; }
};

class Image {
 public:
  Image() = default;
  Image(int width, int height, uint32_t fill = 0xFF000000);

  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Pitch() const { return width_; }  // in pixels
  uint32_t* Pixels() { return pixels_.data(); }
  const uint32_t* Pixels() const { return pixels_.data(); }
  uint32_t* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
  const uint32_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * width_; }

  // Out-of-range reads give 0; out-of-range writes are dropped.
  uint32_t At(int x, int y) const;
  void Set(int x, int y, uint32_t argb);

  // Re-sizes the image; content is not kept (the new pixels are `fill`). A size
  // that is not positive, or more than 16384 a side or 2^27 pixels, gives an empty
  // image (and a logged warning for the over-large case).
  void Resize(int width, int height, uint32_t fill = 0xFF000000);
  void Fill(uint32_t argb);
  void Clear() {
    width_ = height_ = 0;
    pixels_.clear();
    pixels_.shrink_to_fit();
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint32_t, PixelAllocator<uint32_t>> pixels_;
};

}  // namespace kv
