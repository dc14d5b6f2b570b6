// [SECTION] variants
// [SECTION] creation and layout
// [SECTION] changed flag and events
// [SECTION] storing back
// [SECTION] drawing
#include "board/text_box.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "board/board_state.h"
#include "gfx/font.h"
#include "gfx/painter.h"
#include "gfx/resources.h"
#include "gfx/theme.h"
#include "gfx/theme_colors.h"
#include "platform/encoding.h"
#include "platform/frame_damage.h"
#include "platform/platform.h"
#include "storage/scene_store.h"

namespace kv {
namespace {

// Palette rows of the widget's colours.
constexpr int kRowBackground = kThemePanel;  // box frame, text background, scroll track
constexpr int kRowText = kThemeText;         // text and caret
constexpr int kRowSelection = kThemeSelection;
constexpr int kRowThumbHot = kThemeThumbHot;  // hovered or dragged thumb
constexpr int kRowThumbIdle = kThemeThumbIdle;
// The thumb's rounded-off corner pixels have no palette row of their own.
constexpr uint32_t kThumbCorner[kThemeCount] = {0xFF161418, 0xFF161418, 0xFF0C1820, 0xFFE8E8E8};
constexpr uint32_t kPlaceholderColor = 0xFF949AA5;
constexpr int kScrollWidth = 10;

int ClampLevel(int level) { return ((level % 10) + 10) % 10; }

size_t CopyWhole(std::string_view text, char* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  size_t n = GbkFitLength(text, outSize - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}

}  // namespace

void BeginFocusedCaretFrame(bool textBoxesHaveKeys) {
  BoardState& b = Board();
  b.focusedCaret = TextInputRect{};
  b.textBoxesHaveKeys = textBoxesHaveKeys;
}
void ReportFocusedCaret(const TextInputRect& caret) { Board().focusedCaret = caret; }
TextInputRect FocusedCaret() { return Board().focusedCaret; }

// ---------------------------------------------------------------------------------
// [SECTION] variants
// ---------------------------------------------------------------------------------

TextBoxOptions TextBoxOptions::Fragment() {
  TextBoxOptions o;
  o.bufferSize = kFragmentTextSize;
  o.face = Utf8ToGbk("宋体");
  o.heights = {16, 12, 14, 18, 20, 24, 28, 34, 40, 50};
  o.placeholder = Utf8ToGbk("正文组合区...");
  return o;
}

TextBoxOptions TextBoxOptions::SlotView() {
  TextBoxOptions o;
  o.bufferSize = kSlotTextSize;
  o.face = Utf8ToGbk("黑体");
  o.heights = {20, 16, 18, 24, 28, 32, 36, 42, 48, 56};
  o.placeholder = Utf8ToGbk("内容...");
  return o;
}

TextBoxOptions TextBoxOptions::Wizard() {
  TextBoxOptions o = SlotView();
  o.heights.fill(24);
  o.placeholder.clear();
  o.fixedLevel = true;
  return o;
}

// ---------------------------------------------------------------------------------
// [SECTION] creation and layout
// ---------------------------------------------------------------------------------

TextBox::TextBox(TextBoxOptions options) : options_(std::move(options)), model_(options_.bufferSize) {
  for (int i = 0; i < 4; ++i)
    if (!options_.corners[i].empty()) cornerImages_[i] = LoadResourceImage(options_.corners[i]);
}

TextBox::~TextBox() = default;

void TextBox::Create(int x, int y, int width, int height, std::string_view gbkText, int sizeLevel) {
  x_ = x, y_ = y, width_ = std::max(0, width), height_ = std::max(0, height);
  level_ = ClampLevel(sizeLevel);
  state_ = TextEditorState{};
  model_.SetText(gbkText);
  ApplyFont();
  model_.SetCaret(0);
  model_.SetFirstVisible(0);
  StoreState();
  dirty_ = true;
}

void TextBox::CreateFromOwner(int x, int y, int width, int height, const char* ownerText, size_t ownerSize) {
  if (!ownerText || ownerSize == 0) {
    Create(x, y, width, height, {}, 0);
    return;
  }
  const char* text = ownerText + 1;
  size_t n = 0;
  while (n + 1 < ownerSize && text[n] != '\0') ++n;
  Create(x, y, width, height, std::string_view(text, n), static_cast<unsigned char>(ownerText[0]));
}

void TextBox::SetRect(int x, int y, int width, int height) {
  x_ = x, y_ = y, width_ = std::max(0, width), height_ = std::max(0, height);
  ApplyFont();
  StoreState();
  dirty_ = true;
}

void TextBox::ApplyFont() {
  fontHeight_ = options_.heights[level_];
  FontSpec wanted{fontHeight_, 0, options_.face};
  FontMetrics m = MeasureFont(wanted);
  int cell = m.advanceA > 0 ? m.advanceA : std::max(1, fontHeight_ / 2);
  charHeight_ = m.cellHeight > 0 ? m.cellHeight : fontHeight_;
  TextGeometry g;
  g.areaWidth = width_ - 28;
  g.areaHeight = height_ - 10;
  g.cellWidth = cell;
  g.lineHeight = charHeight_ + LevelLineSpacing(level_);
  model_.SetGeometry(g);
  metrics_ = {width_, height_};
}

void TextBox::ReplaceText(std::string_view gbkText) {
  // A view the user scrolled to the end of a text longer than itself keeps showing
  // the end as the text grows; anywhere else it stays where it was put.
  const bool atEnd = model_.FirstVisible() > 0 && model_.FirstVisible() == model_.MaxFirstVisible();
  model_.SetText(gbkText);  // lays the new text out
  RestoreState();
  StoreState();
  dirty_ = true;
  if (atEnd && model_.FirstVisible() != model_.MaxFirstVisible()) {
    model_.SetFirstVisible(model_.MaxFirstVisible());
    StoreState();
  }
}

void TextBox::Layout(bool reset) {
  model_.Layout();
  if (reset) RestoreState();
  StoreState();
  dirty_ = true;
}

void TextBox::RestoreState() {
  model_.SetCaret(state_.caret);  // an offset outside the buffer becomes 0
  model_.SetRememberedColumn(state_.rememberedColumn < -1 ? -1 : state_.rememberedColumn);
  if (state_.selectionState == 2)
    model_.SetSelection(state_.selectionAnchor, state_.selectionEnd, 2);
  else
    model_.ClearSelection();
  if (state_.allSelected && state_.selectionState == 2) model_.SelectAll();
  model_.SetFirstVisible(state_.firstVisible);
}

void TextBox::StoreState() {
  state_.caret = model_.Caret();
  state_.caretLine = model_.CaretLine();
  state_.caretColumn = model_.CaretColumn();
  state_.rememberedColumn = model_.RememberedColumn();
  state_.firstVisible = model_.FirstVisible();
  int first = -1, last = -1;
  if (model_.SelectionState() != 0) {
    for (int i = 0, s, e; i < model_.LineCount(); ++i) {
      if (!model_.LineSelection(i, &s, &e)) continue;
      if (first < 0) first = i;
      last = i;
    }
  }
  state_.selectionFirstLine = first;
  state_.selectionLastLine = last;
  state_.thumbOffset = ThumbOffset();
  state_.thumbHeight = ThumbHeight();
  state_.lineStepMilli = static_cast<int32_t>(LineStep() * 1000.0);
  state_.selectionAnchor = model_.SelectionStart();
  state_.selectionEnd = model_.SelectionEnd();
  state_.selectionState = model_.SelectionState() == 2 ? 2 : 0;
  state_.allSelected = model_.AllSelected() ? 1 : 0;
}

// ---------------------------------------------------------------------------------
// [SECTION] changed flag and events
// ---------------------------------------------------------------------------------

bool TextBox::Changed() const {
  std::lock_guard<std::mutex> lock(DataLock());
  return changed_ != 0;
}

void TextBox::ClearChanged() {
  std::lock_guard<std::mutex> lock(DataLock());
  changed_ = 0;
}

void TextBox::SetChanged() {
  std::lock_guard<std::mutex> lock(DataLock());
  changed_ = 1;
}

void TextBox::Touch(int result) {
  if (result & kTextEdited) SetChanged();
  if (result != kTextNone) dirty_ = true;
  StoreState();
}

void TextBox::Key(int code, bool ctrl) {
  int result = model_.Key(code, ctrl);  // also settles a pending lead byte
  if (code == 3) {
    if (model_.SelectionState() != 0 && HasPlatform()) {
      std::string selected = model_.SelectedText();
      if (!selected.empty()) Sys().SetClipboardText(selected);
    }
  } else if (code == 22) {
    if (HasPlatform()) result = model_.Paste(Sys().ClipboardText());
  }
  Touch(result);
}

bool TextBox::InTextArea(int x, int y) const {
  const TextGeometry& g = model_.Geometry();
  return x >= TextLeft() && x < TextLeft() + g.areaWidth && y >= TextTop() && y < TextTop() + g.areaHeight;
}

// The scroll track runs down the right edge over the text area's height.
double TextBox::LineStep() const {
  int lines = std::max(1, model_.LineCount());
  return static_cast<double>(std::max(0, model_.Geometry().areaHeight)) / lines;
}

int TextBox::ThumbHeight() const {
  int track = std::max(0, model_.Geometry().areaHeight);
  int lines = std::max(1, model_.LineCount());
  long long h = static_cast<long long>(track) * model_.RowsPerPage() / lines;
  return static_cast<int>(std::min<long long>(h, track));
}

int TextBox::ThumbOffset() const {
  int track = std::max(0, model_.Geometry().areaHeight);
  int off = static_cast<int>(std::lround(model_.FirstVisible() * LineStep()));
  return std::clamp(off, 0, std::max(0, track - ThumbHeight()));
}

bool TextBox::OnThumb(int x, int y) const {
  int track = std::max(0, model_.Geometry().areaHeight);
  if (ThumbHeight() >= track) return false;
  int top = y_ + ThumbOffset();
  return x >= x_ + width_ - kScrollWidth && x < x_ + width_ && y >= top && y < top + ThumbHeight();
}

bool TextBox::Contains(int x, int y) const { return x >= x_ && x < x_ + width_ && y >= y_ && y < y_ + height_; }

void TextBox::MouseDown(int x, int y) {
  if (OnThumb(x, y)) {
    thumbDragging_ = true;
    thumbGrabY_ = y;
    thumbGrabOffset_ = ThumbOffset();
    dirty_ = true;
    return;
  }
  if (!InTextArea(x, y)) return;
  textPressed_ = true;
  Touch(model_.PointerDown(x - TextLeft(), y - TextTop()));
}

void TextBox::MouseMove(int x, int y) {
  if (thumbDragging_) {
    int track = std::max(0, model_.Geometry().areaHeight);
    int off = std::clamp(thumbGrabOffset_ + (y - thumbGrabY_), 0, std::max(0, track - ThumbHeight()));
    double step = LineStep();
    int first = step > 0 ? static_cast<int>(std::lround(off / step)) : 0;
    Touch(model_.ScrollBy(first - model_.FirstVisible()));
    return;
  }
  if (textPressed_) {
    Touch(model_.PointerDrag(x - TextLeft(), y - TextTop()));
    return;
  }
  bool hover = OnThumb(x, y);
  if (hover != thumbHover_) dirty_ = true;
  thumbHover_ = hover;
}

void TextBox::MouseUp(int, int) {
  if (thumbDragging_) {
    thumbDragging_ = false;
    dirty_ = true;
    return;
  }
  if (!textPressed_) return;
  textPressed_ = false;
  Touch(model_.PointerUp());
}

void TextBox::Wheel(int notches, bool ctrl) {
  if (notches == 0) return;
  if (!ctrl) {
    Touch(model_.ScrollBy(-notches));
    return;
  }
  if (options_.fixedLevel) return;
  int level = level_;
  for (int i = 0; i < std::min(std::abs(notches), 10); ++i) level = NextSizeLevel(level, notches > 0);
  if (level == level_) return;
  level_ = level;
  ApplyFont();  // fonts, grid and display lines; the box size goes to the metrics
  Touch(kTextEdited | kTextRedraw);
}

// ---------------------------------------------------------------------------------
// [SECTION] storing back
// ---------------------------------------------------------------------------------

size_t TextBox::StoreText(char* ownerText, size_t ownerSize) const {
  if (!ownerText || ownerSize < 2) return 0;
  ownerText[0] = static_cast<char>(level_);
  return CopyWhole(model_.Text(), ownerText + 1, ownerSize - 1);
}

size_t TextBox::CopyText(char* out, size_t outSize) const { return CopyWhole(model_.Text(), out, outSize); }

// ---------------------------------------------------------------------------------
// [SECTION] drawing
// ---------------------------------------------------------------------------------

// Everything but the caret goes into one cached image of the box's size: the
// frame, the text area with its lines and selection, the corners and the scroll
// bar. It is rendered again only when something it shows changed, and then only
// the rows whose text or selection differ from what the image holds (a keystroke
// usually touches one row); every other frame costs one copy. Text that would
// reach past the box's bottom is clipped.
void TextBox::Render(int theme) {
  const uint32_t background = ThemeColor(kRowBackground, theme);
  bool full = renderedTheme_ != theme || image_.Width() != width_ || image_.Height() != height_;
  renderedWhole_ = full;
  changedTop_ = changedBottom_ = 0;
  scrollBarChanged_ = false;
  if (full) {
    if (image_.Width() != width_ || image_.Height() != height_)
      image_.Resize(width_, height_, background);
    else
      image_.Fill(background);
    rowCache_.clear();
  }
  ++renders_;
  if (image_.Empty()) return;
  Painter p(&image_);
  const TextGeometry& g = model_.Geometry();
  const std::string_view all = model_.Text();
  const bool placeholder = all.size() < 4 && !options_.placeholder.empty();
  if (g.areaWidth > 0 && g.areaHeight > 0) {
    PainterScope area(p, 8, 13, 8 + g.areaWidth, 13 + g.areaHeight);
    p.SetFont(fontHeight_, 0, options_.face);
    p.SetBackgroundMode(BackgroundMode::Transparent);
    const int cw = g.cellWidth, lh = g.lineHeight;
    const int rows = model_.RowsPerPage();
    if (static_cast<int>(rowCache_.size()) != rows || cacheKey_ != std::pair{cw, lh}) {
      rowCache_.assign(rows, RowKey{});
      cacheKey_ = {cw, lh};
      p.SetFillColor(background);
      p.Bar(0, 0, g.areaWidth, g.areaHeight);
      renderedWhole_ = true;
    } else if (const int shift = model_.FirstVisible() - renderedFirst_; shift != 0 && std::abs(shift) < rows) {
      // Scrolled by a few lines: the rows still shown move within the image and
      // only the rows that come into view are rendered; the whole area shows anew.
      ScrollRows(shift, rows, lh, g.areaWidth);
      changedTop_ = 13;
      changedBottom_ = 13 + std::min(rows * lh, g.areaHeight);
    }
    renderedFirst_ = model_.FirstVisible();
    for (int row = 0; row < rows; ++row) {
      const int line = model_.FirstVisible() + row;
      RowKey key;
      key.placeholder = row == 0 && placeholder;
      if (line < model_.LineCount()) {
        // A row shows its characters and its selection; a line feed draws nothing,
        // so the empty lines that close the text look alike wherever they stand.
        std::string_view text = model_.LineText(line);
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (!model_.LineSelection(line, &key.selStart, &key.selEnd)) key.selStart = key.selEnd = -1;
        key.present = !text.empty() || key.selStart >= 0;
        if (key.present) key.text = text;
      }
      if (rowCache_[row] == key) continue;
      const int top = row * lh;
      // The row's band of the image, text area offset included, cut to the box.
      const int bandTop = 13 + top, bandBottom = std::min(13 + top + lh, 13 + g.areaHeight);
      if (changedBottom_ <= changedTop_) changedTop_ = bandTop;
      changedTop_ = std::min(changedTop_, bandTop);
      changedBottom_ = std::max(changedBottom_, bandBottom);
      p.SetFillColor(background);
      p.Bar(0, top, g.areaWidth, top + lh);
      if (key.placeholder) {
        p.SetTextColor(kPlaceholderColor);
        p.Text(0, 0, options_.placeholder);
      }
      if (key.present) {
        if (key.selStart >= 0) {
          p.SetFillColor(ThemeColor(kRowSelection, theme));
          p.Bar(key.selStart * cw, top, key.selEnd * cw, top + charHeight_);
        }
        p.SetTextColor(ThemeColor(kRowText, theme));
        const DisplayLine& l = model_.Line(line);
        for (int k = 0; k < l.count; ++k) {
          const CellEntry& c = model_.Entry(line, k);
          char b = all[c.offset];
          if (b == '\n' || b == ' ') continue;
          p.Text(c.cell * cw, top, all.substr(c.offset, c.bytes));
        }
      }
      rowCache_[row] = std::move(key);
    }
  }

  if (full) {
    const int cx[4] = {0, 0, width_ - 7, width_ - 7};
    const int cy[4] = {0, height_ - 7, 0, height_ - 7};
    for (int i = 0; i < 4; ++i)
      if (!cornerImages_[i].Empty()) p.BlitAlpha(cx[i], cy[i], cornerImages_[i]);
  }

  // Scroll bar: the track, and the thumb while the text is longer than the view.
  const int track = std::max(0, g.areaHeight);
  const int sx = width_ - kScrollWidth;
  p.SetFillColor(background);
  p.Bar(sx, 0, width_, track);
  const int th = ThumbHeight();
  const bool thumbShown = th < track && th > 0;
  const int thumbTop = thumbShown ? ThumbOffset() : 0, thumbHeight = thumbShown ? th : 0;
  const bool thumbHot = thumbDragging_ || thumbHover_;
  scrollBarChanged_ = thumbTop != drawnThumbTop_ || thumbHeight != drawnThumbHeight_ || thumbHot != drawnThumbHot_;
  drawnThumbTop_ = thumbTop;
  drawnThumbHeight_ = thumbHeight;
  drawnThumbHot_ = thumbHot;
  if (thumbShown) {
    const int top = ThumbOffset();
    p.SetFillColor(ThemeColor(thumbHot ? kRowThumbHot : kRowThumbIdle, theme));
    p.Bar(sx, top, width_, top + th);
    const uint32_t corner = kThumbCorner[theme];
    p.PutPixel(sx, top, corner);
    p.PutPixel(width_ - 1, top, corner);
    p.PutPixel(sx, top + th - 1, corner);
    p.PutPixel(width_ - 1, top + th - 1, corner);
  }
}

void TextBox::ScrollRows(int shift, int rows, int lineHeight, int areaWidth) {
  static const auto Stale = [] {
    RowKey key;
    key.stale = true;
    return key;
  };
  const int width = std::min(areaWidth, image_.Width() - 8);
  if (width <= 0) return;
  auto moveRow = [&](int to, int from) {
    for (int y = 0; y < lineHeight; ++y) {
      const int dy = 13 + to * lineHeight + y, sy = 13 + from * lineHeight + y;
      if (dy >= image_.Height() || sy >= image_.Height()) continue;
      std::memcpy(image_.Row(dy) + 8, image_.Row(sy) + 8, size_t(width) * 4);
    }
    rowCache_[to] = std::move(rowCache_[from]);
    rowCache_[from] = Stale();
  };
  if (shift > 0) {
    for (int r = 0; r + shift < rows; ++r) moveRow(r, r + shift);
    for (int r = std::max(rows - shift, 0); r < rows; ++r) rowCache_[r] = Stale();
  } else {
    for (int r = rows - 1; r + shift >= 0; --r) moveRow(r, r + shift);
    for (int r = 0; r < std::min(-shift, rows); ++r) rowCache_[r] = Stale();
  }
}

void TextBox::ReleaseImage() {
  if (image_.Empty()) return;
  image_.Clear();
  rowCache_.clear();
  dirty_ = true;
}

void TextBox::RenderAndMarkChanges() {
  const int theme = std::clamp(CurrentTheme(), 0, kThemeCount - 1);
  if (dirty_ || renderedTheme_ != theme || image_.Width() != width_ || image_.Height() != height_) {
    Render(theme);
    renderedTheme_ = theme;
    dirty_ = false;
    if (renderedWhole_) {
      Damage().MarkDirty(x_, y_, x_ + width_, y_ + height_);
      return;
    }
    if (changedBottom_ > changedTop_)
      Damage().MarkDirty(x_ + 8, y_ + changedTop_, x_ + 8 + model_.Geometry().areaWidth, y_ + changedBottom_);
    if (scrollBarChanged_)
      Damage().MarkDirty(x_ + width_ - kScrollWidth, y_, x_ + width_, y_ + std::max(0, model_.Geometry().areaHeight));
  }
  // The caret stands over the image: a caret that moved is drawn again at both
  // places (its whole row, which the input method's composition may cover).
  const int row = model_.CaretLine() - model_.FirstVisible();
  const int shownRow = row >= 0 && row < model_.RowsPerPage() ? row : -1;
  if (shownRow == drawnCaretRow_ && (shownRow < 0 || model_.CaretColumn() == drawnCaretColumn_)) return;
  const int width = model_.Geometry().areaWidth;
  for (int r : {drawnCaretRow_, shownRow}) {
    if (r < 0) continue;
    const int top = TextTop() + r * LineHeight();
    Damage().MarkDirty(TextLeft(), top, TextLeft() + width, std::min(top + LineHeight(), y_ + height_));
  }
}

void TextBox::Draw(Painter& canvas, bool frontPanel, int blinkPhase) {
  const int theme = std::clamp(CurrentTheme(), 0, kThemeCount - 1);
  if (dirty_ || renderedTheme_ != theme || image_.Width() != width_ || image_.Height() != height_) {
    Render(theme);  // compares with the theme it last rendered
    renderedTheme_ = theme;
    dirty_ = false;
  }
  canvas.Blit(x_, y_, image_);

  // The caret: two one-pixel lines, one character high, where the grid puts it.
  const int row = model_.CaretLine() - model_.FirstVisible();
  const bool caretShown = row >= 0 && row < model_.RowsPerPage();
  drawnCaretRow_ = caretShown ? row : -1;
  drawnCaretColumn_ = model_.CaretColumn();
  BoardState& board = Board();
  if (frontPanel && board.textBoxesHaveKeys) {
    // The candidate window goes below the caret; a caret scrolled out of view
    // stands at the nearer edge of the text area.
    const int rows = std::max(1, model_.RowsPerPage());
    const int shownRow = std::clamp(row, 0, rows - 1);
    board.focusedCaret = TextInputRect{true, TextLeft() + model_.CaretColumn() * CellWidth(),
                                       TextTop() + shownRow * LineHeight(), CellWidth(), charHeight_};
    if (caretShown && !CurrentComposition().text.empty()) {
      DrawComposition(canvas, theme, board.focusedCaret.x, board.focusedCaret.y, blinkPhase);
      return;  // the input method's cursor stands in for the caret
    }
  }
  if (frontPanel && caretShown)
    Damage().MarkBlinking(TextLeft() + model_.CaretColumn() * CellWidth(), TextTop() + row * LineHeight(),
                          TextLeft() + model_.CaretColumn() * CellWidth() + 2,
                          TextTop() + row * LineHeight() + charHeight_);
  if (frontPanel && blinkPhase != 0 && caretShown) {
    const int px = TextLeft() + model_.CaretColumn() * CellWidth();
    const int py = TextTop() + row * LineHeight();
    const int bottom = std::min(py + charHeight_, y_ + height_);
    if (bottom <= py || px + 2 > x_ + width_) return;  // no room for it in the box
    const uint32_t savedLine = canvas.LineColor(), savedText = canvas.TextColor();
    canvas.SetColor(ThemeColor(kRowText, theme));
    canvas.Line(px, py, px, bottom);
    canvas.Line(px + 1, py, px + 1, bottom);
    canvas.SetColor(savedLine);
    canvas.SetTextColor(savedText);
  }
}

// The composition is laid over the text at the caret in the box's font, on the
// text background, underlined so it reads as not yet typed, with the input
// method's cursor as the caret. It is clipped to the text area.
void TextBox::DrawComposition(Painter& canvas, int theme, int px, int py, int blinkPhase) {
  const Composition& c = CurrentComposition();
  const TextGeometry& g = model_.Geometry();
  if (g.areaWidth <= 0 || g.areaHeight <= 0) return;
  const int cw = CellWidth();
  const int width = static_cast<int>(c.text.size()) * cw;  // one cell per byte on the grid
  PainterScope area(canvas, TextLeft(), TextTop(), TextLeft() + g.areaWidth, TextTop() + g.areaHeight);
  const int x = px - TextLeft(), y = py - TextTop();
  canvas.SetFillColor(ThemeColor(kRowBackground, theme));
  canvas.Bar(x, y, x + width + 2, y + charHeight_);
  canvas.SetFont(fontHeight_, 0, options_.face);
  canvas.SetBackgroundColor(ThemeColor(kRowBackground, theme));
  canvas.SetColor(ThemeColor(kRowText, theme));
  canvas.Text(x, y, c.text);
  canvas.Line(x, y + charHeight_ - 1, x + width, y + charHeight_ - 1);
  Damage().MarkBlinking(px + c.cursor * cw, py, px + c.cursor * cw + 2, py + charHeight_);
  if (blinkPhase != 0) {
    const int cx = x + c.cursor * cw;
    canvas.Line(cx, y, cx, y + charHeight_);
    canvas.Line(cx + 1, y, cx + 1, y + charHeight_);
  }
}

}  // namespace kv
