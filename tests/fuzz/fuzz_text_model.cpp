// Arbitrary bytes as a text and a run of editing operations on the text widget's
// model: keys, pastes, pointer presses and drags, scrolling, new grid sizes and a
// text growing piece by piece as a stream fills it.
// Nothing may read or write past the text buffer, and after every operation the
// caret sits on a character start inside the text, the text ends with its three
// line feeds, holds no half character and stays inside its buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "board/board_state.h"
#include "board/text_model.h"
#include "platform/encoding.h"

namespace {

void Check(const kv::TextModel& m) {
  std::string_view t = m.Text();
  if (t.size() >= m.BufferSize() || t.size() < 3 || t.substr(t.size() - 3) != "\n\n\n") __builtin_trap();
  if (std::strlen(t.data()) != t.size()) __builtin_trap();
  const size_t caret = static_cast<size_t>(m.Caret());
  bool caretOnStart = false;
  for (size_t i = 0; i < t.size();) {
    if (i == caret) caretOnStart = true;
    if (kv::IsGbkLead(static_cast<unsigned char>(t[i]))) {
      if (i + 1 >= t.size()) __builtin_trap();
      if (kv::IsGbkTrail(static_cast<unsigned char>(t[i + 1]))) {
        i += 2;
        continue;
      }
      // Otherwise only a whole four-byte character may stand here.
      auto digit = [&](size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
      if (!digit(i + 1) || i + 2 >= t.size() || !kv::IsGbkLead(static_cast<unsigned char>(t[i + 2])) || !digit(i + 3))
        __builtin_trap();
      i += 4;
    } else {
      ++i;
    }
  }
  if (!caretOnStart) __builtin_trap();
  // The display lines cover the text in order, each within its limits, its
  // characters side by side on the grid.
  int32_t next = 0;
  for (int i = 0; i < m.LineCount(); ++i) {
    const kv::DisplayLine& l = m.Line(i);
    if (l.start != next || l.count < 1 || l.count > kv::kMaxLineChars || l.length > kv::kMaxLineBytes) __builtin_trap();
    int cell = 0;
    int32_t offset = l.start;
    for (int k = 0; k < l.count; ++k) {
      const kv::CellEntry& e = m.Entry(i, k);
      if (e.offset != offset || e.cell != cell) __builtin_trap();
      offset += e.bytes;
      cell += e.bytes == 1 ? 1 : 2;
    }
    if (offset != l.start + l.length || cell != l.cells) __builtin_trap();
    next = l.start + l.length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  kv::BoardState board;  // each input starts from a fresh board
  kv::CurrentBoard currentBoard(board);
  const size_t bufferSize = (data[0] & 1) ? kv::kSlotTextSize : 256;
  kv::TextModel m(bufferSize);
  m.SetGeometry({data[1] * 4, 20 + data[2] * 2, 1 + data[3] % 24, 10 + data[3] % 40});
  size_t pos = 4;
  // The first part of the input is the starting text, up to the first 0xFF 0x00 pair.
  size_t end = pos;
  while (end + 1 < size && !(data[end] == 0xFF && data[end + 1] == 0x00)) ++end;
  m.SetText(std::string_view(reinterpret_cast<const char*>(data + pos), end - pos));
  Check(m);
  pos = end + 2;
  while (pos + 2 < size) {
    const uint8_t op = data[pos], a = data[pos + 1], b = data[pos + 2];
    pos += 3;
    switch (op % 9) {
      case 0: m.Key(static_cast<int8_t>(a), b & 1); break;  // navigation and control codes
      case 1: m.Key(a); break;
      case 2: {
        size_t n = std::min<size_t>(size - pos, b);
        m.Paste(std::string_view(reinterpret_cast<const char*>(data + pos), n));
        pos += n;
        break;
      }
      case 3: m.PointerDown(a * 4 - 40, b * 4 - 40); break;
      case 4: m.PointerDrag(a * 4 - 40, b * 4 - 40); break;
      case 5: m.PointerUp(); break;
      case 6: m.ScrollBy(static_cast<int8_t>(a)); break;
      case 7: m.SetGeometry({a * 8, b * 4, 1 + a % 30, 1 + b % 60}); break;
      case 8: {
        // A stream: the text grows by a piece and is laid out again from what stayed;
        // the lines must be the ones a fresh layout of the same text gives.
        size_t n = std::min<size_t>(size - pos, b);
        std::string text(m.Text().substr(0, std::min<size_t>(m.Text().size(), a * 8)));
        text.append(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        m.SetText(text);
        kv::TextModel fresh(m.BufferSize());
        fresh.SetGeometry(m.Geometry());
        fresh.SetText(text);
        if (fresh.LineCount() != m.LineCount()) __builtin_trap();
        for (int i = 0; i < m.LineCount(); ++i) {
          const kv::DisplayLine &x = m.Line(i), &y = fresh.Line(i);
          if (x.start != y.start || x.length != y.length || x.count != y.count || x.cells != y.cells) __builtin_trap();
        }
        break;
      }
    }
    Check(m);
  }
  return 0;
}
