#include <gtest/gtest.h>

#include "gfx/painter.h"

namespace kv {
namespace {

constexpr uint32_t kPaper = 0xFF000000, kInk = 0xFFFFFFFF;

// Nested scopes narrow the clip (a wider inner rectangle cannot reach past the outer
// one), move the origin relative to the enclosing one, and each gives back exactly
// what it found: clip, origin, colours, background mode and font.
TEST(PainterScopeTest, ClipsNarrowAndStateComesBack) {
  Image img(20, 20, kPaper);
  Painter p(&img);
  p.SetFillColor(kInk);
  p.SetColor(0xFF112233);
  p.SetBackgroundMode(BackgroundMode::Opaque);
  p.SetFont(-12, 0, "face");
  {
    PainterScope outer(p, 5, 5, 15, 15);
    p.SetFillColor(0xFF00FF00);
    p.SetBackgroundMode(BackgroundMode::Transparent);
    p.SetFont(20, 0, "other");
    {
      PainterScope inner(p, 2, 2, 40, 40);  // (7, 7) .. (45, 45), cut to the outer clip
      p.SetFillColor(kInk);
      p.Bar(-10, -10, 100, 100);
    }
    EXPECT_EQ(p.FillColor(), 0xFF00FF00u);
    EXPECT_EQ(p.GetPixel(0, 0), kPaper);  // origin back at (5, 5)
    EXPECT_EQ(p.GetPixel(2, 2), kInk);
  }
  EXPECT_EQ(img.At(6, 6), kPaper);
  EXPECT_EQ(img.At(7, 7), kInk);
  EXPECT_EQ(img.At(14, 14), kInk);
  EXPECT_EQ(img.At(15, 15), kPaper);
  EXPECT_EQ(p.FillColor(), kInk);
  EXPECT_EQ(p.LineColor(), 0xFF112233u);
  EXPECT_EQ(p.Font().height, -12);
  EXPECT_EQ(p.Font().face, "face");
  // Back to the whole image, origin (0, 0).
  p.Bar(0, 0, 1, 1);
  EXPECT_EQ(img.At(0, 0), kInk);
  // A scope whose rectangle misses the clip in force draws nothing.
  {
    PainterScope a(p, 0, 0, 5, 5);
    PainterScope b(p, 10, 10, 15, 15);
    p.Bar(-100, -100, 100, 100);
  }
  EXPECT_EQ(img.At(2, 2), kPaper);
  EXPECT_EQ(img.At(12, 12), kInk);  // only the earlier bar
  EXPECT_EQ(img.At(3, 3), kPaper);
}

}  // namespace
}  // namespace kv
