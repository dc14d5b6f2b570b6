// The editing core of the text widget: the GBK text, its display lines on a
// monospaced grid, the caret, the selection and the editing rules. No pixels here:
// the widget (text_box.h) gives the grid metrics and draws what this model holds.
//
// Sections:
//   limits and process-wide composing count
//   display lines and cell maps
//   TextModel: text, layout, caret, selection, keys, pointer, scrolling
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/encoding.h"

namespace kv {

// --- limits ----------------------------------------------------------------

inline constexpr size_t kFragmentTextSize = 65536;  // a fragment's text buffer
inline constexpr size_t kSlotTextSize = 16384;      // a slot's reply / a wizard page
inline constexpr int kMaxDisplayLines = 1000;
inline constexpr int kMaxLineBytes = 1023;
inline constexpr int kMaxLineChars = 255;  // a cell map holds 255 characters and its end mark

// Typing stops this many bytes short of the buffer (65,500 in a 64 KiB buffer) and a
// paste is cut this many short (65,497), which always leaves room for the closing
// line feeds and the terminator.
inline constexpr size_t kTypingReserve = 36;
inline constexpr size_t kPasteReserve = 39;

// Bytes of a two-byte character typed through the input method that are still
// waiting for their second half, over all text boxes (0 or 1 in practice). While it
// is not 0 the input method is composing: the key routing and the context menu
// leave keys alone.
int ComposingCount();

// The input method's running composition (GBK; its cursor in bytes): shown at the
// caret of the focused text field and part of no text until it is committed. Empty
// when none runs; while one runs ComposingCount() is not 0. UI thread only.
struct Composition {
  std::string text;
  int cursor = 0;
};
const Composition& CurrentComposition();
void SetComposition(std::string gbk, int cursor);

// Text size levels run 1, 2, 0, 3, 4, ... 9 from small to large.
int NextSizeLevel(int level, bool larger);
// Extra line spacing of a level (the same for every variant of the widget).
int LevelLineSpacing(int level);

// --- display lines ---------------------------------------------------------

// One character on the grid: where it starts in the text, its first cell and its
// width in bytes (= cells: 1 or 2).
struct CellEntry {
  int32_t offset;
  int16_t cell;
  int16_t bytes;
};

struct DisplayLine {
  int32_t start = 0;   // byte offset of the line in the text
  int32_t length = 0;  // bytes, the closing line feed included
  int32_t first = 0;   // index of its first entry in the cell table
  int16_t count = 0;   // characters (cell map entries)
  int16_t cells = 0;   // cells covered
  bool endsWithFeed = false;
  int32_t examined = 0;  // the text up to here decided where the line ends
};

// --- the model ---------------------------------------------------------------

struct TextGeometry {
  int areaWidth = 0;  // text area in pixels
  int areaHeight = 0;
  int cellWidth = 8;    // width of "a"
  int lineHeight = 16;  // height of "a" + the level's extra spacing
};

// What an operation changed; the widget redraws on kRedraw and raises its
// changed flag on kEdited.
enum : int { kTextNone = 0, kTextRedraw = 1, kTextEdited = 2 };

class TextModel {
 public:
  explicit TextModel(size_t bufferSize = kFragmentTextSize);
  ~TextModel();
  TextModel(const TextModel&) = delete;
  TextModel& operator=(const TextModel&) = delete;

  size_t BufferSize() const { return buffer_.size(); }
  std::string_view Text() const { return {buffer_.data(), length_}; }
  size_t Length() const { return length_; }

  // Replaces the text (cut at a zero byte and at the buffer, never inside a
  // two-byte character), clears the selection and lays out again; the caret is
  // kept where it can be.
  void SetText(std::string_view gbk);
  void SetGeometry(const TextGeometry& geometry);
  const TextGeometry& Geometry() const { return geometry_; }
  int Columns() const;
  int RowsPerPage() const;

  // Rebuilds the display lines (adding missing closing line feeds, turning control
  // characters into spaces and cut two-byte characters into '?') and places the caret.
  void Layout();

  int LineCount() const { return static_cast<int>(lines_.size()); }
  const DisplayLine& Line(int index) const { return lines_[index]; }
  const CellEntry& Entry(int line, int k) const { return cells_[lines_[line].first + k]; }
  std::string_view LineText(int index) const;

  // --- caret and view ---
  int Caret() const { return caret_; }
  int CaretLine() const { return caretLine_; }
  int CaretColumn() const { return caretColumn_; }
  int RememberedColumn() const { return remembered_; }
  int FirstVisible() const { return firstVisible_; }
  int MaxFirstVisible() const;
  // Places the caret (an offset outside the buffer becomes 0) and scrolls to it.
  void SetCaret(int offset);
  void SetRememberedColumn(int column) { remembered_ = column; }
  void SetFirstVisible(int line);
  // Scrolls by whole lines (negative: up), within 0 .. MaxFirstVisible.
  int ScrollBy(int lines);

  // --- selection (byte range [start, end) over whole characters) ---
  int SelectionState() const { return selState_; }  // 0 none, 1 dragging, 2 made
  bool AllSelected() const { return allSelected_; }
  int SelectionStart() const;
  int SelectionEnd() const;
  // The selected cell range [startCell, endCell) of a display line; false when none.
  bool LineSelection(int line, int* startCell, int* endCell) const;
  std::string SelectedText() const;
  void SelectAll();
  void SetSelection(int anchor, int end, int state);
  void ClearSelection();

  // --- editing ---
  // One key code of the widget's table. Copy (3) and paste (22) need the clipboard
  // and are left to the widget; they return kTextNone here.
  int Key(int code, bool ctrl = false);
  // Pastes GBK text at the caret (or over the selection / the whole text).
  int Paste(std::string_view gbk);
  bool PendingLead() const { return pending_ >= 0; }

  // --- pointer, in pixels relative to the text area's top-left ---
  int PointerDown(int px, int py);
  int PointerDrag(int px, int py);
  int PointerUp();

 private:
  void EnsureClosingFeeds();
  void Normalize(size_t from);
  void LayoutFrom(size_t unchanged);
  int CharBytesAt(size_t i) const;
  int LineOfOffset(int offset) const;
  int EntryAtColumn(int line, int column) const;
  int LineEndOffset(int line) const;
  int MaxCaret() const;
  void PlaceCaret(int offset, bool scroll);
  void MoveToLine(int line);
  int OffsetAtPoint(int px, int py) const;
  bool DeleteSelection();
  void EraseBytes(size_t at, size_t n);
  bool InsertBytes(const char* bytes, size_t n);
  int InsertTyped(const char* bytes, size_t n);
  int Backspace();
  int DeleteForward();
  bool HandledByTable(int code) const;
  void SetPending(int lead);

  std::vector<char> buffer_;
  size_t length_ = 0;
  TextGeometry geometry_;
  std::vector<DisplayLine> lines_;
  std::vector<CellEntry> cells_;
  int laidOutEnd_ = 0;

  int caret_ = 0, caretLine_ = 0, caretColumn_ = 0, remembered_ = -1, firstVisible_ = 0;
  int selState_ = 0;
  bool allSelected_ = false;
  int selAnchor_ = 0, selEnd_ = 0;
  bool pressed_ = false, dragged_ = false;
  int pressOffset_ = 0;
  int pending_ = -1;  // lead byte waiting for its second half
};

}  // namespace kv
