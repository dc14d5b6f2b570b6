// GBK <-> UTF-8. Each character goes through the system's code page 936
// converter (gbk_codec.h); the program treats 0x81..0xFE as lead bytes.
#include "platform/encoding.h"

#include <cstring>
#include <vector>

#include "platform/gbk_codec.h"

namespace kv {
namespace {

// Decodes one UTF-8 sequence at s (n bytes left). Returns its length (>= 1) and the
// code point, U+FFFD for an invalid sequence (consuming one byte).
size_t DecodeUtf8(const unsigned char* s, size_t n, char32_t* cp) {
  // Reads a byte unconditionally, so n must be at least 1; the callers' loops see to that.
  unsigned char c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t len;
  char32_t v;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    v = c & 0x07;
  } else {
    *cp = 0xFFFD;
    return 1;
  }
  // A sequence cut off by the end consumes one byte; the bytes after it are then decoded on their
  // own.
  if (len > n) {
    *cp = 0xFFFD;
    return 1;
  }
  for (size_t i = 1; i < len; ++i) {
    // Only the first byte is consumed, so the byte that broke the sequence is not lost: E4 41
    // gives U+FFFD, then 'A'.
    if ((s[i] & 0xC0) != 0x80) {
      *cp = 0xFFFD;
      return 1;
    }
    v = (v << 6) | (s[i] & 0x3F);
  }
  // Smallest code point that needs each length, indexed by length. It rejects overlong forms: C0
  // 80 decodes to 0, below 0x80. Surrogates and values over 0x10FFFF fail too, and here the whole
  // sequence is consumed.
  static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    *cp = 0xFFFD;
    return len;
  }
  *cp = v;
  return len;
}

// Spreads the code point over six-bit groups, highest first: U+4E2D becomes E4 B8 AD. The return
// value is the byte count; no terminator is written.
size_t EncodeUtf8(char32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

// Encodes one code point as GBK; returns 1 or 2 bytes, '?' when GBK cannot hold it.
size_t EncodeGbk(char32_t cp, char out[2], bool* exact) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (size_t n = SystemEncodeGbk(cp, out)) return n;
  // The flag is only ever cleared here, so one flag can gather the result over a whole string;
  // callers that don't care pass null.
  if (exact) *exact = false;
  out[0] = '?';
  return 1;
}

// Decodes the GBK character at s; returns the bytes consumed (1 or 2).
size_t DecodeGbk(const unsigned char* s, size_t n, char32_t* cp) {
  unsigned char c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  // A lead byte with nothing after it, or a high byte that is no lead, is offered to the converter
  // alone.
  size_t len = (IsGbkLead(c) && n >= 2) ? 2 : 1;
  if (SystemDecodeGbk(s, len, cp)) return len;
  *cp = 0xFFFD;
  // An invalid pair consumes only its lead byte, so a following ASCII byte survives.
  return 1;
}

}  // namespace

size_t GbkToUtf8(const char* gbk, size_t gbkLen, char* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(gbk);
  size_t o = 0;
  // Ends at the length, at a zero byte, or at once for null input, which leaves an empty string.
  for (size_t i = 0; gbk && i < gbkLen && s[i];) {
    char32_t cp;
    size_t used = DecodeGbk(s + i, gbkLen - i, &cp);
    if (cp == 0xFFFD) cp = '?';
    char enc[4];
    size_t n = EncodeUtf8(cp, enc);
    // Keeps a byte for the terminator and stops before a character that would not fit whole: a
    // 3-byte one needs outSize of at least 4 when o is 0.
    if (o + n + 1 > outSize) break;
    std::memcpy(out + o, enc, n);
    o += n;
    i += used;
  }
  out[o] = 0;
  return o;
}

size_t Utf8ToGbk(const char* utf8, size_t utf8Len, char* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  size_t o = 0;
  for (size_t i = 0; utf8 && i < utf8Len && s[i];) {
    char32_t cp;
    i += DecodeUtf8(s + i, utf8Len - i, &cp);
    char enc[2];
    size_t n = EncodeGbk(cp, enc, nullptr);
    if (o + n + 1 > outSize) break;
    std::memcpy(out + o, enc, n);
    o += n;
  }
  out[o] = 0;
  return o;
}

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  // Two GBK bytes commonly become three in UTF-8, hence the factor of 3 / 2.
  out.reserve(gbk.size() * 3 / 2 + 1);
  const auto* s = reinterpret_cast<const unsigned char*>(gbk.data());
  // Unlike the buffer version, a zero byte does not end the text; it is copied through.
  for (size_t i = 0; i < gbk.size();) {
    if (s[i] < 0x80) {
      out.push_back(char(s[i]));
      ++i;
      continue;
    }
    char32_t cp;
    i += DecodeGbk(s + i, gbk.size() - i, &cp);
    if (cp == 0xFFFD) cp = '?';
    char enc[4];
    out.append(enc, EncodeUtf8(cp, enc));
  }
  return out;
}

bool Utf8ToGbkExact(std::string_view utf8, std::string* gbk) {
  std::string out;
  out.reserve(utf8.size());
  bool exact = true;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    if (s[i] < 0x80) {
      out.push_back(char(s[i]));
      ++i;
      continue;
    }
    char32_t cp;
    i += DecodeUtf8(s + i, utf8.size() - i, &cp);
    // Damaged input counts as inexact, as does a real U+FFFD in the text.
    if (cp == 0xFFFD) exact = false;
    char enc[2];
    out.append(enc, EncodeGbk(cp, enc, &exact));
  }
  // The result is stored even when inexact, with '?' in place. It is built apart and moved in
  // last, so utf8 may view *gbk itself; a null gbk just asks the question.
  if (gbk) *gbk = std::move(out);
  return exact;
}

std::string Utf8ToGbk(std::string_view utf8) {
  std::string out;
  Utf8ToGbkExact(utf8, &out);
  return out;
}

std::u32string GbkToUnicode(std::string_view gbk) {
  std::u32string out;
  out.reserve(gbk.size());
  const auto* s = reinterpret_cast<const unsigned char*>(gbk.data());
  for (size_t i = 0; i < gbk.size();) {
    if (s[i] < 0x80) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    char32_t cp;
    i += DecodeGbk(s + i, gbk.size() - i, &cp);
    // U+FFFD stays as it is here, where the UTF-8 conversions turn it into '?'.
    out.push_back(cp);
  }
  return out;
}

// ----------------------------------------------------------------------------
// cutting to a byte budget
// ----------------------------------------------------------------------------

namespace {

enum class LeadPairing { AnyNext, AnyNextWholeOnly, ValidTrail };

// Walks from the front, one character a step, and stops before the first that would pass `room`.
// With room 2, 'A' followed by a pair gives 1, since the pair would end at 3.
size_t FitLength(std::string_view s, size_t room, LeadPairing pairing) {
  size_t i = 0;
  while (i < s.size()) {
    size_t step = 1;
    if (IsGbkLead(static_cast<unsigned char>(s[i]))) {
      if (i + 1 < s.size()) {
        // With ValidTrail, a lead byte before an unfit second byte counts as one byte, and that
        // second byte is looked at afresh.
        if (pairing != LeadPairing::ValidTrail || IsGbkTrail(static_cast<unsigned char>(s[i + 1]))) step = 2;
      } else if (pairing == LeadPairing::AnyNextWholeOnly) {
        break;
      }
    }
    if (i + step > room) break;
    i += step;
  }
  return i;
}

}  // namespace

size_t GbkFitLength(std::string_view gbk, size_t room) { return FitLength(gbk, room, LeadPairing::AnyNext); }

size_t GbkWholeFitLength(std::string_view gbk, size_t room) {
  return FitLength(gbk, room, LeadPairing::AnyNextWholeOnly);
}

size_t GbkTrailFitLength(std::string_view gbk, size_t room) { return FitLength(gbk, room, LeadPairing::ValidTrail); }

size_t CopyGbkField(char* dst, size_t size, const char* src, size_t srcLen) {
  // A field of size 0 gets nothing, not even a terminator.
  if (size == 0) return 0;
  if (srcLen == 0 || !src) {
    dst[0] = '\0';
    return 0;
  }
  if (const void* zero = std::memchr(src, '\0', srcLen)) srcLen = static_cast<const char*>(zero) - src;
  // Fits whole: a plain block copy (the streaming reply takes this road after every
  // piece, so it must not walk the text byte by byte).
  size_t n = srcLen <= size - 1 ? srcLen : GbkFitLength(std::string_view(src, srcLen), size - 1);
  // memmove, because the source may overlap the field.
  std::memmove(dst, src, n);
  dst[n] = '\0';
  return n;
}

size_t GbkStartOfLastChars(std::string_view gbk, size_t count) {
  // Also keeps the modulo below from dividing by zero.
  if (count == 0) return gbk.size();
  // Ring of the last `count` character starts.
  std::vector<size_t> starts(count, 0);
  size_t seen = 0;
  // Must walk from the front: a high byte may be a lead or a second byte, so characters can't be
  // told apart going backwards.
  for (size_t i = 0; i < gbk.size();) {
    starts[seen++ % count] = i;
    i += (IsGbkLead(static_cast<unsigned char>(gbk[i])) && i + 1 < gbk.size()) ? 2 : 1;
  }
  // Once the ring has wrapped, the next slot to overwrite holds the oldest start. For "abc" and
  // count 2 the slots hold 2 and 1, seen is 3, and slot 1 gives offset 1, "bc".
  return seen > count ? starts[seen % count] : 0;
}

}  // namespace kv
