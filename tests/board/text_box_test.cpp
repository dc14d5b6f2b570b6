// The text widget with real fonts, drawn into an image through the painter, and
// talking to the clipboard through the headless platform.
#include "board/text_box.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gfx/painter.h"
#include "gfx/theme.h"
#include "platform/encoding.h"
#include "platform/headless/headless_platform.h"
#include "platform/platform.h"
#include "storage/storage_state.h"
#include "support/fresh_states.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace kv {
namespace {

class TextBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlatform(&platform);
    SetCurrentTheme(0);
  }
  void TearDown() override { SetPlatform(nullptr); }
  kvtest::FreshBoard fresh_;
  HeadlessPlatform platform;  // only its clipboard matters here
  StorageState storage;       // its data lock guards the text
  CurrentStorage currentStorage{storage};
};

void WritePng(const Image& image, const std::string& name) {
  std::vector<uint8_t> rgba(static_cast<size_t>(image.Width()) * image.Height() * 4);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      uint32_t p = image.At(x, y);
      uint8_t* o = &rgba[(static_cast<size_t>(y) * image.Width() + x) * 4];
      o[0] = (p >> 16) & 0xFF, o[1] = (p >> 8) & 0xFF, o[2] = p & 0xFF, o[3] = 0xFF;
    }
  std::string path = std::string(KV_BINARY_DIR) + "/" + name;
  stbi_write_png(path.c_str(), image.Width(), image.Height(), 4, rgba.data(), image.Width() * 4);
}

// Pixels in [x0, x1) x [y0, y1) that differ from `background`.
int Inked(const Image& img, int x0, int y0, int x1, int y1, uint32_t background) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += img.At(x, y) != background;
  return n;
}

int Count(const Image& img, int x0, int y0, int x1, int y1, uint32_t color) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += img.At(x, y) == color;
  return n;
}

TEST_F(TextBoxTest, DrawsTextSelectionAndCaretOnTheGrid) {
  TextBox box;
  box.Create(20, 10, 400, 200, "ab" + Utf8ToGbk("中文") + "c\nsecond line", 0);
  const int cw = box.CellWidth(), lh = box.LineHeight(), ch = box.CharHeight();
  ASSERT_GT(cw, 0);
  EXPECT_EQ(box.FontHeight(), 16);
  // Drag over "中文c" (cells 2..6); the caret follows to the end of the drag, the
  // empty cell of the line feed.
  box.MouseDown(box.TextLeft() + 2 * cw + 1, box.TextTop() + 2);
  box.MouseMove(box.TextLeft() + 7 * cw + 1, box.TextTop() + 2);
  box.MouseUp(box.TextLeft() + 7 * cw + 1, box.TextTop() + 2);
  ASSERT_EQ(box.Model().SelectedText(), Utf8ToGbk("中文") + "c");
  const int caretCol = box.Model().CaretColumn();
  ASSERT_EQ(caretCol, 7);

  Image canvas(460, 240, 0xFF808080);
  Painter p(&canvas);
  box.Draw(p, true, 1);
  WritePng(canvas, "text_box_render.png");

  const uint32_t bg = ThemeColor(10, 0), sel = ThemeColor(163, 0), ink = ThemeColor(50, 0);
  const int tx = box.TextLeft(), ty = box.TextTop();
  // The frame covers the box.
  EXPECT_EQ(canvas.At(21, 11), bg);
  // Selection background under cells 2..6 of line 0 and nowhere else.
  EXPECT_GT(Count(canvas, tx + 2 * cw, ty, tx + 7 * cw, ty + ch, sel), 5 * cw * ch / 3);
  EXPECT_EQ(Count(canvas, 0, 0, tx + 2 * cw, 240, sel), 0);
  EXPECT_EQ(Count(canvas, tx + 7 * cw, 0, 460, 240, sel), 0);
  EXPECT_EQ(Count(canvas, 0, ty + ch, 460, 240, sel), 0);
  // Ink in the cells of "a", of "中" (two cells) and of line 1, none past the text.
  EXPECT_GT(Inked(canvas, tx, ty, tx + cw, ty + ch, bg), 0);
  EXPECT_GT(Inked(canvas, tx + 2 * cw, ty, tx + 4 * cw, ty + ch, sel), 0);
  EXPECT_GT(Inked(canvas, tx, ty + lh, tx + 6 * cw, ty + lh + ch, bg), 0);
  EXPECT_EQ(Inked(canvas, tx + 12 * cw, ty + lh, tx + 30 * cw, ty + lh + ch, bg), 0);
  // The caret: two one-pixel lines at the caret's cell, one character high.
  const int cx = tx + caretCol * cw;
  EXPECT_EQ(Count(canvas, cx, ty, cx + 2, ty + ch, ink), 2 * ch);

  // Without the blink phase, or behind another panel, the caret is not drawn.
  for (auto [front, blink] : {std::pair{true, 0}, std::pair{false, 1}}) {
    Image c2(460, 240, 0xFF808080);
    Painter p2(&c2);
    box.Draw(p2, front, blink);
    EXPECT_LT(Count(c2, cx, ty, cx + 2, ty + ch, ink), 2 * ch);
  }
}

TEST_F(TextBoxTest, EmptyBoxShowsItsPlaceholder) {
  struct Case {
    TextBoxOptions options;
    bool placeholder;
  };
  const Case cases[] = {
      {TextBoxOptions::Fragment(), true},
      {TextBoxOptions::SlotView(), true},
      {TextBoxOptions::Wizard(), false},
  };
  for (const Case& c : cases) {
    TextBox box(c.options);
    box.Create(0, 0, 300, 120, "", 3);
    EXPECT_EQ(box.Text(), "\n\n\n");
    Image canvas(300, 120, 0);
    Painter p(&canvas);
    box.Draw(p, false, 0);
    int hint = Count(canvas, box.TextLeft(), box.TextTop(), box.TextLeft() + 200, box.TextTop() + box.LineHeight(),
                     0xFF949AA5);
    EXPECT_EQ(hint > 0, c.placeholder);
  }
  // Typing makes it go away.
  TextBox box;
  box.Create(0, 0, 300, 120, "", 0);
  box.Key('x');
  Image canvas(300, 120, 0);
  Painter p(&canvas);
  box.Draw(p, false, 0);
  EXPECT_EQ(Count(canvas, 0, 0, 300, 120, 0xFF949AA5), 0);
}

TEST_F(TextBoxTest, CtrlWheelWalksTheSizeOrder) {
  struct Case {
    TextBoxOptions options;
    int level;
    int notches;
    int level2;
    int height;
    bool changed;
  };
  const Case cases[] = {
      {TextBoxOptions::Fragment(), 2, +1, 0, 16, true},
      {TextBoxOptions::Fragment(), 9, +1, 9, 50, false},
      {TextBoxOptions::Fragment(), 1, -1, 1, 12, false},
      {TextBoxOptions::Fragment(), 0, -1, 2, 14, true},
      {TextBoxOptions::SlotView(), 2, +1, 0, 20, true},
      {TextBoxOptions::SlotView(), 19, +1, 9, 56, false},  // the level is taken modulo 10
      {TextBoxOptions::Wizard(), 3, +1, 3, 24, false},
  };
  for (const Case& c : cases) {
    TextBox box(c.options);
    box.Create(0, 0, 500, 300, "some text", c.level);
    box.Wheel(c.notches, true);
    EXPECT_EQ(box.SizeLevel(), c.level2) << c.level;
    EXPECT_EQ(box.FontHeight(), c.height) << c.level;
    EXPECT_EQ(box.Changed(), c.changed) << c.level;
    EXPECT_EQ(box.Metrics().width, 500);
    EXPECT_EQ(box.Metrics().height, 300);
  }
}

TEST_F(TextBoxTest, ClipboardCopiesSelectionAndPastes) {
  TextBox box;
  box.Create(0, 0, 400, 200, "one\ntwo", 0);
  box.Key(3);  // nothing selected: the clipboard is left alone
  EXPECT_EQ(platform.ClipboardText(), "");
  box.Key(1);
  box.Key(3);
  EXPECT_EQ(platform.ClipboardText(), "one\ntwo\n\n\n");
  EXPECT_FALSE(box.Changed());

  TextBox slot(TextBoxOptions::SlotView());
  slot.Create(0, 0, 400, 200, "", 0);
  platform.SetClipboardFromTest(std::string(70000, 'w'));
  slot.Key(22);
  EXPECT_TRUE(slot.Changed());
  EXPECT_LT(slot.Text().size(), kSlotTextSize);
  EXPECT_EQ(slot.Text().substr(slot.Text().size() - 3), "\n\n\n");
  slot.ClearChanged();
  EXPECT_FALSE(slot.Changed());
  slot.Key(-8);  // a caret move is not an edit
  EXPECT_FALSE(slot.Changed());

  // A pending lead byte does not swallow Ctrl+V.
  platform.SetClipboardFromTest("P");
  TextBox small;
  small.Create(0, 0, 400, 200, "", 0);
  small.Key(0xD6);
  small.Key(22);
  EXPECT_EQ(ComposingCount(), 0);
  EXPECT_EQ(small.Text(), "P\n\n\n");
}

TEST_F(TextBoxTest, StoresTextAndStateAndRestoresThem) {
  char owner[64] = {};
  owner[0] = 5;
  std::strcpy(owner + 1, "hello\nworld");
  TextBox box;
  box.CreateFromOwner(0, 0, 400, 200, owner, sizeof owner);
  EXPECT_EQ(box.SizeLevel(), 5);
  EXPECT_EQ(box.Text(), "hello\nworld\n\n\n");
  box.Key(-9);
  box.Key(-3);
  EXPECT_EQ(box.State().caret, 11);
  EXPECT_EQ(box.State().caretLine, 1);
  EXPECT_EQ(box.State().rememberedColumn, 30);

  char back[64];
  EXPECT_EQ(box.StoreText(back, sizeof back), 14u);
  EXPECT_EQ(back[0], 5);
  EXPECT_STREQ(back + 1, "hello\nworld\n\n\n");
  // A short buffer gets whole characters only.
  TextBox zh;
  zh.Create(0, 0, 400, 200, Utf8ToGbk("中文"), 0);
  char tiny[4];
  EXPECT_EQ(zh.CopyText(tiny, sizeof tiny), 2u);
  EXPECT_EQ(std::string(tiny), Utf8ToGbk("中"));

  // A growing reply keeps the caret where it was.
  box.ReplaceText("hello\nworld and more");
  EXPECT_EQ(box.Model().Caret(), 11);
  // A stored caret outside the buffer starts again at 0.
  TextEditorState bad = box.State();
  bad.caret = 1 << 20;
  box.SetState(bad);
  box.Layout(true);
  EXPECT_EQ(box.Model().Caret(), 0);
}

TEST_F(TextBoxTest, MouseWheelAndThumbScroll) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "row " + std::to_string(i) + "\n";
  TextBox box;
  box.Create(0, 0, 400, 200, text, 0);
  const int rows = box.Model().RowsPerPage();
  ASSERT_GT(box.ThumbHeight(), 0);
  ASSERT_LT(box.ThumbHeight(), 190);

  box.Wheel(+1, false);  // at the top already
  EXPECT_EQ(box.Model().FirstVisible(), 0);
  box.Wheel(-3, false);
  EXPECT_EQ(box.Model().FirstVisible(), 3);
  // A click goes to the line under the pointer, counting from the first visible line.
  box.MouseDown(box.TextLeft() + 1, box.TextTop() + box.LineHeight() + 1);
  box.MouseUp(0, 0);
  EXPECT_EQ(box.Model().CaretLine(), 4);

  // Dragging the thumb to the bottom of the track shows the last page.
  const int thumbTop = box.ThumbOffset();
  box.MouseDown(box.Width() - 5, thumbTop + 1);
  box.MouseMove(box.Width() - 5, thumbTop + 1000);
  box.MouseUp(box.Width() - 5, thumbTop + 1000);
  EXPECT_EQ(box.Model().FirstVisible(), box.Model().LineCount() - rows);
  box.Wheel(-1, false);  // the thumb is at the end of the track
  EXPECT_EQ(box.Model().FirstVisible(), box.Model().LineCount() - rows);
}

TEST_F(TextBoxTest, TextImageIsRenderedOnlyWhenSomethingChanged) {
  TextBox box;
  box.Create(0, 0, 400, 200, "cached", 0);
  Image canvas(400, 200, 0);
  Painter p(&canvas);
  box.Draw(p, true, 1);
  const uint64_t once = box.TextRenders();
  box.Draw(p, true, 0);  // blinking does not render the text again
  box.Draw(p, false, 1);
  EXPECT_EQ(box.TextRenders(), once);
  box.Key(-7);
  box.Draw(p, true, 1);
  EXPECT_EQ(box.TextRenders(), once + 1);
  SetCurrentTheme(3);
  box.Draw(p, true, 1);
  EXPECT_EQ(box.TextRenders(), once + 2);
  EXPECT_EQ(canvas.At(1, 1), 0xFFFFFFFFu);
}

TEST_F(TextBoxTest, RowByRowRenderingMatchesAFullRender) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "row " + std::to_string(i) + Utf8ToGbk(" 文字") + "\n";
  TextBox box;
  box.Create(5, 5, 420, 260, text, 0);
  Image incremental(440, 280, 0), full(440, 280, 0);
  Painter pi(&incremental), pf(&full);
  box.Draw(pi, false, 0);
  auto same = [&](const char* step) {
    box.Draw(pi, false, 0);
    SetCurrentTheme(1);  // another theme renders everything afresh
    box.Draw(pf, false, 0);
    SetCurrentTheme(0);
    box.Draw(pf, false, 0);
    int differing = 0;
    for (int y = 0; y < 280; ++y)
      for (int x = 0; x < 440; ++x) differing += incremental.At(x, y) != full.At(x, y);
    EXPECT_EQ(differing, 0) << step;
  };
  // Edits that rewrap, join and shorten lines.
  for (int k : {-9, -9, -3, int{'x'}, int{'y'}, 13, 8, 8, 8, -9, -1, -1}) box.Key(k);
  same("edits");
  box.MouseDown(box.TextLeft() + 3 * box.CellWidth(), box.TextTop() + 2);
  box.MouseMove(box.TextLeft() + 9 * box.CellWidth(), box.TextTop() + 2 * box.LineHeight() + 2);
  box.MouseUp(0, 0);
  same("selection made");
  box.MouseDown(box.TextLeft() + 1, box.TextTop() + 1);
  box.MouseUp(0, 0);
  same("selection cleared");
  box.Wheel(-2, false);
  same("scrolled");
  box.ReplaceText("short\n");
  same("shorter text");
  box.ReplaceText("");
  same("placeholder");
}

}  // namespace
}  // namespace kv
