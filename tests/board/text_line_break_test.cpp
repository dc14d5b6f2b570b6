// Where display lines wrap: Chinese punctuation kept off the wrong end of a line,
// Latin words and numbers kept whole, four-byte characters on two cells, and the
// caret, selection and hit testing following the lines that result.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board/text_model.h"
#include "platform/encoding.h"
#include "support/fresh_states.h"

namespace kv {
namespace {

class LineBreakTest : public ::testing::Test {
 protected:
  kvtest::FreshBoard fresh_;
};
using LineBreak = LineBreakTest;
using LineBreakCaret = LineBreakTest;

// 8-pixel cells: a width of 80 holds ten cells, five Chinese characters.
TextGeometry Cells(int cells) { return {cells * 8, 400, 8, 20}; }

// Four-byte characters (GB18030), written {name} in the tables: U+1F600, U+1F44D
// and the half-width ideographic full stop U+FF61, which GBK lacks.
const std::pair<const char*, std::string> kFourByte[] = {
    {"grin", "\x94\x39\xFC\x36"},
    {"thumb", "\x94\x39\xF4\x37"},
    {"stop", "\x84\x31\x95\x37"},
};
const std::string kGrin = kFourByte[0].second;

// GBK text from UTF-8 with {name}s.
std::string Gbk(const std::string& utf8) {
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    const size_t brace = utf8.find('{', at);
    out += Utf8ToGbk(utf8.substr(at, brace - at));
    if (brace == std::string::npos) break;
    const size_t close = utf8.find('}', brace);
    for (const auto& [name, bytes] : kFourByte)
      if (utf8.compare(brace + 1, close - brace - 1, name) == 0) out += bytes;
    at = close + 1;
  }
  return out;
}

// The display lines as UTF-8 with {name}s, closing line feeds and empty lines left out.
std::vector<std::string> Lines(const TextModel& m) {
  std::vector<std::string> out;
  for (int i = 0; i < m.LineCount(); ++i) {
    std::string line(m.LineText(i));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty()) continue;
    std::string shown;
    size_t at = 0;
    while (at < line.size()) {
      size_t four = std::string::npos;
      const char* name = nullptr;
      for (const auto& [n, bytes] : kFourByte)
        if (const size_t f = line.find(bytes, at); f < four) four = f, name = n;
      shown += GbkToUtf8(line.substr(at, four - at));
      if (four == std::string::npos) break;
      shown += std::string("{") + name + "}";
      at = four + 4;
    }
    out.push_back(shown);
  }
  return out;
}

struct Case {
  int cells;
  std::string text;
  std::vector<std::string> lines;
};

void ExpectLines(const Case& c) {
  TextModel m(kSlotTextSize);
  m.SetGeometry(Cells(c.cells));
  m.SetText(Gbk(c.text));
  EXPECT_EQ(Lines(m), c.lines) << c.text << " at " << c.cells << " cells";
  // The stored text is what was given, with its closing line feeds.
  EXPECT_EQ(std::string(m.Text()), Gbk(c.text) + "\n\n\n");
}

TEST_F(LineBreak, ClosingMarksNeverStartALine) {
  // Each mark would fall at the start of the second line; the character before it
  // goes down with it instead.
  for (const char* mark : {"，", "。", "、", "；", "：", "？", "！", "）", "》", "」", "』", "”", "’",
                           "】", "·",  "％", "～", ",",  ".",  ";",  ":",  "?",  "!",  ")",  "]", "%"})
    ExpectLines({10, std::string("一二三四五") + mark + "六七", {"一二三四", std::string("五") + mark + "六七"}});
}

TEST_F(LineBreak, OpeningMarksNeverEndALine) {
  for (const char* mark : {"（", "《", "「", "『", "“", "‘", "【", "("})
    ExpectLines({10, std::string("一二三四") + mark + "五六", {"一二三四", std::string(mark) + "五六"}});
}

TEST_F(LineBreak, ChineseTextTable) {
  const Case cases[] = {
      // Nothing to move: the line breaks where it is full.
      {10, "一二三四五六七", {"一二三四五", "六七"}},
      // A mark that fits stays at the end of its line.
      {10, "一二三四，五六", {"一二三四，", "五六"}},
      // A run of closing marks: all of them and the character before go down.
      {10, "一二三四五」。六", {"一二三四", "五」。六"}},
      {10, "一二三四“五”。", {"一二三四", "“五”。"}},
      // The ellipsis and the dash pairs: neither half starts a line, the pair is
      // never split.
      {10, "一二三四五……", {"一二三四", "五……"}},
      {10, "一二三四……五", {"一二三", "四……五"}},
      {10, "一二三四——五", {"一二三", "四——五"}},
      // A line of nothing but marks wraps where it is full.
      {10, "，，，，，，，", {"，，，，，", "，，"}},
      // Opening and closing together: 「 goes down, 」 may not start the line.
      {10, "一二三「四」五", {"一二三", "「四」五"}},
      {10, "一二三四「五」", {"一二三四", "「五」"}},
      // A paragraph may begin with anything; only wrapped lines follow the rules.
      {10, "一二\n。三", {"一二", "。三"}},
      // Narrow half-width stops (four-byte characters) count as closing marks.
      {10, "一二三四五{stop}六", {"一二三四", "五{stop}六"}},
  };
  for (const Case& c : cases) ExpectLines(c);
}

TEST_F(LineBreak, LatinWordsAndNumbersStayWhole) {
  const Case cases[] = {
      // A word that no longer fits goes down whole; the space stays at the line's end.
      {10, "一二三 hello world", {"一二三 ", "hello ", "world"}},
      {10, "abc defghij klm", {"abc ", "defghij ", "klm"}},
      // Numbers, decimals, thousands and per cents are one unit.
      {10, "价格是12345元", {"价格是", "12345元"}},
      {10, "一二三四3.14", {"一二三四", "3.14"}},
      {10, "一二三四3,000", {"一二三四", "3,000"}},
      {10, "一二三四五50%", {"一二三四五", "50%"}},
      {10, "提升了二50％", {"提升了二", "50％"}},
      // A hyphen may end a line before a letter, not before a digit.
      {10, "a well-known", {"a well-", "known"}},
      {10, "一二三四a-5", {"一二三四", "a-5"}},
      // A word longer than the line starts on its own line and wraps where full.
      {10, "ab supercalifragilistic", {"ab ", "supercalif", "ragilistic"}},
      {10, "abcdefghijklm", {"abcdefghij", "klm"}},
      // Chinese and Latin meet at a break place.
      {10, "使用iPhone拍照", {"使用iPhone", "拍照"}},
      {10, "一二三四iPhone", {"一二三四", "iPhone"}},
      // A word and the mark after it stay together.
      {10, "一二三 word.", {"一二三 ", "word."}},
      // Spaces beyond the first at a full line start the next one.
      {10, "abcdefghij  k", {"abcdefghij ", " k"}},
  };
  for (const Case& c : cases) ExpectLines(c);
}

TEST_F(LineBreak, FourByteCharactersTakeTwoCells) {
  const Case cases[] = {
      {10, "一二三四{grin}", {"一二三四{grin}"}},
      {10, "一二三四五{grin}", {"一二三四五", "{grin}"}},
      // An emoji is pushed down with the mark after it like a Chinese character.
      {10, "一二三四{grin}。", {"一二三四", "{grin}。"}},
      {10, "{grin}{thumb}{grin}{thumb}{grin}{thumb}", {"{grin}{thumb}{grin}{thumb}{grin}", "{thumb}"}},
  };
  for (const Case& c : cases) ExpectLines(c);
  // Right, Left and Backspace step over the four bytes as one character.
  TextModel m(kSlotTextSize);
  m.SetGeometry(Cells(10));
  m.SetText(Gbk("a{grin}b"));
  m.Key(-7);
  m.Key(-7);
  EXPECT_EQ(m.Caret(), 5);
  EXPECT_EQ(m.CaretColumn(), 3);
  m.Key(-6);
  EXPECT_EQ(m.Caret(), 1);
  m.Key(-7);
  m.Key(8);
  EXPECT_EQ(std::string(m.Text()), "ab\n\n\n");
}

TEST_F(LineBreak, StreamedPiecesLayOutAsTheWholeText) {
  // Pieces cut anywhere, also inside a two-byte or four-byte character: after every
  // piece the lines are those of the same text laid out from scratch.
  const std::string whole = Gbk("墨隼夜拍，清晰“出众”……battery 5000mAh，续航{grin}持久。\n第二段：12.5%提升！") +
                            Gbk("一二三四五六七八九十，。");
  TextModel streamed(kSlotTextSize);
  streamed.SetGeometry(Cells(9));
  for (size_t end = 1; end <= whole.size(); end += 1 + end % 3) {
    streamed.SetText(whole.substr(0, end));
    TextModel fresh(kSlotTextSize);
    fresh.SetGeometry(Cells(9));
    fresh.SetText(whole.substr(0, end));
    ASSERT_EQ(streamed.LineCount(), fresh.LineCount()) << end;
    for (int i = 0; i < fresh.LineCount(); ++i) {
      ASSERT_EQ(streamed.Line(i).start, fresh.Line(i).start) << end << " line " << i;
      ASSERT_EQ(streamed.Line(i).length, fresh.Line(i).length) << end << " line " << i;
      ASSERT_EQ(streamed.Line(i).cells, fresh.Line(i).cells) << end << " line " << i;
    }
    ASSERT_EQ(streamed.Text(), fresh.Text()) << end;
  }
  // A line that went back to an earlier break place was decided by what followed
  // it: a change there lays it out again ("aaaa " | "bbbbbb" becomes "aaaa bb " | "bbb").
  TextModel m(kSlotTextSize);
  m.SetGeometry(Cells(8));
  m.SetText("aaaa bbbbbb");
  ASSERT_EQ(Lines(m), (std::vector<std::string>{"aaaa ", "bbbbbb"}));
  m.SetText("aaaa bb bbb");
  EXPECT_EQ(Lines(m), (std::vector<std::string>{"aaaa bb ", "bbb"}));
}

// "一二三四五，六七" at ten cells: "一二三四" | "五，六七".
struct Walk : LineBreakTest {
  Walk() : m(kSlotTextSize) {
    m.SetGeometry(Cells(10));
    m.SetText(Gbk("一二三四五，六七"));
  }
  TextModel m;
};

TEST_F(Walk, CaretWalksRightAndLeftAcrossTheMovedBreak) {
  ASSERT_EQ(Lines(m), (std::vector<std::string>{"一二三四", "五，六七"}));
  struct At {
    int caret, line, column;
  };
  const std::vector<At> right = {{0, 0, 0},  {2, 0, 2},  {4, 0, 4},  {6, 0, 6}, {8, 1, 0},
                                 {10, 1, 2}, {12, 1, 4}, {14, 1, 6}, {16, 1, 8}};
  for (size_t k = 0; k < right.size(); ++k) {
    EXPECT_EQ(m.Caret(), right[k].caret) << k;
    EXPECT_EQ(m.CaretLine(), right[k].line) << k;
    EXPECT_EQ(m.CaretColumn(), right[k].column) << k;
    if (k + 1 < right.size()) m.Key(-7);
  }
  for (size_t k = right.size(); k-- > 0;) {
    EXPECT_EQ(m.Caret(), right[k].caret) << k;
    EXPECT_EQ(m.CaretLine(), right[k].line) << k;
    if (k > 0) m.Key(-6);
  }
}

TEST_F(Walk, VerticalMovesHitTestingAndEndFollowTheNewLines) {
  m.SetCaret(6);  // 四, column 6
  m.Key(-9);      // Down: column 6 of "五，六七" is 七
  EXPECT_EQ(m.Caret(), 14);
  m.Key(-8);  // Up: back to 四
  EXPECT_EQ(m.Caret(), 6);
  // End of the first line: before its last character, 四 (after it is the next line).
  m.Key(-2);
  m.Key(-3);
  EXPECT_EQ(m.Caret(), 6);
  // A click right of the shorter first line lands on its last character; a click
  // on the second line's third cell on the comma.
  m.PointerDown(9 * 8, 5);
  m.PointerUp();
  EXPECT_EQ(m.Caret(), 6);
  m.PointerDown(2 * 8 + 3, 25);
  m.PointerUp();
  EXPECT_EQ(m.Caret(), 10);
}

TEST_F(Walk, SelectionAcrossTheMovedBreak) {
  // Drag from 二 to the comma's cell: 二三四 on the first line, 五 on the second.
  m.PointerDown(2 * 8, 5);
  m.PointerDrag(2 * 8, 25);
  m.PointerUp();
  ASSERT_EQ(m.SelectionState(), 2);
  EXPECT_EQ(GbkToUtf8(m.SelectedText()), "二三四五");
  int s = 0, e = 0;
  ASSERT_TRUE(m.LineSelection(0, &s, &e));
  EXPECT_EQ(s, 2);
  EXPECT_EQ(e, 8);
  ASSERT_TRUE(m.LineSelection(1, &s, &e));
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 2);
  // Deleting it joins the lines again under the same rules.
  m.Key(8);
  EXPECT_EQ(Lines(m), (std::vector<std::string>{"一，六七"}));
  EXPECT_EQ(m.Caret(), 2);
}

TEST_F(LineBreakCaret, TypedCharacterGoesDownWithTheMarkAfterIt) {
  // "一二三四，" fills the first line; a character typed before the comma takes the
  // comma's place, so it goes down with the comma and the caret follows it there.
  TextModel m(kSlotTextSize);
  m.SetGeometry(Cells(10));
  m.SetText(Gbk("一二三四，六七"));
  ASSERT_EQ(Lines(m), (std::vector<std::string>{"一二三四，", "六七"}));
  m.SetCaret(8);
  for (unsigned char b : Gbk("五")) m.Key(b);
  EXPECT_EQ(Lines(m), (std::vector<std::string>{"一二三四", "五，六七"}));
  EXPECT_EQ(m.Caret(), 10);
  EXPECT_EQ(m.CaretLine(), 1);
  EXPECT_EQ(m.CaretColumn(), 2);
  // Backspace takes it out again and the comma returns to the first line.
  m.Key(8);
  EXPECT_EQ(Lines(m), (std::vector<std::string>{"一二三四，", "六七"}));
  EXPECT_EQ(m.Caret(), 8);
  EXPECT_EQ(m.CaretLine(), 0);
  EXPECT_EQ(m.CaretColumn(), 8);
}

}  // namespace
}  // namespace kv
