// [SECTION] text and layout
// [SECTION] caret and view
// [SECTION] selection
// [SECTION] editing
// [SECTION] pointer
#include "board/text_model.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <iterator>

#include "board/board_state.h"
#include "platform/encoding.h"

namespace kv {
namespace {

// Size order from small to large; the level byte is stored with the text.
constexpr int kSizeOrder[10] = {1, 2, 0, 3, 4, 5, 6, 7, 8, 9};
constexpr int kSpacing[10] = {7, 5, 7, 7, 8, 9, 10, 11, 12, 14};  // by level

// An attachment marker line ("**img:07\n") ends right before `c`.
bool MarkerEndsAt(const char* t, int c) { return c >= 9 && t[c - 9] == '*' && t[c - 8] == '*' && t[c - 1] == '\n'; }

// --- line breaking ---------------------------------------------------------------
//
// A line wraps where Chinese typesetting allows it: closing marks (stops, pauses,
// closing brackets and quotes, the middle dot, the ellipsis and the dash) never
// start a line, opening brackets and quotes never end one, and a run of Latin
// letters and digits stays whole. When the character that no longer fits may not
// start a line, the line ends at the last place before it that allows a break, so
// the character before it goes down with it; only when the line offers no such
// place (a word or a run of marks longer than the line) does it wrap where it is
// full. Nothing ever hangs past the text area: the grid, the caret and the
// selection stay within it.

enum class BreakKind : uint8_t {
  Ideographic,    // Chinese characters, emoji, everything else two cells wide
  Latin,          // letters, digits and the ASCII signs that glue to them
  Space,          // an ASCII space: a break may follow it
  Hyphen,         // '-': a break may follow it before a letter
  Closing,        // a wide closing mark
  ClosingNarrow,  // , . ; : ? ! ) ] } %
  Opening,        // a wide opening mark
  OpeningNarrow,  // ( [ {
};

// Wide marks as GBK codes (lead byte << 8 | second byte), sorted.
constexpr uint16_t kWideClosing[] = {
    0xA1A2,  // 、
    0xA1A3,  // 。
    0xA1A4,  // · middle dot
    0xA1A8,  // 〃
    0xA1A9,  // 々
    0xA1AA,  // — (the dash pair: neither half starts a line, so the pair stays whole)
    0xA1AB,  // ～
    0xA1AD,  // … (the ellipsis pair, likewise)
    0xA1AF,  // ’
    0xA1B1,  // ”
    0xA1B3,  // 〕
    0xA1B5,  // 〉
    0xA1B7,  // 》
    0xA1B9,  // 」
    0xA1BB,  // 』
    0xA1BD,  // 〗
    0xA1BF,  // 】
    0xA1E6,  // ℃
    0xA1EB,  // ‰
    0xA3A1,  // ！
    0xA3A5,  // ％
    0xA3A9,  // ）
    0xA3AC,  // ，
    0xA3AE,  // ．
    0xA3BA,  // ：
    0xA3BB,  // ；
    0xA3BF,  // ？
    0xA3DD,  // ］
    0xA3FD,  // ｝
    0xA895,  // 〞
};
constexpr uint16_t kWideOpening[] = {
    0xA1AE,  // ‘
    0xA1B0,  // “
    0xA1B2,  // 〔
    0xA1B4,  // 〈
    0xA1B6,  // 《
    0xA1B8,  // 「
    0xA1BA,  // 『
    0xA1BC,  // 〖
    0xA1BE,  // 【
    0xA3A4,  // ￥
    0xA3A8,  // （
    0xA3DB,  // ［
    0xA3FB,  // ｛
};

constexpr BreakKind AsciiBreakKind(unsigned char c) {
  switch (c) {
    case ' ': return BreakKind::Space;
    case '-': return BreakKind::Hyphen;
    case ',':
    case '.':
    case ';':
    case ':':
    case '?':
    case '!':
    case ')':
    case ']':
    case '}':
    case '%': return BreakKind::ClosingNarrow;
    case '(':
    case '[':
    case '{': return BreakKind::OpeningNarrow;
    default: return BreakKind::Latin;
  }
}

constexpr std::array<BreakKind, 256> kByteKinds = [] {
  std::array<BreakKind, 256> kinds{};
  for (int c = 0; c < 256; ++c) kinds[c] = AsciiBreakKind(static_cast<unsigned char>(c));
  return kinds;
}();

inline BreakKind BreakKindOf(const char* p, int bytes) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  if (bytes == 1) return kByteKinds[u[0]];
  if (bytes == 2) {
    // Every mark has one of these lead bytes; most characters are done here.
    if (u[0] != 0xA1 && u[0] != 0xA3 && u[0] != 0xA8) return BreakKind::Ideographic;
    const auto code = static_cast<uint16_t>(u[0] << 8 | u[1]);
    if (std::binary_search(std::begin(kWideClosing), std::end(kWideClosing), code)) return BreakKind::Closing;
    if (std::binary_search(std::begin(kWideOpening), std::end(kWideOpening), code)) return BreakKind::Opening;
    return BreakKind::Ideographic;
  }
  // Four-byte characters: the half-width stops and corner brackets (U+FF61..FF65),
  // which GBK lacks; everything else there (emoji first of all) is ideographic.
  if (bytes == 4 && u[0] == 0x84 && u[1] == 0x31) {
    const uint32_t tail = static_cast<uint32_t>(u[2] << 8 | u[3]);
    if (tail == 0x9537 || tail == 0x9539 || tail == 0x9630 || tail == 0x9631) return BreakKind::ClosingNarrow;
    if (tail == 0x9538) return BreakKind::OpeningNarrow;
  }
  return BreakKind::Ideographic;
}

// May a line end between a character of kind `prev` and one of kind `next`
// (`nextByte`: the next character's first byte)?
bool BreakAllowed(BreakKind prev, BreakKind next, unsigned char nextByte) {
  using K = BreakKind;
  if (next == K::Closing || next == K::ClosingNarrow || next == K::Space || next == K::Hyphen) return false;
  if (prev == K::Opening || prev == K::OpeningNarrow) return false;
  if (prev == K::Latin && (next == K::Latin || next == K::OpeningNarrow)) return false;  // words, "f(x)"
  if (prev == K::ClosingNarrow && next == K::Latin) return false;                        // "3,000", "3.14", "(a)b"
  if (prev == K::Hyphen && next == K::Latin) return std::isalpha(nextByte) != 0;         // "e-|mail", "-5"
  return true;
}

// Cells a character of `bytes` bytes covers: one for a single byte, two otherwise.
int CellsOfBytes(int bytes) { return bytes == 1 ? 1 : 2; }

}  // namespace

int ComposingCount() {
  const BoardState& b = Board();
  return b.composing.load() + (b.compositionRuns.load() ? 1 : 0);
}

const Composition& CurrentComposition() { return Board().composition; }

void SetComposition(std::string gbk, int cursor) {
  BoardState& b = Board();
  b.composition.cursor = std::clamp(cursor, 0, static_cast<int>(gbk.size()));
  b.composition.text = std::move(gbk);
  b.compositionRuns.store(!b.composition.text.empty());
}

int NextSizeLevel(int level, bool larger) {
  level = ((level % 10) + 10) % 10;
  int pos = 0;
  while (kSizeOrder[pos] != level) ++pos;
  pos += larger ? 1 : -1;
  pos = std::clamp(pos, 0, 9);
  return kSizeOrder[pos];
}

int LevelLineSpacing(int level) { return kSpacing[((level % 10) + 10) % 10]; }

// ---------------------------------------------------------------------------------
// [SECTION] text and layout
// ---------------------------------------------------------------------------------

TextModel::TextModel(size_t bufferSize) : buffer_(std::max<size_t>(bufferSize, 64), '\0') {
  lines_.reserve(kMaxDisplayLines);
  Layout();
}

TextModel::~TextModel() { SetPending(-1); }

void TextModel::SetText(std::string_view gbk) {
  size_t nul = gbk.find('\0');
  if (nul != std::string_view::npos) gbk = gbk.substr(0, nul);
  // A text that fits whole is taken whole without walking it character by character.
  const size_t room = buffer_.size() - 4;
  const size_t length = gbk.size() <= room ? gbk.size() : GbkTrailFitLength(gbk, room);
  // A streaming reply comes back longer by a piece each time: the lines within the
  // part that stayed as it was are kept, and only the rest is laid out again.
  const size_t same = static_cast<size_t>(
      std::mismatch(gbk.begin(), gbk.begin() + static_cast<ptrdiff_t>(std::min(length, length_)), buffer_.begin())
          .first -
      gbk.begin());
  length_ = length;
  std::memcpy(buffer_.data(), gbk.data(), length_);
  buffer_[length_] = '\0';
  ClearSelection();
  pressed_ = dragged_ = false;
  LayoutFrom(same);
}

void TextModel::SetGeometry(const TextGeometry& geometry) {
  geometry_ = geometry;
  geometry_.cellWidth = std::max(1, geometry_.cellWidth);
  geometry_.lineHeight = std::max(1, geometry_.lineHeight);
  Layout();
}

int TextModel::Columns() const { return std::max(0, geometry_.areaWidth / geometry_.cellWidth); }
int TextModel::RowsPerPage() const { return std::max(1, geometry_.areaHeight / geometry_.lineHeight); }

std::string_view TextModel::LineText(int index) const {
  const DisplayLine& l = lines_[index];
  return {buffer_.data() + l.start, static_cast<size_t>(l.length)};
}

namespace {

// A four-byte character (GB18030: lead, digit, lead, digit) carries what GBK lacks,
// emoji first of all; it covers two cells like a Chinese character.
bool IsFourByteAt(const char* t, size_t i, size_t length) {
  if (i + 3 >= length) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(t + i);
  return IsGbkLead(u[0]) && u[1] >= '0' && u[1] <= '9' && IsGbkLead(u[2]) && u[3] >= '0' && u[3] <= '9';
}

// Bytes of the character at t[i]: 1, 2 or 4 (a byte that starts no whole
// character stands alone).
inline int CharBytes(const char* t, size_t i, size_t length) {
  auto b = static_cast<unsigned char>(t[i]);
  if (!IsGbkLead(b) || i + 1 >= length) return 1;
  if (IsGbkTrail(static_cast<unsigned char>(t[i + 1]))) return 2;
  return IsFourByteAt(t, i, length) ? 4 : 1;
}

}  // namespace

int TextModel::CharBytesAt(size_t i) const { return CharBytes(buffer_.data(), i, length_); }

void TextModel::EnsureClosingFeeds() {
  auto trailing = [this] {
    int n = 0;
    while (n < 3 && static_cast<size_t>(n) < length_ && buffer_[length_ - 1 - n] == '\n') ++n;
    return n;
  };
  int need = 3 - trailing();
  if (need == 0) return;
  if (length_ + need >= buffer_.size()) {
    // Only a text handed in at the very size of the buffer gets here: make room.
    length_ = GbkTrailFitLength(Text(), buffer_.size() - 4);
    need = 3 - trailing();
  }
  for (int k = 0; k < need; ++k) buffer_[length_++] = '\n';
  buffer_[length_] = '\0';
}

// Control characters become spaces and a lead byte without its second half becomes
// '?', so that the text only ever holds whole characters the grid can show.
void TextModel::Normalize(size_t from) {
  char* t = buffer_.data();
  size_t i = from;
  while (i < length_) {
    auto b = static_cast<unsigned char>(t[i]);
    if (IsGbkLead(b)) {
      if (const int n = CharBytes(t, i, length_); n > 1) {
        i += static_cast<size_t>(n);
        continue;
      }
      t[i] = '?';
    } else if (b < 32 && b != '\n') {
      t[i] = ' ';
    }
    ++i;
  }
}

void TextModel::Layout() { LayoutFrom(0); }

// A line was decided by the text up to where its walk looked (past its end when it
// went back to a break place): a line decided before `unchanged` stays as it was.
void TextModel::LayoutFrom(size_t unchanged) {
  EnsureClosingFeeds();
  size_t keep = 0;
  while (keep < lines_.size() && static_cast<size_t>(lines_[keep].examined) <= unchanged) ++keep;
  size_t i = 0;
  if (keep > 0) {
    const DisplayLine& last = lines_[keep - 1];
    i = static_cast<size_t>(last.start) + static_cast<size_t>(last.length);
    cells_.resize(static_cast<size_t>(last.first) + static_cast<size_t>(last.count));
  } else {
    cells_.clear();
  }
  lines_.resize(keep);
  Normalize(i);
  const int cw = geometry_.cellWidth;
  const char* t = buffer_.data();
  while (i < length_ && static_cast<int>(lines_.size()) < kMaxDisplayLines) {
    DisplayLine line;
    line.start = static_cast<int32_t>(i);
    line.first = static_cast<int32_t>(cells_.size());
    int room = geometry_.areaWidth, cell = 0, count = 0, bytes = 0;
    // The last place so far where this line may end (before character `count`),
    // with the walk's state there; count 0: none yet.
    struct Mark {
      size_t i = 0;
      int room = 0, cell = 0, count = 0, bytes = 0;
    } mark;
    BreakKind prev = BreakKind::Space;
    // How far the walk looked: a character and the bytes that tell its length. A
    // line that ended at an earlier break place was decided by all of it.
    size_t looked = i;
    // The room rule decides where a line is full; the map size and the byte limit
    // end it as well, so no line ever outgrows its map. A full line ends at its last
    // break place; a line always takes at least one character, however narrow the box.
    while (i < length_) {
      looked = std::max(looked, i + 4);
      if (t[i] == '\n') {
        if (count >= kMaxLineChars) break;
        cells_.push_back({static_cast<int32_t>(i), static_cast<int16_t>(cell), 1});
        ++cell, ++count, ++bytes, ++i;
        line.endsWithFeed = true;
        break;
      }
      const int n = CharBytes(t, i, length_), w = CellsOfBytes(n);
      const BreakKind kind = BreakKindOf(t + i, n);
      if (count > 0 && BreakAllowed(prev, kind, static_cast<unsigned char>(t[i]))) mark = {i, room, cell, count, bytes};
      const bool fits = w == 2 ? room > 13 : room >= 7;
      if (count > 0 && (!fits || count >= kMaxLineChars || bytes + n > kMaxLineBytes)) {
        // A space at the very end of a full line stays on it (it shows nothing), so
        // that the next line starts with the next word.
        if (kind == BreakKind::Space && prev != BreakKind::Space && count < kMaxLineChars &&
            bytes + n <= kMaxLineBytes) {
          cells_.push_back({static_cast<int32_t>(i), static_cast<int16_t>(cell), 1});
          ++cell, ++count, ++bytes, ++i;
          break;
        }
        if (mark.count > 0 && kind != BreakKind::Space) {
          i = mark.i;
          room = mark.room, cell = mark.cell, count = mark.count, bytes = mark.bytes;
          cells_.resize(static_cast<size_t>(line.first) + static_cast<size_t>(count));
        }
        break;
      }
      cells_.push_back({static_cast<int32_t>(i), static_cast<int16_t>(cell), static_cast<int16_t>(n)});
      room -= w * cw;
      cell += w, ++count, bytes += n, i += static_cast<size_t>(n);
      prev = kind;
    }
    line.length = bytes;
    line.count = static_cast<int16_t>(count);
    line.cells = static_cast<int16_t>(cell);
    line.examined = static_cast<int32_t>(std::max(looked, i));
    lines_.push_back(line);
  }
  laidOutEnd_ = static_cast<int>(i);
  firstVisible_ = std::clamp(firstVisible_, 0, MaxFirstVisible());
  if (selState_ != 0) {
    selAnchor_ = std::min(selAnchor_, laidOutEnd_);
    selEnd_ = std::min(selEnd_, laidOutEnd_);
  }
  PlaceCaret(caret_, false);
}

// ---------------------------------------------------------------------------------
// [SECTION] caret and view
// ---------------------------------------------------------------------------------

int TextModel::MaxFirstVisible() const { return std::max(0, LineCount() - RowsPerPage()); }

int TextModel::LineOfOffset(int offset) const {
  auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                             [](int off, const DisplayLine& l) { return off < l.start; });
  return std::max(0, static_cast<int>(it - lines_.begin()) - 1);
}

int TextModel::EntryAtColumn(int line, int column) const {
  const DisplayLine& l = lines_[line];
  int k = 0;
  while (k + 1 < l.count && cells_[l.first + k + 1].cell <= column) ++k;
  return k;
}

// The caret's place at the end of a line: before its line feed, or before the last
// character of a wrapped line (the place after it is the next line's start).
int TextModel::LineEndOffset(int line) const {
  const DisplayLine& l = lines_[line];
  return cells_[l.first + l.count - 1].offset;
}

int TextModel::MaxCaret() const { return lines_.empty() ? 0 : LineEndOffset(LineCount() - 1); }

void TextModel::PlaceCaret(int offset, bool scroll) {
  if (lines_.empty()) {
    caret_ = caretLine_ = caretColumn_ = 0;
    return;
  }
  offset = std::clamp(offset, 0, MaxCaret());
  int line = LineOfOffset(offset);
  const DisplayLine& l = lines_[line];
  int k = 0;  // an offset inside a two-byte character moves back to its start
  while (k + 1 < l.count && cells_[l.first + k + 1].offset <= offset) ++k;
  caret_ = cells_[l.first + k].offset;
  caretLine_ = line;
  caretColumn_ = cells_[l.first + k].cell;
  if (scroll) {
    int rows = RowsPerPage();
    if (caretLine_ < firstVisible_) firstVisible_ = caretLine_;
    if (caretLine_ >= firstVisible_ + rows) firstVisible_ = caretLine_ - rows + 1;
    firstVisible_ = std::clamp(firstVisible_, 0, MaxFirstVisible());
  }
}

void TextModel::SetCaret(int offset) {
  if (offset < 0 || static_cast<size_t>(offset) > buffer_.size()) offset = 0;
  PlaceCaret(offset, true);
}

void TextModel::SetFirstVisible(int line) { firstVisible_ = std::clamp(line, 0, MaxFirstVisible()); }

int TextModel::ScrollBy(int lines) {
  int before = firstVisible_;
  SetFirstVisible(firstVisible_ + lines);
  return firstVisible_ != before ? kTextRedraw : kTextNone;
}

void TextModel::MoveToLine(int line) {
  line = std::clamp(line, 0, LineCount() - 1);
  if (remembered_ == -1) remembered_ = caretColumn_;
  int k = EntryAtColumn(line, remembered_);
  PlaceCaret(cells_[lines_[line].first + k].offset, true);
}

// ---------------------------------------------------------------------------------
// [SECTION] selection
// ---------------------------------------------------------------------------------

int TextModel::SelectionStart() const {
  if (selState_ == 0) return 0;
  return allSelected_ ? 0 : std::min(selAnchor_, selEnd_);
}
int TextModel::SelectionEnd() const {
  if (selState_ == 0) return 0;
  return allSelected_ ? laidOutEnd_ : std::max(selAnchor_, selEnd_);
}

bool TextModel::LineSelection(int line, int* startCell, int* endCell) const {
  if (selState_ == 0 || line < 0 || line >= LineCount()) return false;
  int s = SelectionStart(), e = SelectionEnd();
  const DisplayLine& l = lines_[line];
  if (e <= l.start || s >= l.start + l.length) return false;
  auto cellOf = [&](int off) {
    for (int k = 0; k < l.count; ++k)
      if (cells_[l.first + k].offset >= off) return static_cast<int>(cells_[l.first + k].cell);
    return static_cast<int>(l.cells);
  };
  *startCell = cellOf(s);
  *endCell = cellOf(e);
  return *startCell < *endCell;
}

std::string TextModel::SelectedText() const {
  int s = SelectionStart(), e = SelectionEnd();
  if (selState_ == 0 || e <= s) return {};
  return std::string(buffer_.data() + s, static_cast<size_t>(e - s));
}

void TextModel::SelectAll() {
  selState_ = 2;
  allSelected_ = true;
  selAnchor_ = 0;
  selEnd_ = laidOutEnd_;
}

void TextModel::SetSelection(int anchor, int end, int state) {
  if (state != 1 && state != 2) {
    ClearSelection();
    return;
  }
  selAnchor_ = std::clamp(anchor, 0, laidOutEnd_);
  selEnd_ = std::clamp(end, 0, laidOutEnd_);
  selState_ = state;
  allSelected_ = false;
}

void TextModel::ClearSelection() {
  selState_ = 0;
  allSelected_ = false;
  selAnchor_ = selEnd_ = 0;
}

// ---------------------------------------------------------------------------------
// [SECTION] editing
// ---------------------------------------------------------------------------------

void TextModel::EraseBytes(size_t at, size_t n) {
  if (at >= length_) return;
  n = std::min(n, length_ - at);
  std::memmove(buffer_.data() + at, buffer_.data() + at + n, length_ - at - n);
  length_ -= n;
  buffer_[length_] = '\0';
}

bool TextModel::InsertBytes(const char* bytes, size_t n) {
  // Room is always left for the closing line feeds and the terminator.
  if (n == 0 || length_ + n > buffer_.size() - 4) return false;
  size_t at = std::min(static_cast<size_t>(caret_), length_);
  std::memmove(buffer_.data() + at + n, buffer_.data() + at, length_ - at);
  std::memcpy(buffer_.data() + at, bytes, n);
  length_ += n;
  buffer_[length_] = '\0';
  caret_ = static_cast<int>(at + n);
  return true;
}

bool TextModel::DeleteSelection() {
  if (selState_ != 2) return false;
  int s = SelectionStart(), e = SelectionEnd();
  ClearSelection();
  if (e > s) EraseBytes(static_cast<size_t>(s), static_cast<size_t>(e - s));
  caret_ = s;
  return true;
}

int TextModel::InsertTyped(const char* bytes, size_t n) {
  if (length_ >= buffer_.size() - kTypingReserve) return kTextNone;
  DeleteSelection();
  InsertBytes(bytes, n);
  remembered_ = -1;
  Layout();
  PlaceCaret(caret_, true);
  return kTextEdited | kTextRedraw;
}

int TextModel::Paste(std::string_view gbk) {
  if (length_ >= buffer_.size() - kTypingReserve) return kTextNone;
  size_t nul = gbk.find('\0');
  if (nul != std::string_view::npos) gbk = gbk.substr(0, nul);
  // Text from other programs may end its lines with CR LF; the grid keeps LF only.
  std::string clip;
  clip.reserve(gbk.size());
  for (size_t i = 0; i < gbk.size(); ++i) {
    if (gbk[i] == '\r' && i + 1 < gbk.size() && gbk[i + 1] == '\n') continue;
    clip.push_back(gbk[i]);
  }
  if (clip.empty()) return kTextNone;
  const size_t limit = buffer_.size() - kPasteReserve;
  if (clip.size() + length_ >= limit) {
    // The length before the paste decides the cut, also when all is selected.
    if (length_ >= limit) return kTextNone;
    clip.resize(GbkTrailFitLength(clip, limit - length_));
    if (clip.empty()) return kTextNone;
  }
  if (allSelected_) {
    ClearSelection();
    length_ = 0;
    buffer_[0] = '\0';
    caret_ = 0;
  } else {
    DeleteSelection();
  }
  InsertBytes(clip.data(), clip.size());
  remembered_ = -1;
  Layout();
  PlaceCaret(caret_, true);
  return kTextEdited | kTextRedraw;
}

int TextModel::Backspace() {
  if (DeleteSelection()) {
    Layout();
    PlaceCaret(caret_, true);
    return kTextEdited | kTextRedraw;
  }
  const int c = caret_;
  if (c <= 0 || lines_.empty()) return kTextNone;
  const char* t = buffer_.data();
  if (c >= 9 && t[c - 9] == '*' && t[c - 8] == '*') return kTextNone;  // marker stays whole
  const DisplayLine& l = lines_[caretLine_];
  int k = 0;
  while (k < l.count && cells_[l.first + k].offset < c) ++k;
  const CellEntry* prev = nullptr;
  if (k > 0)
    prev = &cells_[l.first + k - 1];
  else if (caretLine_ > 0)
    prev = &cells_[lines_[caretLine_ - 1].first + lines_[caretLine_ - 1].count - 1];
  if (!prev) return kTextNone;
  int at = prev->offset;
  EraseBytes(static_cast<size_t>(at), static_cast<size_t>(prev->bytes));
  caret_ = at;
  remembered_ = -1;
  Layout();
  PlaceCaret(caret_, true);
  return kTextEdited | kTextRedraw;
}

int TextModel::DeleteForward() {
  if (DeleteSelection()) {
    Layout();
    PlaceCaret(caret_, true);
    return kTextEdited | kTextRedraw;
  }
  const int c = caret_;
  const int len = static_cast<int>(length_);
  if (c >= len || lines_.empty()) return kTextNone;
  const char* t = buffer_.data();
  if (c < len - 9 && t[c + 1] == '*' && t[c + 2] == '*') return kTextNone;  // marker stays whole
  EraseBytes(static_cast<size_t>(c), static_cast<size_t>(CharBytesAt(static_cast<size_t>(c))));
  remembered_ = -1;
  Layout();
  PlaceCaret(caret_, true);
  return kTextEdited | kTextRedraw;
}

void TextModel::SetPending(int lead) {
  if (pending_ < 0 && lead >= 0) Board().composing.fetch_add(1);
  if (pending_ >= 0 && lead < 0) Board().composing.fetch_sub(1);
  pending_ = lead;
}

int TextModel::Key(int code, bool ctrl) {
  if (pending_ >= 0) {
    // The second half of a two-byte character, whatever row its value would
    // otherwise fall in. A code that cannot be a second half drops the lead byte
    // (it would leave half a character in the text) and is handled on its own.
    if (code >= 0 && code <= 255 && IsGbkTrail(static_cast<unsigned char>(code))) {
      char pair[2] = {static_cast<char>(pending_), static_cast<char>(code)};
      SetPending(-1);
      return InsertTyped(pair, 2);
    }
    if (code > 255) return kTextNone;  // command codes pass by
    SetPending(-1);
  }
  if (lines_.empty()) Layout();
  int before = caret_, beforeFirst = firstVisible_, beforeSel = selState_;
  auto moved = [&] {
    return (caret_ != before || firstVisible_ != beforeFirst || selState_ != beforeSel) ? kTextRedraw : kTextNone;
  };
  switch (code) {
    case 1: SelectAll(); return kTextRedraw;
    case 8: return Backspace();
    case 13: return InsertTyped("\n", 1);
    case 25:
    case 26: Layout(); return kTextEdited | kTextRedraw;
    case -1: return DeleteForward();
    case -2:  // Home
      ClearSelection();
      if (ctrl) caretLine_ = 0;
      remembered_ = -1;
      PlaceCaret(lines_[caretLine_].start, true);
      return moved();
    case -3:  // End
      ClearSelection();
      if (ctrl) caretLine_ = LineCount() - 1;
      PlaceCaret(LineEndOffset(caretLine_), true);
      remembered_ = 30;
      return moved();
    case -4:  // Page Up
      ClearSelection();
      MoveToLine(caretLine_ - RowsPerPage());
      return moved();
    case -5:  // Page Down
      ClearSelection();
      MoveToLine(std::min(caretLine_ + RowsPerPage(), LineCount() - 1));
      return moved();
    case -6: {  // Left; from the line after an attachment marker, over the whole marker
      ClearSelection();
      remembered_ = -1;
      if (MarkerEndsAt(buffer_.data(), caret_)) {
        PlaceCaret(caret_ - 9, true);
        return moved();
      }
      const DisplayLine& l = lines_[caretLine_];
      int k = 0;
      while (k < l.count && cells_[l.first + k].offset < caret_) ++k;
      if (k > 0)
        PlaceCaret(cells_[l.first + k - 1].offset, true);
      else if (caretLine_ > 0)
        PlaceCaret(LineEndOffset(caretLine_ - 1), true);
      return moved();
    }
    case -7: {  // Right
      ClearSelection();
      remembered_ = -1;
      if (static_cast<size_t>(caret_) < length_) PlaceCaret(caret_ + CharBytesAt(static_cast<size_t>(caret_)), true);
      return moved();
    }
    case -8:
      ClearSelection();
      if (caretLine_ > 0) MoveToLine(caretLine_ - 1);
      return moved();
    case -9:
      ClearSelection();
      if (caretLine_ + 1 < LineCount()) MoveToLine(caretLine_ + 1);
      return moved();
    default: break;
  }
  if (code >= 32 && code <= 127) {
    char c = static_cast<char>(code);
    return InsertTyped(&c, 1);
  }
  if (code >= 129 && code <= 254) {
    if (length_ < buffer_.size() - kTypingReserve) SetPending(code);
    return kTextNone;
  }
  return kTextNone;  // 3 and 22 belong to the widget; others are not ours
}

// ---------------------------------------------------------------------------------
// [SECTION] pointer
// ---------------------------------------------------------------------------------

int TextModel::OffsetAtPoint(int px, int py) const {
  int row = py < 0 ? 0 : py / geometry_.lineHeight;
  int line = std::clamp(firstVisible_ + row, 0, LineCount() - 1);
  int column = px < 0 ? 0 : px / geometry_.cellWidth;
  return cells_[lines_[line].first + EntryAtColumn(line, column)].offset;
}

int TextModel::PointerDown(int px, int py) {
  if (lines_.empty()) return kTextNone;
  pressed_ = true;
  dragged_ = false;
  remembered_ = -1;
  PlaceCaret(OffsetAtPoint(px, py), true);
  pressOffset_ = caret_;
  return kTextRedraw;
}

int TextModel::PointerDrag(int px, int py) {
  if (!pressed_ || lines_.empty()) return kTextNone;
  int off = OffsetAtPoint(px, py);
  // Past the end of a wrapped line the drag reaches the line's last character too.
  int row = py < 0 ? 0 : py / geometry_.lineHeight;
  int line = std::clamp(firstVisible_ + row, 0, LineCount() - 1);
  const DisplayLine& l = lines_[line];
  if (!l.endsWithFeed && px >= 0 && px / geometry_.cellWidth >= l.cells) off = l.start + l.length;
  if (!dragged_ && off == pressOffset_) return kTextNone;
  dragged_ = true;
  selState_ = 1;
  allSelected_ = false;
  selAnchor_ = pressOffset_;
  selEnd_ = off;
  PlaceCaret(off, true);
  return kTextRedraw;
}

int TextModel::PointerUp() {
  if (!pressed_) return kTextNone;
  pressed_ = false;
  if (dragged_ && selState_ == 1 && selAnchor_ != selEnd_) {
    selState_ = 2;
  } else {
    ClearSelection();
  }
  dragged_ = false;
  return kTextRedraw;
}

}  // namespace kv
