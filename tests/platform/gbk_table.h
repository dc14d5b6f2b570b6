// The whole code page 936 table as the system's converter sees it, both ways, in
// a byte layout both builds read: the Linux build writes it (iconv), the Windows
// build's test compares the system's code page 936 against it under wine.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gbk_codec.h"

namespace kvtest {

// Decoding: the 128 single bytes 0x80..0xFF, then every pair (lead 0x81..0xFE,
// any second byte), each as a 32-bit code point (0: not a character). Encoding:
// each code point 0x80..0xFFFF as 16 bits (two bytes lead first, one byte as
// itself, 0: GBK has no such character). All little-endian.
inline std::vector<uint8_t> GbkTable() {
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (int b = 0x80; b <= 0xFF; ++b) {
    const unsigned char s[1] = {static_cast<unsigned char>(b)};
    char32_t cp = 0;
    put(kv::SystemDecodeGbk(s, 1, &cp) ? cp : 0, 4);
  }
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0; trail <= 0xFF; ++trail) {
      const unsigned char s[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
      char32_t cp = 0;
      put(kv::SystemDecodeGbk(s, 2, &cp) ? cp : 0, 4);
    }
  for (char32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
    char b[2];
    size_t n = kv::SystemEncodeGbk(cp, b);
    uint32_t v = n == 2   ? (uint32_t{static_cast<unsigned char>(b[0])} << 8 | static_cast<unsigned char>(b[1]))
                 : n == 1 ? static_cast<unsigned char>(b[0])
                          : 0;
    put(v, 2);
  }
  return out;
}

}  // namespace kvtest
