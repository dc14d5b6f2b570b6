// The dialog boxes' single-line field and key handling, driven through BoxKey the
// way the key routing delivers codes.
#include <gtest/gtest.h>

#include <climits>

#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/headless/headless_platform.h"
#include "support/fresh_states.h"
#include "ui/boxes/box_field.h"
#include "ui/boxes/dialog_box.h"

namespace kv {
namespace {

// The source literals are UTF-8 but the fields hold GBK, so expected texts are converted first and
// lengths count GBK bytes: "a中b" is 4 bytes long.
std::string G(const char* utf8) { return Utf8ToGbk(utf8); }

// Codes of a GBK string, one per byte, as the keyboard step hands them over.
std::vector<int> Codes(const std::string& gbk) {
  std::vector<int> codes;
  // Reading the bytes as unsigned matters: where char is signed, a lead byte such as 0xB7 would
  // become negative and could be taken for one of the negative key codes, such as -6 for left.
  for (unsigned char c : gbk) codes.push_back(c);
  return codes;
}

class BoxKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlatform(&platform_);
    box_.Hooks().windowSize = [](int* w, int* h) {
      *w = 1200;
      *h = 800;
    };
  }
  // Closes the box while the platform and the UI state still exist; a failed assertion can leave a
  // test with its box open.
  void TearDown() override {
    box_.Close();
    SetPlatform(nullptr);
  }
  void Open(int type) { box_.OpenBox(type, 0, 102); }
  void Type(const std::vector<int>& codes) {
    for (int c : codes) box_.BoxKey(c);
  }
  void Type(const std::string& gbk) { Type(Codes(gbk)); }
  std::string Text(int field = 0) { return std::string(box_.fields[field].View()); }

  // Declared before the box, so the UI state that records the open box is current before the box
  // is built and goes only after it.
  kvtest::FreshUi fresh_;
  HeadlessPlatform platform_;
  DialogBox box_;
};

// One row of the editing table: the codes go into a freshly opened box of the given type, then
// field 0 is compared with the text and caret.
struct KeyCase {
  const char* name;
  int type;
  std::vector<int> codes;
  std::string text;  // GBK
  // Counted in bytes, not characters: after "a中b" it is 4.
  int caret;
};

TEST_F(BoxKeys, EditingTable) {
  const std::string fa = G("发"), zhong = G("中"), dot = G("·");
  const std::string a28(28, 'a');
  const std::vector<KeyCase> cases = {
      {"30 ASCII into a 30-byte field stop at 29", kBoxNewFragment, Codes(std::string(30, 'x')), std::string(29, 'x'),
       29},
      {"two-byte refused at 28 bytes, ASCII still taken", kBoxNewFragment,
       [&] {
         // 28 bytes plus a two-byte character would make 30, over the limit of 29, so the pair is
         // refused whole; the single byte after it still fits and ends the text at 29.
         auto c = Codes(a28 + zhong);
         c.push_back('b');
         return c;
       }(),
       a28 + "b", 29},
      {"two-byte pair goes in as one character", kBoxNewFragment, Codes("a" + zhong + "b"), "a" + zhong + "b", 4},
      {"lone 183 is the middle dot", kBoxNewFragment, {'a', 183, 'b'}, "a" + dot + "b", 4},
      {"183 as a lead byte keeps its character", kBoxNewFragment, Codes(fa + "x"), fa + "x", 3},
      {"183 as a trail byte keeps its character", kBoxNewFragment, Codes(G("确")), G("确"), 2},
      {"ASCII-range trail byte pairs with its lead", kBoxNewFragment, {0x81, 0x40, 'z'}, std::string("\x81\x40z"), 3},
      {"backspace and delete remove whole characters", kBoxNewFragment,
       [&] {
         // Starting from "a中b中" with the caret at 6, backspace (8) leaves "a中b" at 4, two lefts
         // (-6) go to 3 and then over both bytes of 中 to 1, and delete (-1) takes 中 out.
         auto c = Codes("a" + zhong + "b" + zhong);
         c.insert(c.end(), {8, -6, -6, -1});
         return c;
       }(),
       "ab", 1},
      {"left/right/home/end step by characters", kBoxNewFragment,
       [&] {
         // Home (-2) goes to 0, right (-7) passes 中 to 2, x goes in there, end (-3) goes to 5 and
         // y ends the text with the caret at 6.
         auto c = Codes(zhong + "ab");
         c.insert(c.end(), {-2, -7, 'x', -3, 'y'});
         return c;
       }(),
       zhong + "xaby", 6},
      {"Ctrl+A then one character leaves that character", kBoxNewFragment,
       [&] {
         auto c = Codes("hello");
         c.insert(c.end(), {1, 'q'});
         return c;
       }(),
       "q", 1},
      {"Ctrl+A then a two-byte character replaces the text", kBoxNewFragment,
       [&] {
         // The replacing character arrives in two BoxKey calls, and both bytes must survive: the
         // second may not replace the first as if the selection still stood.
         auto c = Codes("hello");
         c.push_back(1);
         auto z = Codes(zhong);
         c.insert(c.end(), z.begin(), z.end());
         return c;
       }(),
       zhong, 2},
      {"Ctrl+A then backspace empties", kBoxNewFragment, {'a', 'b', 1, 8}, "", 0},
      {"Ctrl+A on an empty field selects nothing", kBoxNewFragment, {1, 'a', 'b'}, "ab", 2},
      {"arrow clears the selection", kBoxNewFragment, {'a', 'b', 1, -6, 'c'}, "acb", 2},
      {"unlock field holds 19 bytes", kBoxUnlock, Codes(std::string(25, '1')), std::string(19, '1'), 19},
      {"window-size field holds 4 bytes", kBoxWindowSize, Codes("123456"), "1234", 4},
      {"daily-target field holds 23 bytes", kBoxDailyTarget, Codes(std::string(30, '9')), std::string(23, '9'), 23},
      {"other control codes and up/down change nothing", kBoxNewFragment, {'a', -8, -9, -4, -5, 2, 25}, "a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.type);
    Type(c.codes);
    EXPECT_EQ(Text(), c.text);
    EXPECT_EQ(box_.fields[0].caret, c.caret);
    box_.Close();
  }
}

TEST_F(BoxKeys, CopyAndPaste) {
  Open(kBoxNewFragment);
  Type("name");
  box_.BoxKey(3);  // nothing selected: clipboard untouched
  EXPECT_EQ(platform_.ClipboardText(), "");
  // The vector is spelled out because a bare {1, 3} would fit both overloads of Type, text and
  // codes alike.
  Type(std::vector<int>{1, 3});
  EXPECT_EQ(platform_.ClipboardText(), "name");

  // Paste replaces a selection, then goes in at the caret; line breaks are dropped.
  platform_.SetClipboardFromTest("ab\r\ncd");
  box_.BoxKey(22);
  EXPECT_EQ(Text(), "abcd");
  // Home then right puts the caret at 1, so pasting "abcd" into "abcd" gives a + abcd + bcd, with
  // the caret behind the pasted part at 5.
  Type(std::vector<int>{-2, -7});
  box_.BoxKey(22);
  EXPECT_EQ(Text(), "aabcdbcd");
  EXPECT_EQ(box_.fields[0].caret, 5);

  // Pasted text is cut at the limit without splitting a two-byte character.
  box_.Close();
  Open(kBoxNewFragment);
  Type(std::string(26, 'x'));
  platform_.SetClipboardFromTest(G("中文字"));
  box_.BoxKey(22);
  // 26 bytes and 中 make 28; 文 would need 30, so the paste stops there and leaves the last byte
  // unused.
  EXPECT_EQ(Text(), std::string(26, 'x') + G("中"));
  EXPECT_EQ(box_.fields[0].caret, 28);

  // The unlock box never copies its password.
  box_.Close();
  platform_.SetClipboardFromTest("");
  Open(kBoxUnlock);
  Type("secret");
  Type(std::vector<int>{1, 3});
  EXPECT_EQ(platform_.ClipboardText(), "");
  // An overlong clipboard is taken up to the field limit only.
  platform_.SetClipboardFromTest(std::string(4000, 'k'));
  // Copying left the selection in place, so the paste replaces "secret" instead of filling up the
  // room behind it.
  box_.BoxKey(22);
  EXPECT_EQ(Text(), std::string(19, 'k'));
}

TEST_F(BoxKeys, TabEscAndEnter) {
  Open(kBoxWindowSize);
  Type("12");
  box_.BoxKey(9);
  Type("34");
  EXPECT_EQ(Text(0), "12");
  EXPECT_EQ(Text(1), "34");
  box_.BoxKey(9);
  EXPECT_EQ(box_.focus, 0);

  box_.BoxKey(27);
  EXPECT_EQ(OpenBoxType(), kBoxNone);

  // Esc leaves the unlock box (and so the lock) in place; Tab does nothing there.
  bool unlocked = false;
  // Accepts just an empty entry, so Enter on the untouched field below takes the unlocking path.
  box_.Hooks().checkScenePassword = [](const std::string& t) { return t.empty(); };
  box_.Hooks().unlocked = [&] { unlocked = true; };
  Open(kBoxUnlock);
  box_.BoxKey(9);
  box_.BoxKey(27);
  EXPECT_EQ(OpenBoxType(), kBoxUnlock);
  box_.BoxKey(13);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  EXPECT_TRUE(unlocked);
}

TEST_F(BoxKeys, PointerSelectsAndPlacesCaret) {
  box_.Hooks().anchor = [](int* x, int* y) {
    *x = 100;
    *y = 200;
  };
  Open(kBoxNewFragment);
  ASSERT_EQ(box_.left, 100);
  Type("ab" + G("中") + "cd");
  // Taken from the open box, since the field's position follows from where the anchor hook put the
  // box.
  const int fx = box_.fields[0].x, fy = box_.fields[0].y;
  box_.BoxPress(fx + 5, fy + 5);
  EXPECT_EQ(box_.allSelected, 1);
  // Column 2 falls on the lead of the two-byte character: the caret goes past it.
  box_.BoxRelease(fx + 7 * 3 - 1, fy + 5);
  EXPECT_EQ(box_.fields[0].caret, 4);
  box_.BoxRelease(fx + 2, fy + 5);
  EXPECT_EQ(box_.fields[0].caret, 0);
  // Far beyond the text, the caret stops at its end, byte 6 of "ab中cd".
  box_.BoxRelease(fx + 200, fy + 5);
  EXPECT_EQ(box_.fields[0].caret, 6);
  // Outside the input area nothing moves.
  box_.BoxRelease(box_.left + 5, box_.top + 100);
  EXPECT_EQ(box_.fields[0].caret, 6);

  // Hover and release on the close button.
  box_.BoxHover(box_.closeX + 3, box_.closeY + 3);
  EXPECT_EQ(box_.closeHover, 1);
  EXPECT_EQ(box_.okHover, 0);
  box_.BoxRelease(box_.closeX + 3, box_.closeY + 3);
  EXPECT_EQ(OpenBoxType(), kBoxNone);

  // A press on a window-size field focuses it.
  Open(kBoxWindowSize);
  box_.BoxPress(box_.fields[1].x + 3, box_.fields[1].y + 3);
  EXPECT_EQ(box_.focus, 1);
}

TEST(BoxNumber, Parsing) {
  EXPECT_EQ(ParseBoxNumber(""), 0);
  EXPECT_EQ(ParseBoxNumber("abc"), 0);
  // Leading blanks are skipped and reading stops at the first character that is no digit.
  EXPECT_EQ(ParseBoxNumber("  42x"), 42);
  EXPECT_EQ(ParseBoxNumber("-17"), -17);
  // A number too large for long long is held at the maximum rather than wrapping round.
  EXPECT_EQ(ParseBoxNumber("99999999999999999999999"), LLONG_MAX);
}

}  // namespace
}  // namespace kv
