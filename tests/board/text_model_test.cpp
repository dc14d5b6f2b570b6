// Editing rules of the text widget, on the grid alone (no fonts, no pixels).
#include "board/text_model.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fresh_states.h"

namespace kv {
namespace {

// Every case starts from a fresh board state: the composing count is the board's.
class FreshBoardTest : public ::testing::Test {
 protected:
  kvtest::FreshBoard fresh_;
};
using TextCaret = FreshBoardTest;
using TextEdit = FreshBoardTest;
using TextInput = FreshBoardTest;
using TextLayout = FreshBoardTest;
using TextSelection = FreshBoardTest;
using TextSize = FreshBoardTest;

const std::string kZhong = "\xD6\xD0";  // 中
const std::string kWen = "\xCE\xC4";    // 文

// A grid of 8-pixel cells and 20-pixel lines, 100 cells by 10 rows.
TextGeometry Grid(int width = 800, int height = 200) { return {width, height, 8, 20}; }

struct Fixture {
  explicit Fixture(std::string text, size_t size = kFragmentTextSize, TextGeometry g = Grid()) : model(size) {
    model.SetGeometry(g);
    model.SetText(text);
  }
  std::string text() const { return std::string(model.Text()); }
  TextModel model;
};

TEST_F(TextLayout, RoomRuleWrapsByThresholds) {
  struct Case {
    int width;
    std::string text;
    std::vector<int> lengths;  // bytes per display line
  };
  const Case cases[] = {
      // 30 px: a, b, c leave 6 px, below the 7-pixel threshold.
      {30, "abcdef", {3, 4, 1, 1}},
      // 31 px: the fourth character still fits with exactly 7 px left.
      {31, "abcdef", {4, 3, 1, 1}},
      // Two-byte characters need more than 13 px: 30 -> 14 -> -2.
      {30, kZhong + kZhong + kZhong, {4, 3, 1, 1}},
      // A line feed ends its line even when no room is left.
      {24, "abc\nd", {4, 2, 1, 1}},
      // Narrower than one character: every line still takes one.
      {3, "ab", {1, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    Fixture f(c.text, kFragmentTextSize, Grid(c.width));
    std::vector<int> got;
    for (int i = 0; i < f.model.LineCount(); ++i) got.push_back(f.model.Line(i).length);
    EXPECT_EQ(got, c.lengths) << "width " << c.width << " text " << c.text;
  }
}

TEST_F(TextLayout, NormalisesTextAndKeepsClosingFeeds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\n\n\n"},
      {"abc", "abc\n\n\n"},
      {"abc\n", "abc\n\n\n"},
      {"abc\n\n\n\n", "abc\n\n\n\n"},
      {"a\tb\rc\x01", "a b c \n\n\n"},  // control characters become spaces
      {"x\xD6", "x?\n\n\n"},            // a cut two-byte character
      {"\xD6\n" + kZhong, "?\n" + kZhong + "\n\n\n"},
      {std::string("ab\0cd", 5), "ab\n\n\n"},  // text ends at a zero byte
  };
  for (const auto& [in, out] : cases) {
    Fixture f(in);
    EXPECT_EQ(f.text(), out) << in;
  }
}

TEST_F(TextLayout, CellMapNeverOverflowsAndLinesStopAtOneThousand) {
  // A wide box at a small cell: the room rule alone would put 400 characters on a line.
  Fixture wide(std::string(400, 'a') + std::string(300, '\xB0'), kFragmentTextSize, {100000, 200, 1, 20});
  ASSERT_GE(wide.model.LineCount(), 3);
  EXPECT_EQ(wide.model.Line(0).count, kMaxLineChars);
  EXPECT_EQ(wide.model.Line(0).length, 255);
  for (int i = 0; i < wide.model.LineCount(); ++i) {
    EXPECT_LE(wide.model.Line(i).count, kMaxLineChars);
    EXPECT_LE(wide.model.Line(i).length, kMaxLineBytes);
  }

  std::string many;
  for (int i = 0; i < 1500; ++i) many += "x\n";
  Fixture tall(many);
  EXPECT_EQ(tall.model.LineCount(), kMaxDisplayLines);
  tall.model.Key(-3, true);  // Ctrl+End stops at the last laid-out line
  EXPECT_EQ(tall.model.CaretLine(), kMaxDisplayLines - 1);
  EXPECT_EQ(tall.model.Caret(), 2 * 999 + 1);
}

TEST_F(TextInput, DoubleByteCharacterWaitsForItsSecondHalf) {
  Fixture f("");
  EXPECT_EQ(ComposingCount(), 0);
  f.model.Key(0xD6);
  EXPECT_EQ(ComposingCount(), 1);
  EXPECT_EQ(f.text(), "\n\n\n");
  EXPECT_EQ(f.model.Key(40961), kTextNone);  // Ctrl+1 passes by and changes nothing
  EXPECT_EQ(ComposingCount(), 1);
  f.model.Key(0xD0);
  EXPECT_EQ(ComposingCount(), 0);
  EXPECT_EQ(f.text(), kZhong + "\n\n\n");
  EXPECT_EQ(f.model.Caret(), 2);
  EXPECT_EQ(f.model.CaretColumn(), 2);
  f.model.Key(8);
  EXPECT_EQ(f.text(), "\n\n\n");
  EXPECT_EQ(f.model.Caret(), 0);

  // A second half in the printable range completes the character too ("丂" = 81 40).
  f.model.Key(0x81);
  f.model.Key(0x40);
  EXPECT_EQ(f.text(), "\x81\x40\n\n\n");
  // A code that cannot be a second half drops the lead byte and acts on its own.
  f.model.Key(0xD6);
  f.model.Key(13);
  EXPECT_EQ(ComposingCount(), 0);
  EXPECT_EQ(f.text(), "\x81\x40\n\n\n\n");
}

TEST_F(TextInput, ComposingCountFollowsADestroyedBox) {
  {
    TextModel m;
    m.Key(0xB0);
    EXPECT_EQ(ComposingCount(), 1);
  }
  EXPECT_EQ(ComposingCount(), 0);
}

TEST_F(TextEdit, BackspaceAndDeleteRemoveWholeCharacters) {
  struct Case {
    std::string text;
    int caret;
    int key;
    std::string after;
    int caretAfter;
  };
  const Case cases[] = {
      {"a" + kZhong + "b", 3, 8, "ab\n\n\n", 1},
      {"a" + kZhong + "b", 1, -1, "ab\n\n\n", 1},
      {"ab", 1, 8, "b\n\n\n", 0},
      {"ab", 1, -1, "a\n\n\n", 1},
      {"ab\ncd", 3, 8, "abcd\n\n\n", 2},  // joins the lines
      {"ab", 0, 8, "ab\n\n\n", 0},        // nothing before the text
      {kWen + "\n" + kZhong, 3, 8, kWen + kZhong + "\n\n\n", 2},
  };
  for (const Case& c : cases) {
    Fixture f(c.text);
    f.model.SetCaret(c.caret);
    f.model.Key(c.key);
    EXPECT_EQ(f.text(), c.after) << c.text << " key " << c.key;
    EXPECT_EQ(f.model.Caret(), c.caretAfter) << c.text << " key " << c.key;
  }
}

TEST_F(TextEdit, AttachmentMarkerIsStepOverAndKeptWhole) {
  const std::string marked = "ab\n**img:01\ncd";  // marker at 3..11, next line at 12
  {
    Fixture f(marked);
    f.model.SetCaret(12);
    EXPECT_EQ(f.model.Key(8), kTextNone);  // will not split the marker
    EXPECT_EQ(f.text(), marked + "\n\n\n");
    f.model.Key(-6);  // Left steps over the whole marker
    EXPECT_EQ(f.model.Caret(), 3);
    EXPECT_EQ(f.model.CaretLine(), 1);
  }
  {
    Fixture f(marked);
    f.model.SetCaret(2);  // the line feed before the marker
    EXPECT_EQ(f.model.Key(-1), kTextNone);
    EXPECT_EQ(f.text(), marked + "\n\n\n");
  }
  {
    // A selected marker line goes with the selection.
    Fixture f(marked);
    f.model.SetSelection(3, 12, 2);
    f.model.Key(8);
    EXPECT_EQ(f.text(), "ab\ncd\n\n\n");
    EXPECT_EQ(f.model.Caret(), 3);
    EXPECT_EQ(f.model.SelectionState(), 0);
  }
}

TEST_F(TextCaret, VerticalMovesKeepTheRememberedColumn) {
  const std::string longLine(40, 'x');
  struct Case {
    std::string next;  // the line below "short"
    int column;        // caret column after End, Down
  };
  const Case cases[] = {
      {longLine, 30},
      {"abc", 3},  // shorter: its end, before the line feed
      {"a" + std::string(10, ' ') + kZhong + kZhong + kZhong + kZhong + kZhong + kZhong + kZhong + kZhong + kZhong +
           kZhong,
       29},  // column 30 is the second half of a two-byte character: its first byte
  };
  for (const Case& c : cases) {
    Fixture f("short\n" + c.next + "\n");
    f.model.Key(-3);
    EXPECT_EQ(f.model.Caret(), 5);
    EXPECT_EQ(f.model.RememberedColumn(), 30);
    f.model.Key(-9);
    EXPECT_EQ(f.model.CaretLine(), 1);
    EXPECT_EQ(f.model.CaretColumn(), c.column) << c.next;
    f.model.Key(-8);  // and back up: the end of "short"
    EXPECT_EQ(f.model.Caret(), 5);
  }
}

TEST_F(TextCaret, HomeEndPagesAndScrolling) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line" + std::to_string(i) + "\n";
  Fixture f(text);  // 10 rows per page, 32 lines
  f.model.Key(-5);
  EXPECT_EQ(f.model.CaretLine(), 10);
  EXPECT_EQ(f.model.FirstVisible(), 1);  // scrolled just enough to show the caret
  f.model.Key(-3, true);
  EXPECT_EQ(f.model.CaretLine(), 31);
  EXPECT_EQ(f.model.FirstVisible(), 22);
  f.model.Key(-4);
  EXPECT_EQ(f.model.CaretLine(), 21);
  f.model.Key(-2, true);
  EXPECT_EQ(f.model.Caret(), 0);
  EXPECT_EQ(f.model.FirstVisible(), 0);
  // Wheel scrolling stops at both ends.
  EXPECT_EQ(f.model.ScrollBy(-1), kTextNone);
  for (int i = 0; i < 40; ++i) f.model.ScrollBy(1);
  EXPECT_EQ(f.model.FirstVisible(), 22);
  // A caret offset outside the buffer from a stored state goes back to 0.
  f.model.SetCaret(70000);
  EXPECT_EQ(f.model.Caret(), 0);
}

TEST_F(TextEdit, PasteCutsAtTheBufferLimits) {
  const std::string big(70000, 'p');
  {
    Fixture f("");
    f.model.Paste(big);
    EXPECT_EQ(f.model.Length(), 65497u);
    EXPECT_EQ(f.text().substr(65494), "\n\n\n");
    // Typing goes on below 65,500 bytes and is ignored from there.
    for (int i = 0; i < 5; ++i) f.model.Key('z');
    EXPECT_EQ(f.model.Length(), 65500u);
  }
  {
    Fixture f("", kSlotTextSize);
    f.model.Paste(big);
    EXPECT_LT(f.model.Length(), kSlotTextSize);
    EXPECT_EQ(f.model.Length(), kSlotTextSize - kPasteReserve);
    EXPECT_EQ(f.text().substr(f.model.Length() - 3), "\n\n\n");
    for (int i = 0; i < 100; ++i) f.model.Key(13);
    for (int i = 0; i < 100; ++i) f.model.Paste(big);
    EXPECT_LE(f.model.Length(), kSlotTextSize - kTypingReserve + 2);
  }
  {
    // A cut never splits a two-byte character.
    Fixture f("");
    std::string zh;
    while (zh.size() < 70000) zh += kZhong;
    f.model.Paste("a" + zh);
    EXPECT_EQ(f.model.Length(), 65496u);
    EXPECT_EQ(f.text().substr(65493), "\n\n\n");
  }
  {
    // When all is selected the paste replaces the whole text; CR LF arrives as LF.
    Fixture f("old text\nmore");
    f.model.Key(1);
    f.model.Paste("new\r\nline");
    EXPECT_EQ(f.text(), "new\nline\n\n\n");
    EXPECT_EQ(f.model.Caret(), 8);
    // An empty clipboard pastes nothing.
    EXPECT_EQ(f.model.Paste(""), kTextNone);
  }
  {
    // A paste that the limit cuts to nothing leaves the selected text alone.
    Fixture f(std::string(65495, 'q'));
    f.model.Key(1);
    EXPECT_EQ(f.model.Paste("x"), kTextNone);
    EXPECT_EQ(f.model.Length(), 65498u);
    EXPECT_EQ(f.model.SelectionState(), 2);
  }
}

TEST_F(TextSelection, DragSelectsAcrossLinesAndCopiesInOrder) {
  Fixture f("abcd\nefgh\nijkl");
  // From cell 2 of line 2 back to cell 1 of line 0 (either order works).
  f.model.PointerDown(2 * 8 + 3, 2 * 20 + 5);
  EXPECT_EQ(f.model.Caret(), 12);
  f.model.PointerDrag(1 * 8, 5);
  EXPECT_EQ(f.model.SelectionState(), 1);
  f.model.PointerUp();
  EXPECT_EQ(f.model.SelectionState(), 2);
  EXPECT_EQ(f.model.SelectedText(), "bcd\nefgh\nij");
  int s = 0, e = 0;
  ASSERT_TRUE(f.model.LineSelection(1, &s, &e));
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 5);  // the whole line with its line feed
  ASSERT_TRUE(f.model.LineSelection(2, &s, &e));
  EXPECT_EQ(e, 2);
  // Typing replaces the selection.
  f.model.Key('X');
  EXPECT_EQ(f.text(), "aXkl\n\n\n");
  // A click without a drag clears a selection.
  f.model.Key(1);
  f.model.PointerDown(0, 0);
  f.model.PointerUp();
  EXPECT_EQ(f.model.SelectionState(), 0);
}

TEST_F(TextSize, SizeOrderStopsAtBothEnds) {
  struct Case {
    int level;
    bool larger;
    int next;
  };
  const Case cases[] = {{2, true, 0},  {0, true, 3},  {9, true, 9}, {1, false, 1},
                        {0, false, 2}, {3, false, 0}, {12, true, 0}};
  for (const Case& c : cases) EXPECT_EQ(NextSizeLevel(c.level, c.larger), c.next) << c.level << " " << c.larger;
}

}  // namespace
}  // namespace kv
