// Copying GBK text into fixed-size fields without splitting a two-byte character.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/encoding.h"

namespace kv {

// Copies zero-terminated src into dst[dstSize], cut at a character boundary so the
// zero fits; the rest of dst is zero-filled.
inline void CopyGbkField(char* dst, size_t dstSize, const char* src) {
  if (dstSize == 0) return;
  size_t n = CopyGbkField(dst, dstSize, src, src ? std::strlen(src) : 0);
  std::memset(dst + n, 0, dstSize - n);
}

// Length of a zero-terminated text in a fixed field (never reads past it).
inline size_t FieldLength(const char* field, size_t size) {
  const void* z = std::memchr(field, 0, size);
  return z ? static_cast<size_t>(static_cast<const char*>(z) - field) : size;
}

}  // namespace kv
