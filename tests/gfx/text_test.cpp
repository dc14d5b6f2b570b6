// Text: face resolution, metrics from the height sign, widths as sums of advances,
// and pixels drawn inside the text's box only.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gfx/font.h"
#include "gfx/font_cache.h"
#include "gfx/painter.h"
#include "platform/encoding.h"

namespace kv {
namespace {

const std::string kYaHei = Utf8ToGbk("微软雅黑");
const std::string kSong = Utf8ToGbk("宋体");
const std::string kHei = Utf8ToGbk("黑体");

// The box of pixels that differ from the paper colour: (left, top, right, bottom),
// or all -1 when nothing was drawn.
struct Box {
  int l = -1, t = -1, r = -1, b = -1;
};
Box InkBox(const Image& img, uint32_t paper) {
  Box box;
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x) {
      if (img.At(x, y) == paper) continue;
      if (box.l < 0) box = {x, y, x + 1, y + 1};
      box.l = std::min(box.l, x);
      box.t = std::min(box.t, y);
      box.r = std::max(box.r, x + 1);
      box.b = std::max(box.b, y + 1);
    }
  return box;
}

TEST(FontTest, FacesResolveToInstalledFonts) {
  struct Case {
    std::string face;
    const char* fileContains;
  };
  std::vector<Case> cases = {
      {kYaHei, "CJK"},
      {kHei, "CJK"},
      {kSong, "CJK"},
      {"Consolas", "Mono"},
      {"Tahoma", "DejaVuSans"},
      {"Franklin Gothic Demi", "Bold"},
      {"No Such Face 123", "CJK"},  // unknown faces fall back to the CJK sans
  };
#ifdef _WIN32
  // Windows names families, not files: each face finds an installed one, and an
  // unknown face the same CJK sans as "微软雅黑".
  for (const Case& c : cases) EXPECT_FALSE(ResolveFontFile(c.face).empty()) << GbkToUtf8(c.face);
  EXPECT_EQ(ResolveFontFile("No Such Face 123"), ResolveFontFile(kYaHei));
#else
  for (const Case& c : cases) {
    const std::string file = ResolveFontFile(c.face);
    EXPECT_NE(file.find(c.fileContains), std::string::npos) << GbkToUtf8(c.face) << " -> " << file;
  }
#endif
}

// The text editor places every byte on a cell as wide as "a" in its face ("宋体",
// "黑体"): every half-width character must be exactly one cell wide and a Chinese
// character exactly two, or mixed text shows gaps ("ASCI I") and overlaps.
TEST(FontTest, CellFacesPutHalfWidthCharactersOnExactHalfCells) {
  for (const std::string& face : {kSong, kHei}) {
    for (int h : {14, 16, 20, 24, 36, 56}) {
      SCOPED_TRACE(GbkToUtf8(face) + " " + std::to_string(h));
      const FontSpec f{h, 0, face};
      const int cell = MeasureFont(f).advanceA;
      ASSERT_GT(cell, 0);
      std::string wrong;
      for (char c = 33; c < 127; ++c)
        if (MeasureText(f, std::string(1, c)) != cell) wrong += c;
      EXPECT_EQ(wrong, "") << "half-width characters off their cell";
      for (const char* zh : {"中", "文", "，", "。"}) EXPECT_EQ(MeasureText(f, Utf8ToGbk(zh)), 2 * cell) << zh;
      EXPECT_EQ(MeasureText(f, Utf8ToGbk("ASCII 墨隼 Aero Buds")), 20 * cell);
    }
  }
}

TEST(FontTest, HeightSignPicksEmOrCell) {
  for (int h : {12, 15, 16, 24, 45}) {
    FontMetrics cell = MeasureFont({h, 0, kSong});
    EXPECT_EQ(cell.cellHeight, h) << "positive height is the cell";
    Image img(10, 10);
    Painter p(&img);
    p.SetFont(h, 0, kSong);
    EXPECT_EQ(p.TextHeight("x"), h);
  }
  // A negative height is the em: the cell is taller than it (ascent + descent).
  FontMetrics em = MeasureFont({-16, 0, kYaHei});
  EXPECT_GT(em.cellHeight, 16);
  EXPECT_LT(em.cellHeight, 32);
  EXPECT_GT(em.ascent, 0);
  EXPECT_LT(em.ascent, em.cellHeight);
  // The Chinese faces keep the proportions layouts were made with: 宋体 and 黑体
  // have a cell one em tall, 微软雅黑 a third taller.
  EXPECT_EQ(MeasureFont({-16, 0, kSong}).cellHeight, 16);
  EXPECT_EQ(MeasureFont({-16, 0, kHei}).cellHeight, 16);
  EXPECT_NEAR(MeasureFont({-100, 0, kYaHei}).cellHeight, 132, 1);
  // So a 宋体 text given by a cell of 16 has characters about 16 pixels tall.
  Image img(40, 40, 0xFFFFFFFF);
  Painter p(&img);
  p.SetFont(16, 0, kSong);
  p.SetColor(0xFF000000);
  p.Text(2, 2, Utf8ToGbk("中"));
  Box ink = InkBox(img, 0xFFFFFFFF);
  EXPECT_GE(ink.b - ink.t, 13);
  EXPECT_LE(ink.b, 2 + 16 + 1);
  // A set width stretches the characters.
  EXPECT_GT(MeasureText({-16, 16, kYaHei}, Utf8ToGbk("中")), MeasureText({-16, 0, kYaHei}, Utf8ToGbk("中")) + 8);
  // Absurd heights are bounded, not honoured.
  EXPECT_LE(MeasureFont({1000000, 0, kYaHei}).cellHeight, 1024);
}

TEST(FontTest, WidthIsTheSumOfAdvances) {
  const FontSpec f{-16, 0, kYaHei};
  const std::string zhong = Utf8ToGbk("中");
  const std::string mixed = Utf8ToGbk("中文ab测试") + "12";
  int sum = 0;
  for (const std::string& part : {Utf8ToGbk("中"), Utf8ToGbk("文"), std::string("a"), std::string("b"), Utf8ToGbk("测"),
                                  Utf8ToGbk("试"), std::string("1"), std::string("2")})
    sum += MeasureText(f, part);
  EXPECT_EQ(MeasureText(f, mixed), sum);
  EXPECT_GE(MeasureText(f, zhong), 14);  // a CJK character is about one em wide
  EXPECT_EQ(MeasureText(f, ""), 0);
  // Monospace: every ASCII character has the same advance.
  const FontSpec mono{-14, 0, "Consolas"};
  const int w = MeasureText(mono, "i");
  EXPECT_GT(w, 0);
  for (const char* s : {"W", "m", ".", "0"}) EXPECT_EQ(MeasureText(mono, s), w) << s;
  EXPECT_EQ(MeasureText(mono, "iW.0m"), 5 * w);
}

TEST(FontTest, CjkGlyphHasRealCoverageInEveryFace) {
  // Latin faces have no 中: it must come from the CJK fallback, never a box.
  for (const std::string& face : {kYaHei, kSong, std::string("Tahoma"), std::string("Consolas")}) {
    Image img(40, 40, 0xFFFFFFFF);
    Painter p(&img);
    p.SetFont(-24, 0, face);
    p.SetColor(0xFF000000);
    p.SetBackgroundMode(BackgroundMode::Transparent);
    p.Text(4, 4, Utf8ToGbk("中"));
    // 中 has a vertical stroke through its middle from top to bottom; a missing-glyph
    // box would only cross that column at its top and bottom edges.
    Box ink = InkBox(img, 0xFFFFFFFF);
    ASSERT_GE(ink.l, 0) << GbkToUtf8(face);
    int best = 0;
    const int mid = (ink.l + ink.r) / 2;
    for (int x = mid - 1; x <= mid + 1; ++x) {
      int dark = 0;
      for (int y = ink.t; y < ink.b; ++y) dark += (img.At(x, y) & 0xFF) < 0x80;
      best = std::max(best, dark);
    }
    EXPECT_GE(best, (ink.b - ink.t) * 8 / 10) << GbkToUtf8(face);
    EXPECT_GE(ink.b - ink.t, 16) << GbkToUtf8(face);
  }
}

TEST(TextTest, PixelsStayInsideTheTextBox) {
  const std::string text = Utf8ToGbk("中文") + "Ag";
  Image img(200, 60, 0xFFFFFFFF);
  Painter p(&img);
  p.SetFont(-20, 0, kYaHei);
  p.SetColor(0xFF000000);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  const int w = p.TextWidth(text), h = p.TextHeight(text);
  p.Text(30, 10, text);
  Box box = InkBox(img, 0xFFFFFFFF);
  ASSERT_GE(box.l, 0);
  EXPECT_GE(box.l, 30);
  EXPECT_GE(box.t, 10);
  EXPECT_LE(box.r, 30 + w);
  EXPECT_LE(box.b, 10 + h);
  EXPECT_GT(box.r - box.l, w / 2);
  // Ink is the text colour, blended: no pixel is any other hue.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      const uint32_t px = img.At(x, y);
      ASSERT_EQ((px >> 16) & 0xFF, px & 0xFF);
      ASSERT_EQ(px >> 24, 0xFFu);
    }
  // Onto a transparent image (a text image made to be blitted later): coverage
  // becomes alpha and the colour stays the text colour.
  Image layer(200, 60, 0x00000000);
  Painter q(&layer);
  q.SetFont(-20, 0, kYaHei);
  q.SetColor(0xFF3366CC);
  q.SetBackgroundMode(BackgroundMode::Transparent);
  q.Text(30, 10, text);
  int partial = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      const uint32_t px = layer.At(x, y);
      if (px == 0) continue;
      ASSERT_EQ(px & 0x00FFFFFF, 0x3366CCu) << x << "," << y;
      partial += (px >> 24) < 255;
    }
  EXPECT_GT(partial, 0);  // anti-aliased edges
}

TEST(TextTest, EmojiDrawInColourOnTwoCells) {
  // U+1F600 and U+1F44D as GB18030 four-byte characters, between Chinese ones.
  const std::string grin = "\x94\x39\xFC\x36", thumb = "\x94\x39\xF4\x37";
  Image img(240, 60, 0xFFFFFFFF);
  Painter p(&img);
  p.SetFont(24, 0, kHei);
  p.SetColor(0xFF000000);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  const int cell = p.TextWidth("a");
  // On the editor's grid an emoji is as wide as a Chinese character: two cells.
  EXPECT_EQ(p.TextWidth(grin), 2 * cell);
  EXPECT_EQ(p.TextWidth(Utf8ToGbk("中") + grin + thumb), 6 * cell);
  p.Text(10, 10, grin);
  p.Text(10 + 2 * cell, 10, thumb);
  const Box box = InkBox(img, 0xFFFFFFFF);
#ifdef _WIN32
  (void)box;  // GDI has no colour glyphs: the fallback face's glyph, if any
#else
  ASSERT_GE(box.l, 0) << "nothing drawn: is fonts-noto-color-emoji installed?";
  EXPECT_GE(box.l, 10);
  EXPECT_LE(box.r, 10 + 4 * cell);
  // Colour, not the black text colour: the grin's yellow is there.
  int yellow = 0;
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x) {
      const uint32_t px = img.At(x, y);
      const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
      yellow += r > 200 && g > 150 && b < 100;
    }
  EXPECT_GT(yellow, 20);
#endif
}

TEST(TextTest, OpaqueModeFillsTheCellsAndViewportClipsText) {
  const std::string text = "Hello";
  Image img(100, 40, 0xFF000000);
  Painter p(&img);
  p.SetFont(20, 0, "Tahoma");
  p.SetColor(0xFFFFFFFF);
  p.SetBackgroundColor(0xFF0000FF);
  p.SetBackgroundMode(BackgroundMode::Opaque);
  p.Text(5, 5, text);
  const int w = p.TextWidth(text);
  // The cell box is the background colour or ink; outside is untouched.
  EXPECT_EQ(img.At(5, 5), 0xFF0000FFu);
  EXPECT_EQ(img.At(5 + w - 1, 5 + 19), 0xFF0000FFu);
  EXPECT_EQ(img.At(5 + w, 5), 0xFF000000u);
  EXPECT_EQ(img.At(5, 25), 0xFF000000u);
  EXPECT_EQ(img.At(4, 5), 0xFF000000u);

  Image clip(100, 40, 0xFF000000);
  Painter q(&clip);
  q.SetFont(-20, 0, kYaHei);
  q.SetColor(0xFFFFFFFF);
  q.SetBackgroundMode(BackgroundMode::Transparent);
  q.SetViewport(10, 10, 30, 20);
  q.Text(-5, -5, Utf8ToGbk("中文中文"));
  Box box = InkBox(clip, 0xFF000000);
  ASSERT_GE(box.l, 0);
  EXPECT_GE(box.l, 10);
  EXPECT_GE(box.t, 10);
  EXPECT_LE(box.r, 30);
  EXPECT_LE(box.b, 20);
}

// Runs (a text's glyphs kept as one mask, and the pixels it made over a flat
// background) must give exactly what drawing glyph by glyph gives: on a flat panel
// (the first drawing makes the run, the second copies its ready pixels), over ink
// and gradients, onto a transparent layer, in opaque mode, under every clip edge,
// with glyphs that ink left of their pen ("j", "f") and with the background colour
// changing under the same text.
TEST(TextRunTest, RunsDrawExactlyWhatGlyphByGlyphDraws) {
  struct Case {
    const char* what;
    std::string face;
    int height;
    std::string text;
    uint32_t paper;  // 0: a gradient
    BackgroundMode mode;
    int clipL, clipT, clipR, clipB;  // viewport; clipR 0: none
    int x, y;
  };
  const std::string cjk = Utf8ToGbk("春风十里不如你，文案");
  std::vector<Case> cases = {
      {"flat panel", kYaHei, -16, cjk, 0xFFF4F6F8, BackgroundMode::Transparent, 0, 0, 0, 0, 7, 5},
      {"gradient", kYaHei, -16, cjk, 0, BackgroundMode::Transparent, 0, 0, 0, 0, 7, 5},
      {"transparent layer", kYaHei, -20, cjk + "Ag", 0x00000000, BackgroundMode::Transparent, 0, 0, 0, 0, 3, 3},
      {"half-transparent layer", kSong, 15, cjk, 0x80FFFFFF, BackgroundMode::Transparent, 0, 0, 0, 0, 3, 3},
      {"opaque mode", "Tahoma", 20, "Hello, fjord jiffy", 0xFF000000, BackgroundMode::Opaque, 0, 0, 0, 0, 4, 4},
      {"clipped all round", kYaHei, -16, cjk, 0xFFFFFFFF, BackgroundMode::Transparent, 13, 9, 71, 17, -9, -4},
      {"clip cuts a hanging glyph", "Tahoma", -30, "fjfjfjfjfj", 0xFFFFFFFF, BackgroundMode::Transparent, 0, 0, 37, 60,
       0, 0},
      {"latin over cjk face", kHei, -22, "Wayfjy jjj", 0xFF336699, BackgroundMode::Transparent, 0, 0, 0, 0, 2, 2},
      {"left of the image", kYaHei, -16, cjk, 0xFFF4F6F8, BackgroundMode::Transparent, 0, 0, 0, 0, -40, -6},
  };
  // The clip's right edge at every column across a line of hanging glyphs.
  for (int right = 16; right < 120; ++right)
    cases.push_back({"clip right edge across hanging glyphs", "Tahoma", -30, "jjfjy/jj", 0xFFFFFFFF,
                     BackgroundMode::Transparent, 0, 0, right, 48, 3, 0});
  // Drawn `times` times at the same place, on fresh paper each time when the paper
  // is opaque: the second drawing keeps the pixels, the third copies them, the
  // fourth is in another colour. With `lowerChanged`, the paper's lower rows differ
  // for the last drawing: the rows above copy, the rows below blend.
  auto paint = [](const Case& c, bool runs, int times, bool lowerChanged) {
    SetTextRunsEnabled(runs);
    Image img(160, 48, c.paper);
    if (c.paper == 0)
      for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x)
          img.Set(x, y, 0xFF000000u | (static_cast<uint32_t>(x * 3 / 2 + y) * 0x010203u & 0xFFFFFFu));
    Painter p(&img);
    p.SetFont(c.height, 0, c.face);
    p.SetBackgroundMode(c.mode);
    p.SetBackgroundColor(0xFF2040A0);
    if (c.clipR) p.SetViewport(c.clipL, c.clipT, c.clipR, c.clipB);
    const bool freshPaper = c.paper >> 24 == 0xFF && c.mode == BackgroundMode::Transparent;
    for (int i = 0; i < times; ++i) {
      p.SetColor(i == 3 ? 0xFFC02030 : 0xFF101820);  // the ready pixels follow the colour
      p.Text(c.x, c.y, c.text);
      if (i + 1 < times && freshPaper) {
        p.ResetViewport();
        p.SetFillColor(c.paper);
        p.Bar(0, 0, img.Width(), img.Height());
        if (lowerChanged && i + 2 == times) {
          p.SetFillColor(c.paper ^ 0x00010203u);
          p.Bar(0, c.y + 10, img.Width(), img.Height());
        }
        if (c.clipR) p.SetViewport(c.clipL, c.clipT, c.clipR, c.clipB);
      }
    }
    SetTextRunsEnabled(true);
    return img;
  };
  for (const Case& c : cases) {
    for (auto [times, lowerChanged] : {std::pair{1, false}, {2, false}, {3, false}, {4, false}, {3, true}}) {
      const Image want = paint(c, false, times, lowerChanged), got = paint(c, true, times, lowerChanged);
      int inked = 0, differ = 0;
      for (int y = 0; y < want.Height(); ++y)
        for (int x = 0; x < want.Width(); ++x) {
          inked += want.At(x, y) != (c.paper ? c.paper : 0);
          differ += want.At(x, y) != got.At(x, y);
        }
      EXPECT_EQ(differ, 0) << c.what << ", drawn " << times << " times" << (lowerChanged ? ", lower rows changed" : "");
      EXPECT_GT(inked, 0) << c.what;
    }
  }
}

// The runs' memory stays within its bound however many different texts are drawn,
// and the texts drawn last are still drawn right.
TEST(TextRunTest, CacheStaysWithinItsBound) {
  Image img(400, 40, 0xFFFFFFFF);
  Painter p(&img);
  p.SetFont(-24, 0, kYaHei);
  p.SetColor(0xFF000000);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  for (int i = 0; i < 6000; ++i) {
    p.Text(0, 0, Utf8ToGbk("第") + std::to_string(i) + Utf8ToGbk("篇文章的标题"));
    ASSERT_LE(TextRunBytes(), kTextRunBudget);
  }
  EXPECT_GT(TextRunBytes(), 0u);
}

TEST(TextTest, TextDecodingMatchesTheConverter) {
  // Every lead byte with every second byte, lone high bytes, and pairs cut at the
  // end: the drawing decoder's table gives what the converter gives.
  for (int lead = 0x80; lead < 0x100; ++lead) {
    const std::string alone(1, static_cast<char>(lead));
    ASSERT_EQ(DecodeText(alone), GbkToUnicode(alone)) << lead;
    for (int trail = 0; trail < 0x100; ++trail) {
      const std::string pair = {static_cast<char>(lead), static_cast<char>(trail), 'z'};
      ASSERT_EQ(DecodeText(pair), GbkToUnicode(pair)) << lead << " " << trail;
    }
  }
  const std::string mixed = Utf8ToGbk("中文，混合 text") + "\x81";
  EXPECT_EQ(DecodeText(mixed), GbkToUnicode(mixed));
}

TEST(TextTest, BrokenGbkAndControlBytesDrawWithoutHarm) {
  Image img(60, 30, 0xFF000000);
  Painter p(&img);
  p.SetFont(-12, 0, kYaHei);
  const std::string bad = std::string("a\x81") + "\t\n" + std::string("\xFF\xFE", 2) + "\x81";
  EXPECT_GE(p.TextWidth(bad), 0);
  p.Text(0, 0, bad);
  p.Text(-100000, 2000000000, "x");
  SUCCEED();
}

}  // namespace
}  // namespace kv
