// TextBox: the program's multi-line GBK editor as a widget. It owns a TextModel
// (text, display lines, caret, selection; see text_model.h), measures its font to
// get the grid, turns window events into model operations, talks to the clipboard,
// raises the changed flag and draws: the text goes into a cached image that is
// rendered again only when the text, caret, selection, scroll position, size or
// theme changed; every frame only blits.
//
// Variants differ by options only: the fragment editor (64 KiB, "宋体"), the reply
// boxes' slot view (16,384 bytes, "黑体", larger sizes, "内容...") and the writing
// wizard's page view (the slot view at a fixed 24-pixel size without placeholder
// and corners). Owners create one, feed it keys, mouse and wheel events, and call
// Draw with the blink phase.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/text_model.h"
#include "gfx/image.h"
#include "platform/platform.h"

namespace kv {

class Painter;

// The caret of the text field that has the keyboard focus, as the frame being drawn
// shows it (window coordinates): the frame begins with none, and the focused field
// reports its caret while it draws. The input method's candidates go beside it.
// While a menu or a dialog box takes the keys, the text boxes behind it neither
// report their caret nor show the composition.
void BeginFocusedCaretFrame(bool textBoxesHaveKeys = true);
void ReportFocusedCaret(const TextInputRect& caret);
TextInputRect FocusedCaret();

struct TextBoxOptions {
  size_t bufferSize = kFragmentTextSize;
  std::string face;               // GBK face name
  std::array<int, 10> heights{};  // font height (cell height, pixels) by size level
  std::string placeholder;        // GBK, drawn while the box is empty; "" = none
  // Corner images (7 x 7): top-left, bottom-left, top-right, bottom-right; "" = none.
  std::array<std::string, 4> corners;
  bool fixedLevel = false;  // Ctrl + wheel leaves the size alone

  static TextBoxOptions Fragment();
  static TextBoxOptions SlotView();
  static TextBoxOptions Wizard();
};

// The editor state as it is kept in a fragment record: 14 words, and the box size
// in two more.
#pragma pack(push, 1)
struct TextEditorState {
  int32_t caret;
  int32_t caretLine;
  int32_t caretColumn;
  int32_t rememberedColumn;
  int32_t firstVisible;
  int32_t selectionFirstLine;
  int32_t selectionLastLine;
  int32_t thumbOffset;
  int32_t thumbHeight;
  int32_t lineStepMilli;  // line step in thousandths of a pixel
  int32_t selectionAnchor;
  int32_t selectionEnd;
  int32_t selectionState;
  int32_t allSelected;
};
struct TextEditorMetrics {
  int32_t width;
  int32_t height;
};
#pragma pack(pop)
static_assert(sizeof(TextEditorState) == 14 * 4);
static_assert(offsetof(TextEditorState, firstVisible) == 16);
static_assert(sizeof(TextEditorMetrics) == 8);

class TextBox {
 public:
  explicit TextBox(TextBoxOptions options = TextBoxOptions::Fragment());
  ~TextBox();
  TextBox(const TextBox&) = delete;
  TextBox& operator=(const TextBox&) = delete;

  // Copies the text and size level in, lays out with the caret at the start.
  void Create(int x, int y, int width, int height, std::string_view gbkText, int sizeLevel);
  // The owner's text: one size-level byte followed by the zero-terminated text,
  // read within ownerSize bytes.
  void CreateFromOwner(int x, int y, int width, int height, const char* ownerText, size_t ownerSize);
  // A new place or size: fonts stay, the grid and the images follow.
  void SetRect(int x, int y, int width, int height);
  // Replaces the text (a streaming reply growing) and lays out again, restoring
  // the stored caret, selection and scroll state.
  void ReplaceText(std::string_view gbkText);
  // Rebuilds the display lines; with reset, first restores the stored state.
  void Layout(bool reset);

  // --- events (window coordinates) ---
  void Key(int code, bool ctrl = false);
  void MouseDown(int x, int y);
  // A move: drags the selection or the scroll thumb while the button is held,
  // otherwise updates the thumb's hover state.
  void MouseMove(int x, int y);
  void MouseUp(int x, int y);
  // Notches: positive = away from the user (up). With Ctrl the text size changes.
  void Wheel(int notches, bool ctrl);

  // Draws the box into the canvas. The caret shows while the owner is the front
  // panel and the blink phase is on. The front panel's box also shows the input
  // method's composition at its caret (underlined, with the input method's cursor)
  // and reports its caret for the candidate window.
  void Draw(Painter& canvas, bool frontPanel, int blinkPhase);
  // Frees the cached image of a box that is not shown for a while; the next Draw
  // renders it whole again.
  void ReleaseImage();
  // For a box whose text changed without input (a stream growing it while it is
  // shown): renders the change into the cached image now and marks on the
  // window's damage only what that changed on screen, the rows whose text or
  // selection differ, the scroll bar when its thumb moved, the caret's old and
  // new row when it moved; the whole box when the image had to be rebuilt.
  void RenderAndMarkChanges();

  // --- storing back ---
  // Level byte + text, zero-terminated, within ownerSize; returns the text bytes written.
  size_t StoreText(char* ownerText, size_t ownerSize) const;
  // The text alone, zero-terminated, within outSize, never cutting a character.
  size_t CopyText(char* out, size_t outSize) const;
  void StoreState();
  const TextEditorState& State() const { return state_; }
  void SetState(const TextEditorState& state) { state_ = state; }
  const TextEditorMetrics& Metrics() const { return metrics_; }

  // The changed flag, read and written under the data lock (these take it; an owner
  // that already holds it, e.g. while saving, uses the Held variants).
  bool Changed() const;
  void ClearChanged();
  bool ChangedHeld() const { return changed_ != 0; }
  void ClearChangedHeld() { changed_ = 0; }

  // --- read-outs ---
  const TextModel& Model() const { return model_; }
  std::string_view Text() const { return model_.Text(); }
  int SizeLevel() const { return level_; }
  int FontHeight() const { return fontHeight_; }
  int CellWidth() const { return model_.Geometry().cellWidth; }
  int LineHeight() const { return model_.Geometry().lineHeight; }
  int CharHeight() const { return charHeight_; }
  int TextLeft() const { return x_ + 8; }
  int TextTop() const { return y_ + 13; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Contains(int x, int y) const;
  int ThumbHeight() const;
  int ThumbOffset() const;
  // How often the box image has been rendered (the cache at work).
  uint64_t TextRenders() const { return renders_; }

 private:
  void ApplyFont();
  void Touch(int result);
  void SetChanged();
  bool InTextArea(int x, int y) const;
  bool OnThumb(int x, int y) const;
  double LineStep() const;
  void Render(int theme);
  // Caret, selection and scroll position from the stored editor state.
  void RestoreState();
  // The rows of the cached image move by `shift` lines (positive: the text moved
  // up), with their cache entries; the rows that come into view are left to render.
  void ScrollRows(int shift, int rows, int lineHeight, int areaWidth);
  void DrawComposition(Painter& canvas, int theme, int px, int py, int blinkPhase);

  TextBoxOptions options_;
  TextModel model_;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  int level_ = 0, fontHeight_ = 16, charHeight_ = 16;
  TextEditorState state_{};
  TextEditorMetrics metrics_{};
  int changed_ = 0;

  bool textPressed_ = false;
  bool thumbDragging_ = false, thumbHover_ = false;
  int thumbGrabY_ = 0, thumbGrabOffset_ = 0;

  // What a row of the text area shows, to render only rows that changed.
  struct RowKey {
    bool present = false, placeholder = false;
    std::string text;
    int selStart = -1, selEnd = -1;
    bool stale = false;  // the image's band holds something else: render it again
    bool operator==(const RowKey&) const = default;
  };
  Image image_;  // the whole box but the caret
  std::vector<RowKey> rowCache_;
  // What the last Render changed in the image (box coordinates, empty: nothing)
  // and whether it rendered the image whole.
  int changedTop_ = 0, changedBottom_ = 0;
  bool scrollBarChanged_ = false, renderedWhole_ = false;
  // The thumb as the image shows it (top, height, hot; height 0: no thumb).
  int drawnThumbTop_ = -1, drawnThumbHeight_ = -1;
  bool drawnThumbHot_ = false;
  // The caret's row on screen and column as last drawn (row -1: not shown).
  int drawnCaretRow_ = -1, drawnCaretColumn_ = -1;
  std::pair<int, int> cacheKey_{0, 0};  // cell width and line height of the cached rows
  int renderedFirst_ = 0;               // the first visible line the cached rows show
  std::array<Image, 4> cornerImages_;
  bool dirty_ = true;
  int renderedTheme_ = -1;
  uint64_t renders_ = 0;
};

}  // namespace kv
