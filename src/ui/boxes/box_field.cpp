/*
 * Edits a one-line GBK text in a fixed buffer and reads numbers from such texts. Each change of
 * the text ends in RebuildBounds, which rescans the bytes into a table of character starts. Caret
 * moves and deletions walk that table, because a GBK trail byte cannot be told from a letter on
 * its own.
 */
#include "ui/boxes/box_field.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/encoding.h"

namespace kv {

void BoxField::Reset(int maxBytes) {
  maxLength = std::clamp(maxBytes, 2, kBufferSize);
  Clear();
}

void BoxField::Clear() {
  std::memset(text, 0, sizeof(text));
  length = 0;
  caret = 0;
  RebuildBounds();
}

void BoxField::RebuildBounds() {
  int n = 0;
  int i = 0;
  while (i < length) {
    bounds[n++] = i;
    // A lead byte with nothing after it counts as one character, so the scan cannot step past
    // length.
    i += IsGbkLead(static_cast<unsigned char>(text[i])) && i + 1 < length ? 2 : 1;
  }
  // "a" followed by one two-byte character gives 0, 1, 3, -1.
  bounds[n++] = length;
  bounds[n] = -1;
  // Keep the caret on a boundary whatever happened to the text.
  caret = std::clamp(caret, 0, length);
  if (caret != length) {
    int best = 0;
    for (int k = 0; bounds[k] >= 0 && bounds[k] <= caret; ++k) best = bounds[k];
    caret = best;
  }
}

bool BoxField::InsertByte(char c) {
  // Keeps a byte for the terminator: with maxLength 5 a byte is taken at length 3 and refused at
  // length 4.
  if (length >= maxLength - 1) return false;
  std::memmove(text + caret + 1, text + caret, static_cast<size_t>(length - caret));
  text[caret] = c;
  ++length;
  ++caret;
  text[length] = 0;
  RebuildBounds();
  return true;
}

bool BoxField::InsertPair(char lead, char trail) {
  if (length >= maxLength - 2) return false;
  std::memmove(text + caret + 2, text + caret, static_cast<size_t>(length - caret));
  text[caret] = lead;
  text[caret + 1] = trail;
  length += 2;
  caret += 2;
  text[length] = 0;
  RebuildBounds();
  return true;
}

void BoxField::Backspace() {
  if (caret <= 0) return;
  int prev = 0;
  for (int k = 0; bounds[k] >= 0 && bounds[k] < caret; ++k) prev = bounds[k];
  std::memmove(text + prev, text + caret, static_cast<size_t>(length - caret));
  length -= caret - prev;
  caret = prev;
  std::memset(text + length, 0, static_cast<size_t>(kBufferSize - length));
  RebuildBounds();
}

void BoxField::Delete() {
  if (caret >= length) return;
  // Steps over the character at the caret so that Backspace can remove it; the caret ends where it
  // began.
  Right();
  Backspace();
}

void BoxField::Left() {
  int prev = 0;
  for (int k = 0; bounds[k] >= 0 && bounds[k] < caret; ++k) prev = bounds[k];
  caret = prev;
}

void BoxField::Right() {
  for (int k = 0; bounds[k] >= 0; ++k) {
    if (bounds[k] > caret) {
      caret = bounds[k];
      return;
    }
  }
  caret = length;
}

int BoxField::BoundaryAfter(int c) const {
  for (int k = 0; bounds[k] >= 0; ++k)
    if (bounds[k] > c) return bounds[k];
  return length;
}

void BoxField::SetText(std::string_view gbk) {
  // Wipes the buffer first, so `gbk` must not point into this field's own text.
  Clear();
  size_t n = GbkWholeFitLength(gbk, static_cast<size_t>(maxLength - 1));
  std::memcpy(text, gbk.data(), n);
  length = static_cast<int>(n);
  caret = length;
  RebuildBounds();
}

void BoxField::InsertText(std::string_view gbk) {
  std::string joined(text, static_cast<size_t>(caret));
  joined.append(gbk);
  size_t insertedEnd = joined.size();
  joined.append(text + caret, static_cast<size_t>(length - caret));
  size_t n = GbkWholeFitLength(joined, static_cast<size_t>(maxLength - 1));
  std::memset(text, 0, sizeof(text));
  std::memcpy(text, joined.data(), n);
  length = static_cast<int>(n);
  caret = static_cast<int>(std::min(insertedEnd, n));
  RebuildBounds();
}

long long ParseBoxNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    int d = s[i] - '0';
    // Tested before multiplying: value * 10 + d fits exactly when value is at most (LLONG_MAX - d)
    // / 10.
    if (value > (LLONG_MAX - d) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    value = value * 10 + d;
  }
  return negative ? -value : value;
}

}  // namespace kv
