// One character through the system's code page 936 converter: iconv's "GBK" on
// Linux, MultiByteToWideChar / WideCharToMultiByte with code page 936 on Windows.
// Both give the same bytes (a test compares them over the whole table).
#pragma once

#include <cstddef>

namespace kv {

// The GBK bytes of code point `cp` (0x80 or more): 2, or 1 for a single byte of
// 0x80 or more; 0 when GBK has no such character (no best-fit stand-ins).
[[nodiscard]] size_t SystemEncodeGbk(char32_t cp, char out[2]);
// The code point of one GBK character of `len` (1 or 2) bytes; false when the
// bytes are not a character.
[[nodiscard]] bool SystemDecodeGbk(const unsigned char* s, size_t len, char32_t* cp);

// What a converter's output of `n` bytes for one code point of 0x80 or more
// leaves as GBK: two bytes, one byte of 0x80 or more, or nothing (0).
inline size_t KeepGbkBytes(const char* buf, size_t n, char out[2]) {
  if (n == 2) {
    out[0] = buf[0];
    out[1] = buf[1];
    return 2;
  }
  if (n == 1 && static_cast<unsigned char>(buf[0]) >= 0x80) {
    out[0] = buf[0];
    return 1;
  }
  return 0;
}

}  // namespace kv
