// GBK (code page 936) <-> UTF-8. All narrow text inside the program is GBK; UTF-8
// appears only at the edges: the chat service, the system clipboard, file names
// on the host, dialogs.
//
// Rules shared by every call: characters GBK cannot hold become '?'; invalid or
// truncated input never crashes or overflows; a caller's buffer size is always
// respected and the output is always zero-terminated when the buffer has room for
// at least the terminator. A two-byte character is never split at the end of a
// buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Returns the number of bytes written, not counting the terminator.
size_t GbkToUtf8(const char* gbk, size_t gbkLen, char* out, size_t outSize);
size_t Utf8ToGbk(const char* utf8, size_t utf8Len, char* out, size_t outSize);

std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

// Like Utf8ToGbk, but reports whether every character could be held (no '?').
bool Utf8ToGbkExact(std::string_view utf8, std::string* gbk);

// Decodes GBK into Unicode code points (for drawing text). An invalid or cut
// two-byte sequence gives U+FFFD for its lead byte and decoding goes on.
std::u32string GbkToUnicode(std::string_view gbk);

// A byte of 0x81 or more starts a two-byte GBK character.
inline bool IsGbkLead(unsigned char c) { return c >= 0x81 && c != 0xFF; }
// The bytes that may stand second in a two-byte GBK character.
inline bool IsGbkTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// The longest prefix of GBK text that fits `room` bytes without splitting a
// two-byte character. The rules differ only in how they pair a lead byte:
//
// GbkFitLength: a lead byte and whatever byte follows it are one character; a lead
// byte at the very end stands alone and is kept. Stored fields, engine slots and
// copies out of the editor keep exactly what they were given.
size_t GbkFitLength(std::string_view gbk, size_t room);
// GbkWholeFitLength: as GbkFitLength, but a lead byte at the very end is half a
// character and is dropped. The dialog fields hold whole characters only.
size_t GbkWholeFitLength(std::string_view gbk, size_t room);
// GbkTrailFitLength: a lead byte pairs only with a valid second byte (IsGbkTrail);
// otherwise it is a one-byte character. The text editor's model counts this way.
size_t GbkTrailFitLength(std::string_view gbk, size_t room);

// Copies GBK text (up to its first zero byte) into a field of `size` bytes, cut by
// GbkFitLength so the terminator fits. Returns the bytes copied; the field beyond
// the terminator is left as it was. dst may overlap src.
size_t CopyGbkField(char* dst, size_t size, const char* src, size_t srcLen);

// Byte offset where the last `count` characters of `gbk` begin (pairing as in
// GbkFitLength); 0 when the text holds `count` characters or fewer.
size_t GbkStartOfLastChars(std::string_view gbk, size_t count);

// Host file names are UTF-8; records hold GBK paths. Every file-system call made
// with a GBK path goes through this.
inline std::string HostPath(std::string_view gbkPath) { return GbkToUtf8(gbkPath); }

}  // namespace kv
