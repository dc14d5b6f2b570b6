// The display scale: what a user may force, dots per inch as a scale, units and
// pixels both ways, and the canvas shown at a scale without reading or writing
// outside either buffer.
#include "platform/display_scale.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

TEST(DisplayScale, SettingsAndDpi) {
  struct Setting {
    const char* text;
    double scale;  // 0: not a scale
  };
  const Setting settings[] = {{"1.5", 1.5},   {"150%", 1.5}, {"2", 2.0}, {"1.3", 1.25}, {"1.4", 1.5},
                              {"125%", 1.25}, {"1", 1.0},    {"", 0},    {"abc", 0},    {"0.5", 0},
                              {"10", 0},      {"1.5x", 0},   {"nan", 0}, {"-2", 0},     {"175 %", 0}};
  for (const Setting& s : settings) EXPECT_EQ(ForcedDisplayScale(s.text), s.scale) << s.text;
  EXPECT_EQ(ForcedDisplayScale(nullptr), 0);
  const double dpis[][2] = {{96, 1.0}, {120, 1.25}, {144, 1.5}, {168, 1.75}, {192, 2.0}, {0, 1.0}, {2000, 1.0}};
  for (const auto& d : dpis) EXPECT_EQ(DisplayScaleFromDpi(d[0]), d[1]) << d[0];
}

TEST(DisplayScale, UnitsAndPixelsAndTheWorkArea) {
  EXPECT_EQ(UnitsToPixels(1800, 1.5), 2700);
  EXPECT_EQ(UnitsToPixels(5, 1.25), 6);  // 6.25
  EXPECT_EQ(PixelsToUnits(2699, 1.5), 1799);
  EXPECT_EQ(PixelsToUnits(-1, 1.5), -1);  // left of the window is left of it in units too
  EXPECT_EQ(UnitRectToPixels(DamageRect{1, 1, 3, 3}, 1.5), (DamageRect{1, 1, 5, 5}));
  // A laptop at 150 %: 1920 x 1040 usable pixels are 1280 x 693 units, and what
  // fits in units fits on the screen.
  const WorkArea units = WorkAreaInUnits(WorkArea{0, 0, 1920, 1040}, 1.5);
  EXPECT_EQ(units.right, 1280);
  EXPECT_EQ(units.bottom, 693);
  const WorkArea odd = WorkAreaInUnits(WorkArea{-1281, 41, 1, 1080}, 1.25);
  EXPECT_GE(odd.left * 1.25, -1281);
  EXPECT_GE(odd.top * 1.25, 41);
  EXPECT_LE(odd.right * 1.25, 1);
  EXPECT_LE(odd.bottom * 1.25, 1080);
}

// A 2 x 2 canvas shown at 2: each canvas pixel is a 2 x 2 block, sharp; only the
// asked part is written.
TEST(DisplayScale, WholeScalesRepeatPixels) {
  const std::vector<uint32_t> canvas = {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00};
  std::vector<uint32_t> window(4 * 4, 0x12345678);
  DamageRect written = ScaleCanvas(canvas.data(), 2, 2, 2, window.data(), 4, 4, 4, 2.0, DamageRect{1, 0, 2, 1});
  EXPECT_EQ(written, (DamageRect{2, 0, 4, 2}));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(window[size_t(y * 4 + x)], (x >= 2 && y < 2) ? 0xFFFFFFFFu : 0x12345678u) << x << "," << y;
  written = ScaleCanvas(canvas.data(), 2, 2, 2, window.data(), 4, 4, 4, 2.0, DamageRect{0, 0, 2, 2});
  EXPECT_EQ(window[3 * 4 + 0], 0xFFFF0000u);
  EXPECT_EQ(window[3 * 4 + 3], 0xFF00FF00u);
}

// At 1.5 a plain area stays exactly its colour (no seam at the edges), a rectangle
// reaching past the canvas is cut, and a window row pitch wider than its width is
// kept to.
TEST(DisplayScale, FractionalScalesMixNeighboursInsideTheBuffers) {
  const int w = 10, h = 6;
  std::vector<uint32_t> canvas(size_t(w * h), 0xFF336699);
  canvas[size_t(2 * w + 4)] = 0xFFFFFFFF;
  const int pw = UnitsToPixels(w, 1.5), ph = UnitsToPixels(h, 1.5), pitch = pw + 3;
  std::vector<uint32_t> window(size_t(pitch * ph), 0);
  const DamageRect written =
      ScaleCanvas(canvas.data(), w, h, w, window.data(), pw, ph, pitch, 1.5, DamageRect{-5, -5, 100, 100});
  EXPECT_EQ(written, (DamageRect{0, 0, pw, ph}));
  EXPECT_EQ(window[0], 0xFF336699u);
  EXPECT_EQ(window[size_t((ph - 1) * pitch + pw - 1)], 0xFF336699u);
  for (int y = 0; y < ph; ++y) EXPECT_EQ(window[size_t(y * pitch + pw)], 0u) << "written past the row";
  // The white pixel shows around (6.75, 3.75) and lightens its neighbours only.
  EXPECT_NE(window[size_t(3 * pitch + 6)], 0xFF336699u);
  EXPECT_EQ(window[size_t(0 * pitch + 14)], 0xFF336699u);
  // Nothing to do: an empty or far rectangle, or a bad scale.
  EXPECT_TRUE(
      ScaleCanvas(canvas.data(), w, h, w, window.data(), pw, ph, pitch, 1.5, DamageRect{50, 50, 60, 60}).Empty());
  EXPECT_TRUE(ScaleCanvas(canvas.data(), w, h, w, window.data(), pw, ph, pitch, 0.0, DamageRect{0, 0, 5, 5}).Empty());
}

}  // namespace
}  // namespace kv
