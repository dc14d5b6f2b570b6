// The single-line text field of the dialog boxes: GBK text in a 128-byte buffer,
// a caret on a byte index, a maximum length and a table of character boundaries.
//
// A byte of 0x81..0xFE starts a two-byte character; the caret moves and deletes by
// whole characters. The buffer always keeps a terminating zero, so the text never
// grows past maximum - 1 bytes.
#pragma once

#include <string>
#include <string_view>

namespace kv {

struct BoxField {
  static constexpr int kBufferSize = 128;

  char text[kBufferSize] = {};
  int length = 0;
  int caret = 0;                // byte index, always on a character boundary
  int maxLength = kBufferSize;  // buffer bytes the field may use, terminator included
  // Byte offsets of the characters in order, then the end offset, then -1.
  int bounds[kBufferSize + 2] = {-1};
  int x = 0, y = 0;  // position of the text in window pixels

  // Empties the field and sets its limit (clamped to 2..kBufferSize).
  void Reset(int maxBytes);
  void RebuildBounds();

  // Insert one ASCII character at the caret when the text stays below maximum - 1.
  bool InsertByte(char c);
  // Insert a two-byte character at the caret when the text stays below maximum - 2.
  bool InsertPair(char lead, char trail);
  // Removes the character before / at the caret.
  void Backspace();
  void Delete();
  void Left();
  void Right();
  void Home() { caret = 0; }
  void End() { caret = length; }
  void Clear();
  // Replaces the text with `gbk` cut to maximum - 1 bytes without splitting a
  // two-byte character; the caret goes to the end.
  void SetText(std::string_view gbk);
  // Inserts `gbk` at the caret, then cuts the text to maximum - 1 bytes without
  // splitting a character; the caret ends after the inserted text (or at the end
  // when the cut reached it).
  void InsertText(std::string_view gbk);
  // The first character boundary greater than the byte column `c` (or the end).
  int BoundaryAfter(int c) const;

  std::string_view View() const { return std::string_view(text, static_cast<size_t>(length)); }
};

// Decimal number at the start of the text (leading blanks and a sign allowed);
// 0 when the text holds none. Saturates instead of overflowing.
long long ParseBoxNumber(std::string_view text);

}  // namespace kv
