// A machine without any usable font: text draws nothing but still measures, so
// layouts that divide by a character width keep working. Its own executable, since
// the font library starts once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gfx/font.h"
#include "gfx/painter.h"
#include "platform/encoding.h"

namespace kv {
namespace {

TEST(NoFontTest, TextMeasuresButDrawsNothing) {
  // A fontconfig setup with no font folders at all.
  const std::string conf = std::string(::testing::TempDir()) + "/kv_nofont.conf";
  FILE* f = std::fopen(conf.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig></fontconfig>\n", f);
  std::fclose(f);
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);

  const FontSpec font{-16, 0, Utf8ToGbk("微软雅黑")};
  EXPECT_EQ(ResolveFontFile(font.face), "");
  const FontMetrics m = MeasureFont(font);
  EXPECT_GT(m.cellHeight, 0);
  EXPECT_GT(m.advanceA, 0);
  EXPECT_EQ(MeasureText(font, Utf8ToGbk("中") + "ab"), 16 + 2 * 8);
  Image img(40, 20, 0xFF000000);
  Painter p(&img);
  p.SetFont(-16, 0, font.face);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  p.Text(0, 0, "abc");
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(img.At(x, y), 0xFF000000u);
}

}  // namespace
}  // namespace kv
