// Copying GBK text into fixed-size fields without splitting a two-byte character.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/encoding.h"

namespace kv {

// Length of the longest prefix of src[0..len) that fits `room` bytes and ends on a
// character boundary.
inline size_t GbkFitLength(const char* src, size_t len, size_t room) {
  size_t i = 0;
  while (i < len) {
    size_t step = (IsGbkLead(static_cast<unsigned char>(src[i])) && i + 1 < len) ? 2 : 1;
    if (i + step > room) break;
    i += step;
  }
  return i;
}

// Copies zero-terminated src into dst[dstSize], cut at a character boundary so the
// zero fits; the rest of dst is zero-filled.
inline void CopyGbkField(char* dst, size_t dstSize, const char* src) {
  if (dstSize == 0) return;
  size_t len = src ? std::strlen(src) : 0;
  size_t n = GbkFitLength(src ? src : "", len, dstSize - 1);
  if (n) std::memcpy(dst, src, n);
  std::memset(dst + n, 0, dstSize - n);
}

// Length of a zero-terminated text in a fixed field (never reads past it).
inline size_t FieldLength(const char* field, size_t size) {
  const void* z = std::memchr(field, 0, size);
  return z ? static_cast<size_t>(static_cast<const char*>(z) - field) : size;
}

}  // namespace kv
