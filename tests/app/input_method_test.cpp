// Typing through the system input method, on the headless window: the window
// system's text rules (commits kept whatever modifier is held, a Ctrl shortcut's own
// character not typed, compositions as one message), the composition drawn at the
// focused field's caret and kept out of its text, the keys the input method takes,
// and the caret rectangle handed to the input method for its candidate window.
#include <string>
#include <vector>

#include "board/text_box.h"
#include "board/text_model.h"
#include "gfx/theme.h"
#include "shell_fixture.h"
#include "ui/boxes/dialog_box.h"
#include "ui/writing/writing_wizard.h"

namespace kv {
namespace {

using kvtest::ShellTest;

std::string G(const char* utf8) { return Utf8ToGbk(utf8); }

// ---------------------------------------------------------------------------
// The window system's side: what reaches the key queue.

struct QueueCase {
  const char* name;
  void (*script)(HeadlessPlatform& p);
  std::vector<KeyMsg> expected;  // kind, code, text (flags not compared)
};

std::vector<KeyMsg> Drain(HeadlessPlatform& p) {
  std::vector<KeyMsg> out;
  KeyMsg k;
  while (p.NextKeyMsg(&k)) out.push_back(k);
  return out;
}

std::vector<KeyMsg> Chars(const std::string& gbk) {
  std::vector<KeyMsg> out;
  for (unsigned char c : gbk) out.push_back(KeyMsg{kKeyChar, c, 0, {}});
  return out;
}

TEST(InputMethodQueueTest, TextRulesOfTheWindowSystem) {
  const std::vector<QueueCase> cases = {
      {"a commit while Ctrl is held is typing", [](HeadlessPlatform& p) { p.PushCommit("zhongguo", 0, kMouseCtrl); },
       Chars("zhongguo")},
      {"a one-letter commit while Ctrl is held is typing",
       [](HeadlessPlatform& p) { p.PushCommit("z", 0, kMouseCtrl); }, Chars("z")},
      {"Chinese committed with Ctrl held", [](HeadlessPlatform& p) { p.PushCommit("中国", 0, kMouseCtrl); },
       Chars(G("中国"))},
      {"Ctrl+1 is a shortcut: its '1' is not typed", [](HeadlessPlatform& p) { p.PushKeyStroke('1', kMouseCtrl); }, {}},
      {"Ctrl+N is its control code only",
       [](HeadlessPlatform& p) { p.PushKeyStroke('n', kMouseCtrl); },
       {KeyMsg{kKeyChar, 14, 0, {}}}},
      {"a plain key stroke types its character", [](HeadlessPlatform& p) { p.PushKeyStroke('1', 0); }, Chars("1")},
      {"a commit after a shortcut is typing again",
       [](HeadlessPlatform& p) {
         p.PushKeyStroke('1', kMouseCtrl);
         p.PushComposition("a", 1);
         p.PushCommit("a");
       },
       {KeyMsg{kKeyCompose, 1, 0, "a"}, KeyMsg{kKeyCompose, 0, 0, {}}, KeyMsg{kKeyChar, 'a', 0, {}}}},
      {"characters GBK cannot hold are dropped, the others kept",
       [](HeadlessPlatform& p) {
         p.PushCommit(
             "a\xF0\x9F\x98\x80"
             "中");
       },
       Chars("a" + G("中"))},
      {"a commit split into pieces arrives whole",
       [](HeadlessPlatform& p) {
         p.PushCommit("中华人民");
         p.PushCommit("共和国");
       },
       Chars(G("中华人民共和国"))},
      {"a composition with its cursor in GBK bytes",
       [](HeadlessPlatform& p) { p.PushComposition("中guo", 2); },
       {KeyMsg{kKeyCompose, 3, 0, G("中guo")}}},
      {"a cancelled composition ends with an empty one",
       [](HeadlessPlatform& p) {
         p.PushComposition("zh", 2);
         p.PushComposition("", 0);
       },
       {KeyMsg{kKeyCompose, 2, 0, "zh"}, KeyMsg{kKeyCompose, 0, 0, {}}}},
      {"an empty editing event with nothing composed says nothing",
       [](HeadlessPlatform& p) { p.PushComposition("", 0); },
       {}},
      {"a commit ends the composition before its characters",
       [](HeadlessPlatform& p) {
         p.PushComposition("zhongguo", 8);
         p.PushCommit("中国");
       },
       [] {
         std::vector<KeyMsg> v = {KeyMsg{kKeyCompose, 8, 0, "zhongguo"}, KeyMsg{kKeyCompose, 0, 0, {}}};
         for (const KeyMsg& k : Chars(G("中国"))) v.push_back(k);
         return v;
       }()},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessPlatform p;
    c.script(p);
    std::vector<KeyMsg> got = Drain(p);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.expected[i].kind) << i;
      EXPECT_EQ(got[i].code, c.expected[i].code) << i;
      EXPECT_EQ(got[i].text, c.expected[i].text) << i;
    }
  }
}

// ---------------------------------------------------------------------------
// The program's side, on a wizard page (the first text field a user meets).

class InputMethodTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SceneHeader().viewMode = 0;  // the wizard
    App().blinkPhase = 1;
    Window();
    Frame();
  }
  const TextBox& Box() { return Window().Wizard().View(); }
  std::string Text() { return std::string(Window().Wizard().EditedText()); }
  // Each queued message takes a frame; a few more settle the drawing.
  void Settle() {
    while (platform_->PendingKeyMsgs() > 0) Frame();
    Frame();
  }
  void Compose(const char* utf8, int cursor) {
    platform_->PushComposition(utf8, cursor, Now());
    Settle();
  }
  void Commit(const char* utf8, int flags = 0) {
    platform_->PushCommit(utf8, Now(), flags);
    Settle();
  }
  // Where the caret of the box is drawn, as the input method should get it.
  TextInputRect CaretRect(const TextBox& b) {
    const int rows = std::max(1, b.Model().RowsPerPage());
    const int row = std::clamp(b.Model().CaretLine() - b.Model().FirstVisible(), 0, rows - 1);
    return TextInputRect{true, b.TextLeft() + b.Model().CaretColumn() * b.CellWidth(),
                         b.TextTop() + row * b.LineHeight(), b.CellWidth(), b.CharHeight()};
  }
  int InkIn(const PresentedImage& img, int l, int t, int r, int b, uint32_t background) {
    int n = 0;
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) n += img.At(x, y) != background;
    return n;
  }
};

TEST_F(InputMethodTest, CompositionIsDrawnAtTheCaretAndKeptOutOfTheText) {
  Type("ab");
  Frame();
  const PresentedImage before = platform_->Presented();
  const TextInputRect caret = CaretRect(Box());
  const uint32_t background = ThemeColor(10, CurrentTheme());
  const uint32_t ink = ThemeColor(50, CurrentTheme());
  const int width = 8 * Box().CellWidth();
  // Right of the caret the field is empty.
  EXPECT_EQ(InkIn(before, caret.x + 3, caret.y, caret.x + width, caret.y + caret.height, background), 0);

  Compose("zhongguo", 8);
  EXPECT_EQ(Text(), "ab\n\n\n");
  EXPECT_EQ(CurrentComposition().text, "zhongguo");
  EXPECT_NE(ComposingCount(), 0);
  const PresentedImage during = platform_->Presented();
  EXPECT_GT(InkIn(during, caret.x + 3, caret.y, caret.x + width - 3, caret.y + caret.height - 2, background), 20);
  // Underlined over its whole width; the input method's cursor stands at its end.
  const int underline = caret.y + caret.height - 1;
  for (int x = caret.x; x < caret.x + width; ++x) ASSERT_EQ(during.At(x, underline), ink) << x;
  EXPECT_EQ(during.At(caret.x + width, caret.y + 2), ink);
  // The text caret itself gives way to the input method's cursor.
  EXPECT_EQ(during.At(caret.x, caret.y + 2), background);

  // A moved cursor moves with it (in GBK bytes: one cell each).
  Compose("中guo", 1);
  EXPECT_EQ(CurrentComposition().cursor, 2);
  EXPECT_EQ(platform_->Presented().At(caret.x + 2 * Box().CellWidth(), caret.y + 2), ink);

  // Cancelled: the field looks as it did and holds what it held.
  Compose("", 0);
  EXPECT_TRUE(CurrentComposition().text.empty());
  EXPECT_EQ(ComposingCount(), 0);
  EXPECT_EQ(Text(), "ab\n\n\n");
  EXPECT_EQ(platform_->Presented().pixels, before.pixels);
}

TEST_F(InputMethodTest, CommitInsertsAtTheCaret) {
  Type("ab");
  platform_->PushKeyDown(kVkLeft, Now());
  Settle();
  Compose("zhongguo", 8);
  // What GBK cannot hold is dropped; the rest goes in at the caret, whole.
  Commit("中\xF0\x9F\x98\x80国");
  EXPECT_TRUE(CurrentComposition().text.empty());
  EXPECT_EQ(Text(), "a" + G("中国") + "b\n\n\n");
  EXPECT_EQ(Box().Model().Caret(), 5);
  // Backspace takes the last character whole.
  Key(8);
  EXPECT_EQ(Text(), "a" + G("中") + "b\n\n\n");
}

TEST_F(InputMethodTest, KeysTheInputMethodTakesLeaveTheFieldAlone) {
  struct Case {
    const char* name;
    KeyMsg key;
  };
  const std::vector<Case> cases = {
      {"Backspace", KeyMsg{kKeyChar, 8, 0, {}}},       {"Enter", KeyMsg{kKeyChar, 13, 0, {}}},
      {"Left", KeyMsg{kKeyDown, kVkLeft, 0, {}}},      {"Down", KeyMsg{kKeyDown, kVkDown, 0, {}}},
      {"Delete", KeyMsg{kKeyDown, kVkDelete, 0, {}}},  {"a digit choosing a candidate", KeyMsg{kKeyChar, '1', 0, {}}},
      {"Ctrl+A", KeyMsg{kKeyChar, 1, kMouseCtrl, {}}},
  };
  Type("ab");
  Key(13);  // Enter: a second line
  Type("cd");
  const TextEditorState state = Box().State();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Compose("zh", 2);
    platform_->PushKey(c.key, Now());
    Settle();
    EXPECT_EQ(Text(), "ab\ncd\n\n\n");
    EXPECT_EQ(Box().State().caret, state.caret);
    EXPECT_EQ(Box().State().selectionState, 0);
    Compose("", 0);
  }
  // With no composition the same keys act again.
  platform_->PushKey(KeyMsg{kKeyChar, 8, 0, {}}, Now());
  Settle();
  EXPECT_EQ(Text(), "ab\nc\n\n\n");
}

TEST_F(InputMethodTest, CtrlShortcutsTypeNothingButCommitsWithCtrlHeldArrive) {
  Type("ab");
  platform_->SetKeyDown(kVkControl, true);
  for (char key : {'b', 'z', 'y', '1', '4'}) {
    SCOPED_TRACE(key);
    platform_->PushKeyStroke(key, kMouseCtrl, Now());
    Settle();
    EXPECT_EQ(Text(), "ab\n\n\n");
  }
  // fcitx commits the raw letters on Ctrl+Space, with Ctrl still down.
  Compose("zhongguo", 8);
  Commit("zhongguo", kMouseCtrl);
  platform_->SetKeyDown(kVkControl, false);
  EXPECT_EQ(Text(), "abzhongguo\n\n\n");
}

TEST_F(InputMethodTest, TheCandidateWindowFollowsTheCaret) {
  EXPECT_EQ(platform_->CurrentTextInputRect(), CaretRect(Box()));
  const TextInputRect start = platform_->CurrentTextInputRect();
  EXPECT_TRUE(start.set);

  Type("abc");
  EXPECT_EQ(platform_->CurrentTextInputRect(), CaretRect(Box()));
  EXPECT_EQ(platform_->CurrentTextInputRect().x, start.x + 3 * Box().CellWidth());

  // Across a wrap: a line longer than the field goes on the next display line.
  const int columns = Box().Model().Geometry().areaWidth / Box().CellWidth();
  Type(std::string(columns, 'x'));
  ASSERT_EQ(Box().Model().CaretLine(), 1);
  EXPECT_EQ(platform_->CurrentTextInputRect(), CaretRect(Box()));
  EXPECT_EQ(platform_->CurrentTextInputRect().y, start.y + Box().LineHeight());

  // Down the page and scrolled: the caret's row on screen counts.
  Type(std::string(Box().Model().RowsPerPage() + 3, '\r'));
  const TextInputRect bottom = platform_->CurrentTextInputRect();
  EXPECT_EQ(bottom, CaretRect(Box()));
  const int first = Box().Model().FirstVisible();
  ASSERT_GT(first, 0);
  platform_->PushWheel(Box().X() + 20, Box().Y() + 20, -120, Now());
  Frames(2);
  ASSERT_EQ(Box().Model().FirstVisible(), first + 1);
  EXPECT_EQ(platform_->CurrentTextInputRect().y, bottom.y - Box().LineHeight());
  // Scrolled until the caret is out of view: the candidates stay at the field's edge.
  for (int i = 0; i < 4; ++i) platform_->PushWheel(Box().X() + 20, Box().Y() + 20, 120, Now() + i);
  Frames(6);
  ASSERT_GT(Box().Model().CaretLine(), Box().Model().FirstVisible() + Box().Model().RowsPerPage() - 1);
  EXPECT_EQ(platform_->CurrentTextInputRect(), CaretRect(Box()));
  EXPECT_EQ(platform_->CurrentTextInputRect().y, bottom.y);

  // A window move hands the same caret on again (the candidates are placed on
  // the screen), without the program asking.
  const size_t handed = platform_->TextInputRects().size();
  platform_->MoveWindow(300, 200);
  ASSERT_EQ(platform_->TextInputRects().size(), handed + 1);
  EXPECT_EQ(platform_->TextInputRects().back(), platform_->CurrentTextInputRect());
}

TEST_F(InputMethodTest, NoFieldNoCaretRectangle) {
  EXPECT_TRUE(platform_->CurrentTextInputRect().set);
  // Finishing the wizard leaves the board without any text field in front.
  SceneHeader().viewMode = 1;
  App().viewMode = 1;
  Frames(2);
  EXPECT_FALSE(platform_->CurrentTextInputRect().set);
}

// A dialog box field, on the board: the new-fragment box opened by Ctrl+N.
TEST_F(ShellTest, DialogBoxFieldTakesCompositionsAtItsCaret) {
  Window();
  Frame();
  EXPECT_FALSE(platform_->CurrentTextInputRect().set);  // no field on the bare board
  platform_->SetKeyDown(kVkControl, true);
  platform_->PushKeyStroke('n', kMouseCtrl, Now());
  Frames(2);
  platform_->SetKeyDown(kVkControl, false);
  ASSERT_EQ(OpenBoxType(), kBoxNewFragment);
  const BoxField& f = Window().Box().Focused();
  EXPECT_EQ(f.length, 0);  // the shortcut typed nothing
  Type("ab");
  ASSERT_EQ(f.length, 2);
  EXPECT_EQ(platform_->CurrentTextInputRect(), (TextInputRect{true, f.x + 7 * 2, f.y, 7, 16}));

  platform_->PushComposition("xin", 3, Now());
  platform_->PushKey(KeyMsg{kKeyChar, 8, 0, {}}, Now());  // the input method's Backspace
  Frames(3);
  EXPECT_EQ(std::string(f.text, f.length), "ab");
  const PresentedImage img = platform_->Presented();
  EXPECT_EQ(img.At(f.x + 7 * 2 + 1, f.y + 15), 0xFF1E1E1E);  // underlined at the caret
  platform_->PushCommit("新", Now());
  Frames(4);
  EXPECT_EQ(std::string(f.text, f.length), "ab" + G("新"));
  EXPECT_EQ(platform_->CurrentTextInputRect().x, f.x + 7 * 4);
  SetComposition({}, 0);
}

}  // namespace
}  // namespace kv
