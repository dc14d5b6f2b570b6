// Random keys, pastes, clicks, drags, wheel notches, resizes and replaced texts over
// texts with attachment markers, control characters and cut two-byte characters.
// Seeded, so a failure repeats; run under AddressSanitizer by the test command.
// After every step: the caret sits on a character start inside the text, the text
// ends with its three line feeds and holds no half character, the display lines
// keep their limits, and single-character edits remove or add exactly one whole
// character.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/text_box.h"
#include "gfx/painter.h"
#include "platform/encoding.h"
#include "platform/headless/headless_platform.h"
#include "platform/platform.h"
#include "storage/storage_state.h"
#include "support/fresh_states.h"

namespace kv {
namespace {

// Character starts of a GBK text, read independently of the widget.
std::vector<size_t> Starts(std::string_view t) {
  std::vector<size_t> s;
  for (size_t i = 0; i < t.size();) {
    s.push_back(i);
    bool pair = IsGbkLead(static_cast<unsigned char>(t[i])) && i + 1 < t.size() &&
                IsGbkTrail(static_cast<unsigned char>(t[i + 1]));
    i += pair ? 2 : 1;
  }
  return s;
}

bool HasHalfCharacter(std::string_view t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (!IsGbkLead(static_cast<unsigned char>(t[i]))) continue;
    if (i + 1 >= t.size() || !IsGbkTrail(static_cast<unsigned char>(t[i + 1]))) return true;
    ++i;
  }
  return false;
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Int(0, 99) < percent; }

  std::string Text(int pieces) {
    static const char* kPieces[] = {
        "**img:01\n", "**fle:12\n",       "**htp:99\n", "**",   "word ", "\n",       "\n\n",  "\t", "\r\n",
        "\x01\x1f",   "\xD6\xD0\xCE\xC4", "\xD6",       "\xFF", "\x80",  "\x81\x40", "x\xB0", "*",  "?",
    };
    std::string s;
    for (int i = 0; i < pieces; ++i) {
      if (Chance(10))
        s += std::string(Int(1, 400), 'a' + Int(0, 25));
      else
        s += kPieces[Int(0, static_cast<int>(std::size(kPieces)) - 1)];
    }
    return s;
  }

  int KeyCode() {
    static const int kKeys[] = {1,  3,  8,  10, 13, 22, 25, 26, 27, 9,     0,     127,   128, 255,
                                -1, -2, -3, -4, -5, -6, -7, -8, -9, 40961, 40962, 40963, -10};
    switch (Int(0, 4)) {
      case 0: return Int(32, 126);
      case 1: return Int(129, 254);
      case 2: return Int(-20, 300);
      default: return kKeys[Int(0, static_cast<int>(std::size(kKeys)) - 1)];
    }
  }

 private:
  std::mt19937 rng_;
};

void CheckInvariants(const TextBox& box, size_t bufferSize, const std::string& where) {
  const TextModel& m = box.Model();
  std::string_view t = m.Text();
  ASSERT_LT(t.size(), bufferSize) << where;
  ASSERT_GE(t.size(), 3u) << where;
  ASSERT_EQ(t.substr(t.size() - 3), "\n\n\n") << where;
  ASSERT_EQ(std::strlen(t.data()), t.size()) << where;  // terminated, no zero inside
  ASSERT_FALSE(HasHalfCharacter(t)) << where;
  ASSERT_GE(m.Caret(), 0) << where;
  ASSERT_LT(static_cast<size_t>(m.Caret()), t.size()) << where;
  std::vector<size_t> starts = Starts(t);
  ASSERT_TRUE(std::binary_search(starts.begin(), starts.end(), static_cast<size_t>(m.Caret()))) << where;
  ASSERT_GE(m.LineCount(), 1) << where;
  ASSERT_LE(m.LineCount(), kMaxDisplayLines) << where;
  for (int i = 0; i < m.LineCount(); ++i) {
    const DisplayLine& l = m.Line(i);
    ASSERT_LE(l.count, kMaxLineChars) << where;
    ASSERT_LE(l.length, kMaxLineBytes) << where;
    ASSERT_LE(static_cast<size_t>(l.start) + l.length, t.size()) << where;
  }
  ASSERT_GE(m.FirstVisible(), 0) << where;
  ASSERT_LE(m.FirstVisible(), m.MaxFirstVisible()) << where;
  ASSERT_GE(ComposingCount(), 0) << where;
  ASSERT_LE(ComposingCount(), 1) << where;
}

// One whole character before (Backspace) or at (Delete) the old caret went away, or
// nothing changed; typing put exactly the typed byte at the old caret, or nothing.
void CheckSingleEdit(const std::string& before, int caret, int code, std::string_view after, const std::string& where) {
  if (after == before) return;
  std::vector<size_t> starts = Starts(before);
  std::string expect = before;
  if (code == 8) {
    auto it = std::lower_bound(starts.begin(), starts.end(), static_cast<size_t>(caret));
    ASSERT_NE(it, starts.begin()) << where;
    size_t at = *(it - 1);
    expect.erase(at, caret - at);
  } else if (code == -1) {
    size_t n = 1;
    if (IsGbkLead(static_cast<unsigned char>(before[caret])) && caret + 1 < (int)before.size() &&
        IsGbkTrail(static_cast<unsigned char>(before[caret + 1])))
      n = 2;
    expect.erase(caret, n);
  } else {
    expect.insert(expect.begin() + caret, static_cast<char>(code));
  }
  // Taking away a closing line feed brings it back.
  while (expect.size() < 3 || expect.substr(expect.size() - 3) != "\n\n\n") expect += '\n';
  ASSERT_EQ(std::string(after), expect) << where;
}

void RunSeed(uint32_t seed, TextBoxOptions options, int steps) {
  HeadlessPlatform platform;  // only its clipboard matters here
  SetPlatform(&platform);
  Generator g(seed);
  const size_t bufferSize = options.bufferSize;
  TextBox box(options);
  box.Create(10, 20, g.Int(40, 700), g.Int(30, 500), g.Text(g.Int(0, 200)), g.Int(0, 20));
  Image canvas(800, 600, 0);
  Painter painter(&canvas);
  bool pressed = false;
  for (int step = 0; step < steps; ++step) {
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    const std::string before(box.Text());
    const int caret = box.Model().Caret();
    const bool selection = box.Model().SelectionState() != 0;
    const bool pending = box.Model().PendingLead();
    int op = g.Int(0, 99);
    int singleEdit = 0;
    if (op < 55) {
      int code = g.KeyCode();
      if (!selection && !pending && (code == 8 || code == -1 || (code >= 32 && code <= 127))) singleEdit = code;
      box.Key(code, g.Chance(20));
    } else if (op < 62) {
      platform.SetClipboardFromTest(g.Chance(5) ? std::string(g.Int(60000, 70000), 'p') : g.Text(g.Int(0, 30)));
      box.Key(22);
    } else if (op < 82) {
      int x = g.Int(-20, 820), y = g.Int(-20, 620);
      if (!pressed) {
        box.MouseDown(x, y);
        pressed = true;
      } else if (g.Chance(60)) {
        box.MouseMove(x, y);
      } else {
        box.MouseUp(x, y);
        pressed = false;
      }
    } else if (op < 90) {
      box.Wheel(g.Int(-3, 3), g.Chance(30));
    } else if (op < 93) {
      box.SetRect(g.Int(0, 50), g.Int(0, 50), g.Int(0, 900), g.Int(0, 700));
    } else if (op < 95) {
      box.ReplaceText(g.Text(g.Int(0, 300)));
    } else {
      box.Draw(painter, g.Chance(50), g.Int(0, 1));
    }
    CheckInvariants(box, bufferSize, where);
    if (::testing::Test::HasFatalFailure()) break;
    if (singleEdit) CheckSingleEdit(before, caret, singleEdit, box.Text(), where);
    if (::testing::Test::HasFatalFailure()) break;
  }
  SetPlatform(nullptr);
}

TEST(TextBoxProperty, RandomEditingKeepsTheText) {
  StorageState storage;  // its data lock guards the text
  CurrentStorage currentStorage(storage);
  kvtest::FreshBoard fresh;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    RunSeed(seed, TextBoxOptions::Fragment(), 2500);
    RunSeed(seed * 7919, TextBoxOptions::SlotView(), 2500);
    if (HasFatalFailure()) return;
  }
  RunSeed(99, TextBoxOptions::Wizard(), 1500);
}

}  // namespace
}  // namespace kv
