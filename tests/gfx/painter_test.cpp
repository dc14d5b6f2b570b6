// Pixel tests of the painter on tiny images: exact values for every blit mode,
// the rectangle and line end-point rules, clipping and the blur.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gfx/painter.h"

namespace kv {
namespace {

// Renders an image as rows of characters, one per pixel, from a legend of colours
// ('?' for any other), so a failing test shows the picture.
std::string Picture(const Image& img, uint32_t ink, uint32_t paper = 0xFF000000) {
  std::string s;
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x) {
      const uint32_t p = img.At(x, y);
      s += p == ink ? '#' : p == paper ? '.' : '?';
    }
    s += '\n';
  }
  return s;
}

constexpr uint32_t kInk = 0xFFFFFFFF;

TEST(ImageTest, BoundsAndSizes) {
  Image img(3, 2, 0xFF102030);
  EXPECT_EQ(img.At(2, 1), 0xFF102030u);
  EXPECT_EQ(img.At(3, 0), 0u);
  EXPECT_EQ(img.At(-1, 0), 0u);
  img.Set(5, 5, 1);  // dropped
  img.Set(0, 0, 7);
  EXPECT_EQ(img.At(0, 0), 7u);
  for (auto [w, h] : {std::pair{0, 5}, {-3, 4}, {5, -1}, {100000, 100000}}) {
    Image bad(w, h);
    EXPECT_TRUE(bad.Empty()) << w << "x" << h;
  }
}

TEST(PainterTest, BarIsHalfOpenAndClipped) {
  Image img(6, 4);
  Painter p(&img);
  p.SetFillColor(kInk);
  p.Bar(1, 1, 3, 3);
  p.Bar(4, -10, 100, 1);  // reaches out on three sides
  EXPECT_EQ(Picture(img, kInk),
            "....##\n"
            ".##...\n"
            ".##...\n"
            "......\n");
  p.Bar(3, 3, 3, 4);  // empty
  p.Bar(5, 2, 2, 3);  // inverted
  EXPECT_EQ(img.At(3, 3), 0xFF000000u);
  EXPECT_EQ(img.At(4, 2), 0xFF000000u);
}

TEST(PainterTest, RectangleOutlineLeavesOutRightAndBottomEdges) {
  Image img(6, 5);
  Painter p(&img);
  p.SetColor(kInk);
  p.Rectangle(1, 1, 5, 4);
  EXPECT_EQ(Picture(img, kInk),
            "......\n"
            ".####.\n"
            ".#..#.\n"
            ".####.\n"
            "......\n");
  Image one(3, 3);
  Painter q(&one);
  q.SetColor(kInk);
  q.Rectangle(1, 1, 2, 2);  // a 1 x 1 rectangle is one pixel
  EXPECT_EQ(Picture(one, kInk), "...\n.#.\n...\n");
}

TEST(PainterTest, LineLeavesOutItsEndPoint) {
  struct Case {
    int x1, y1, x2, y2;
    const char* picture;
  };
  const Case cases[] = {
      {0, 1, 4, 1, ".....\n####.\n.....\n.....\n"},
      {4, 1, 0, 1, ".....\n.####\n.....\n.....\n"},  // right to left: (0,1) left out
      {2, 0, 2, 3, "..#..\n..#..\n..#..\n.....\n"},
      {0, 0, 3, 3, "#....\n.#...\n..#..\n.....\n"},
      {3, 3, 0, 0, ".....\n.#...\n..#..\n...#.\n"},
      {0, 0, 4, 2, "#....\n.##..\n...#.\n.....\n"},  // minor axis rounds half up
      {1, 1, 1, 1, ".....\n.....\n.....\n.....\n"},  // a point is its own end point
  };
  for (const Case& c : cases) {
    Image img(5, 4);
    Painter p(&img);
    p.SetColor(kInk);
    p.Line(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(Picture(img, kInk), c.picture) << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
  }
}

TEST(PainterTest, LineFarOutsideIsClippedWithoutWalkingIt) {
  Image img(4, 4);
  Painter p(&img);
  p.SetColor(kInk);
  p.Line(-2000000000, 1, 2000000000, 1);
  p.Line(-2000000000, -2000000000, 2000000000, 2000000000);
  EXPECT_EQ(Picture(img, kInk), "#...\n####\n..#.\n...#\n");
}

TEST(PainterTest, ViewportMovesOriginAndClips) {
  Image img(6, 5);
  Painter p(&img);
  p.SetViewport(1, 1, 4, 4);
  p.SetFillColor(kInk);
  p.Bar(-5, -5, 100, 100);
  EXPECT_EQ(Picture(img, kInk), "......\n.###..\n.###..\n.###..\n......\n");
  p.PutPixel(0, 0, 0xFF0000FF);
  EXPECT_EQ(img.At(1, 1), 0xFF0000FFu);
  EXPECT_EQ(p.GetPixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(p.GetPixel(5, 0), 0u);  // outside the viewport
  p.PutPixel(3, 0, 0xFF00FF00);     // x 4 of the image: outside
  EXPECT_EQ(img.At(4, 1), 0xFF000000u);
  p.SetBackgroundColor(0xFF123456);
  p.Clear();  // the whole image, viewport or not
  EXPECT_EQ(img.At(0, 0), 0xFF123456u);
  EXPECT_EQ(img.At(5, 4), 0xFF123456u);
  p.ResetViewport();
  p.PutPixel(0, 0, kInk);
  EXPECT_EQ(img.At(0, 0), kInk);
}

TEST(PainterTest, ViewportBeyondTheImageIsCutToIt) {
  Image img(3, 3);
  Painter p(&img);
  p.SetViewport(-2, 1, 10, 10);
  p.SetFillColor(kInk);
  p.Bar(2, 0, 3, 1);  // image (0, 1)
  p.Bar(0, 5, 50, 50);
  EXPECT_EQ(Picture(img, kInk), "...\n#..\n...\n");
}

// A 2 x 2 source with distinct pixels; the blits below place it on a 4 x 4 target.
Image Source() {
  Image s(2, 2);
  s.Set(0, 0, 0xFF0000FF);
  s.Set(1, 0, 0x8000FF00);
  s.Set(0, 1, 0x00FF0000);
  s.Set(1, 1, 0xFF000000);
  return s;
}

TEST(BlitTest, CopyTakesPixelsAsTheyAre) {
  Image img(4, 4, 0xFF111111);
  Painter p(&img);
  p.Blit(1, 2, Source());
  EXPECT_EQ(img.At(1, 2), 0xFF0000FFu);
  EXPECT_EQ(img.At(2, 2), 0x8000FF00u);
  EXPECT_EQ(img.At(1, 3), 0x00FF0000u);  // alpha copied too
  EXPECT_EQ(img.At(0, 2), 0xFF111111u);
  // A source rectangle: only its bottom-right pixel.
  p.Blit(0, 0, Source(), 1, 1, 1, 1);
  EXPECT_EQ(img.At(0, 0), 0xFF000000u);
  EXPECT_EQ(img.At(1, 0), 0xFF111111u);
}

TEST(BlitTest, ClippedAtEveryEdgeAndWithOrigin) {
  struct Case {
    int x, y;
    const char* picture;
  };
  // 3 x 3 ink source onto a 4 x 4 target at each edge.
  const Case cases[] = {
      {-2, 1, "....\n#...\n#...\n#...\n"},  {3, -1, "...#\n...#\n....\n....\n"}, {1, 3, "....\n....\n....\n.###\n"},
      {-1, -2, "##..\n....\n....\n....\n"}, {9, 0, "....\n....\n....\n....\n"},
  };
  Image src(3, 3, kInk);
  for (const Case& c : cases) {
    Image img(4, 4);
    Painter p(&img);
    p.Blit(c.x, c.y, src);
    EXPECT_EQ(Picture(img, kInk), c.picture) << c.x << "," << c.y;
  }
  Image img(5, 5);
  Painter p(&img);
  p.SetViewport(1, 1, 3, 4);
  p.BlitBlend(-1, -1, src, 255);
  EXPECT_EQ(Picture(img, kInk), ".....\n.##..\n.##..\n.....\n.....\n");
}

TEST(BlitTest, SourceRectangleReachingOutOfTheSourceIsCut) {
  Image src(2, 2, kInk);
  Image img(4, 4);
  Painter p(&img);
  p.Blit(1, 1, src, -1, 1, 5, 5);  // only source row 1, placed one pixel right
  EXPECT_EQ(Picture(img, kInk), "....\n..##\n....\n....\n");
}

TEST(BlitTest, ConstantAlphaIgnoresSourceAlpha) {
  Image img(2, 2, 0xFF204060);
  Painter p(&img);
  Image src(2, 2, 0x00A0C0E0);  // transparent by its own alpha: still mixed
  p.BlitBlend(0, 0, src, 128);
  // (0xA0*128 + 0x20*127) / 255 = 96.3 -> 0x60, (0xC0*128+0x40*127)/255 = 128.2 -> 0x80,
  // (0xE0*128 + 0x60*127)/255 = 160.2 -> 0xA0.
  EXPECT_EQ(img.At(1, 1), 0xFF6080A0u);
  p.BlitBlend(0, 0, src, 255);
  EXPECT_EQ(img.At(0, 0), 0xFFA0C0E0u);
  Image before = img;
  p.BlitBlend(0, 0, Image(2, 2, 0xFFFFFFFF), 0);
  EXPECT_EQ(img.At(0, 0), before.At(0, 0));
}

TEST(BlitTest, ColourKeySkipsKeyRgbWhateverItsAlpha) {
  // Wide enough for the four-pixel kernel and its tail.
  Image src(7, 1, 0xFF000000);
  src.Set(1, 0, 0xFFFFFFFF);
  src.Set(2, 0, 0x00000000);  // key RGB with alpha 0: skipped as well
  src.Set(5, 0, 0xFF804020);
  src.Set(6, 0, 0xFF000001);  // one off the key
  Image img(7, 1, 0xFF102030);
  Painter p(&img);
  p.BlitColorKey(0, 0, src, 0xFF000000, 255);
  EXPECT_EQ(img.At(0, 0), 0xFF102030u);
  EXPECT_EQ(img.At(1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(img.At(2, 0), 0xFF102030u);
  EXPECT_EQ(img.At(5, 0), 0xFF804020u);
  EXPECT_EQ(img.At(6, 0), 0xFF000001u);
  // With alpha 64 over a fresh target: (0xFF*64 + 0x10*191)/255 = 75.9 -> 0x4B, etc.
  img.Fill(0xFF102030);
  p.BlitColorKey(0, 0, src, 0x00000000, 64);
  EXPECT_EQ(img.At(1, 0), 0xFF4B5763u);
  EXPECT_EQ(img.At(3, 0), 0xFF102030u);
}

TEST(BlitTest, MixKernelsAgreeWithTheFormulaOnEveryPixel) {
  // A row that goes through the eight-wide, four-wide and single-pixel paths
  // (255 = 31 * 8 + 4 + 3), every pixel checked against the written formula.
  constexpr int kN = 255;
  Image src(kN, 1), dst(kN, 1);
  for (int i = 0; i < kN; ++i) {
    src.Set(i, 0, 0xFF000000u | (i << 16) | ((255 - i) << 8) | (i * 7 & 0xFF));
    dst.Set(i, 0, 0xFF000000u | ((i * 13 & 0xFF) << 16) | (i << 8) | (255 - i));
  }
  constexpr uint32_t kKey = 0x00123456;
  for (int i = 0; i < kN; i += 5) src.Set(i, 0, (static_cast<uint32_t>(i) << 24) | kKey);  // any alpha
  for (bool keyed : {false, true})
    for (int alpha : {1, 77, 128, 254, 255}) {
      Image out = dst;
      Painter p(&out);
      if (keyed)
        p.BlitColorKey(0, 0, src, 0xFF000000u | kKey, alpha);
      else
        p.BlitBlend(0, 0, src, alpha);
      for (int i = 0; i < kN; ++i) {
        uint32_t want = 0xFF000000;
        for (int sh = 0; sh <= 16; sh += 8) {
          const uint32_t s = (src.At(i, 0) >> sh) & 0xFF, d = (dst.At(i, 0) >> sh) & 0xFF;
          want |= ((s * alpha + d * (255 - alpha)) / 255) << sh;
        }
        if (keyed && i % 5 == 0) want = dst.At(i, 0);
        ASSERT_EQ(out.At(i, 0), want) << "keyed " << keyed << " alpha " << alpha << " pixel " << i;
      }
    }
}

TEST(BlitTest, PerPixelAlphaKernelAgreesWithTheFormulaOnEveryPixel) {
  // Every source alpha against opaque destinations, with a few see-through
  // destination pixels among them (those take the straight-alpha rule).
  // Row 1 has pictures' usual blocks: runs of empty and of opaque pixels between the
  // edges, which the kernel skips or copies whole.
  constexpr int kN = 255;
  Image src(kN, 2), dst(kN, 2);
  for (int i = 0; i < kN; ++i) {
    const uint32_t rgb = ((i * 5 & 0xFF) << 16) | ((255 - i) << 8) | (i * 11 & 0xFF);
    src.Set(i, 0, (static_cast<uint32_t>(i) << 24) | rgb);
    const uint32_t block = (i / 8) % 3 == 0 ? 0 : (i / 8) % 3 == 1 ? 255 : i;
    src.Set(i, 1, (block << 24) | rgb);
    for (int y = 0; y < 2; ++y)
      dst.Set(i, y, (i % 37 == 3 ? 0x40000000u : 0xFF000000u) | ((i * 13 & 0xFF) << 16) | (i << 8) | (255 - i));
  }
  for (int alpha : {255, 200, 77, 1})
    for (int row = 0; row < 2; ++row) {
      Image out = dst;
      Painter p(&out);
      p.BlitAlpha(0, 0, src, alpha);
      for (int i = 0; i < kN; ++i) {
        const uint32_t d = dst.At(i, row), s = src.At(i, row);
        const uint32_t a = (s >> 24) * alpha / 255;
        uint32_t want = d;
        if (a == 255) {
          want = s;
        } else if (a > 0 && (d >> 24) == 255) {
          want = 0xFF000000;
          for (int sh = 0; sh <= 16; sh += 8)
            want |= ((((s >> sh) & 0xFF) * a + ((d >> sh) & 0xFF) * (255 - a)) / 255) << sh;
        } else if (a > 0) {
          const uint32_t wd = (d >> 24) * (255 - a) / 255, oa = a + wd;
          want = oa << 24;
          for (int sh = 0; sh <= 16; sh += 8) want |= ((((s >> sh) & 0xFF) * a + ((d >> sh) & 0xFF) * wd) / oa) << sh;
        }
        ASSERT_EQ(out.At(i, row), want) << "alpha " << alpha << " row " << row << " pixel " << i;
      }
    }
}

TEST(BlitTest, PerPixelAlphaTimesConstant) {
  Image img(4, 1, 0xFF000000);
  Image src(4, 1);
  src.Set(0, 0, 0xFFFF0000);
  src.Set(1, 0, 0x80FF0000);
  src.Set(2, 0, 0x00FF0000);
  src.Set(3, 0, 0xFF00FF00);
  Painter p(&img);
  p.BlitAlpha(0, 0, src);
  EXPECT_EQ(img.At(0, 0), 0xFFFF0000u);
  EXPECT_EQ(img.At(1, 0), 0xFF800000u);  // 255 * 128 / 255
  EXPECT_EQ(img.At(2, 0), 0xFF000000u);
  img.Fill(0xFF000000);
  p.BlitAlpha(0, 0, src, 128);
  EXPECT_EQ(img.At(0, 0), 0xFF800000u);
  EXPECT_EQ(img.At(1, 0), 0xFF400000u);  // 128 * 128 / 255 = 64
  EXPECT_EQ(img.At(3, 0), 0xFF008000u);
  // Onto a transparent image: the source colour with the combined alpha.
  Image clear(1, 1, 0);
  Painter q(&clear);
  q.BlitAlpha(0, 0, src, 255, 1, 0, 1, 1);
  EXPECT_EQ(clear.At(0, 0), 0x80FF0000u);
}

TEST(BlitTest, StretchedIsNearestNeighbour) {
  Image src(2, 2);
  src.Set(0, 0, 1);
  src.Set(1, 0, 2);
  src.Set(0, 1, 3);
  src.Set(1, 1, 4);
  Image img(4, 4, 0);
  Painter p(&img);
  p.BlitStretched(0, 0, 4, 4, src);
  const uint32_t want[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(img.At(x, y), want[y][x]) << x << "," << y;
  // Shrinking a 1-pixel-high strip: a 50 x 1 source into 5 pixels takes every tenth
  // column from the middle of each run: 5, 15, 25, 35, 45.
  Image strip(50, 1);
  for (int i = 0; i < 50; ++i) strip.Set(i, 0, i);
  Image out(5, 1, 0);
  Painter q(&out);
  q.BlitStretched(0, 0, 5, 1, strip);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out.At(i, 0), static_cast<uint32_t>(10 * i + 5));
  // Clipped on the left: the visible pixels sample as if unclipped.
  Image clip(3, 1, 0);
  Painter r(&clip);
  r.BlitStretched(-2, 0, 5, 1, strip);
  EXPECT_EQ(clip.At(0, 0), 25u);
  EXPECT_EQ(clip.At(2, 0), 45u);
}

TEST(BlitTest, EmptyImagesAndTargetsAreHarmless) {
  Image empty;
  Image img(2, 2, 0xFF010101);
  Painter p(&img);
  p.Blit(0, 0, empty);
  p.BlitColorKey(0, 0, empty, 0, 255);
  p.BlitStretched(0, 0, 2, 2, empty);
  EXPECT_EQ(img.At(0, 0), 0xFF010101u);
  Painter none(&empty);
  none.SetFillColor(kInk);
  none.Bar(0, 0, 5, 5);
  none.Clear();
  none.Line(0, 0, 5, 5);
  none.Blit(0, 0, img);
  none.Text(0, 0, "abc");
  EXPECT_TRUE(empty.Empty());
}

TEST(BlitTest, SelfBlitReadsThePixelsFromBefore) {
  Image img(4, 1);
  for (int i = 0; i < 4; ++i) img.Set(i, 0, i + 1);
  Painter p(&img);
  p.Blit(1, 0, img, 0, 0, 3, 1);
  EXPECT_EQ(img.At(1, 0), 1u);
  EXPECT_EQ(img.At(2, 0), 2u);
  EXPECT_EQ(img.At(3, 0), 3u);
}

TEST(BlurTest, SinglePixelSpreadsToItsFourNeighbours) {
  Image img(5, 5, 0xFF000000);
  img.Set(2, 2, 0xFFFFFFFF);
  BlurImage(&img, 47);
  // Centre: 255 * (256 - 188) / 256 = 67.7 -> 67; neighbours 255 * 47 / 256 = 46.8 -> 46.
  EXPECT_EQ(img.At(2, 2), 0xFF434343u);
  for (auto [x, y] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}}) EXPECT_EQ(img.At(x, y), 0xFF2E2E2Eu);
  EXPECT_EQ(img.At(1, 1), 0xFF000000u);
  EXPECT_EQ(img.At(0, 0), 0xFF000000u);
}

TEST(BlurTest, EveryChannelFollowsTheFormula) {
  // Bright, varied pixels so that any carry between channels would show.
  Image img(9, 6);
  uint32_t seed = 12345;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) {
      seed = seed * 1103515245 + 12345;
      img.Set(x, y, seed | 0x80808080u);
    }
  for (auto [intensity, brightness] : {std::pair{47, 256}, {64, 256}, {0, 256}, {47, 300}, {90, 256}}) {
    Image out = img;
    BlurImage(&out, intensity, brightness);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 9; ++x) {
        auto at = [&](int px, int py) { return img.At(std::clamp(px, 0, 8), std::clamp(py, 0, 5)); };
        uint32_t want = img.At(x, y) & 0xFF000000u;
        for (int sh = 0; sh <= 16; sh += 8) {
          auto ch = [sh](uint32_t v) { return static_cast<int>((v >> sh) & 0xFF); };
          const int sum = ch(at(x - 1, y)) + ch(at(x + 1, y)) + ch(at(x, y - 1)) + ch(at(x, y + 1));
          int v = (ch(at(x, y)) * (256 - 4 * intensity) + intensity * sum) / 256;
          v = std::clamp(v * brightness / 256, 0, 255);
          want |= static_cast<uint32_t>(v) << sh;
        }
        ASSERT_EQ(out.At(x, y), want) << intensity << "/" << brightness << " at " << x << "," << y;
      }
  }
}

TEST(BlurTest, FlatImageStaysFlatEdgesIncludedAndAlphaKept) {
  Image img(4, 3, 0x7F808080);
  for (int pass = 0; pass < 3; ++pass) BlurImage(&img, 47, 256);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(img.At(x, y), 0x7F808080u) << x << "," << y;
  BlurImage(&img, 47, 128);  // half brightness
  EXPECT_EQ(img.At(0, 0), 0x7F404040u);
  Image one(1, 1, 0xFF646464);  // a lone pixel is its own neighbours
  BlurImage(&one, 100);
  EXPECT_EQ(one.At(0, 0), 0xFF646464u);
}

}  // namespace
}  // namespace kv
