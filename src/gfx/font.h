// Fonts: the program names Windows faces ("微软雅黑", "黑体", "宋体", "Consolas",
// "Tahoma", "Franklin Gothic Demi"); the system's glyph source maps each to an
// installed face, with a CJK face for every character a face lacks. Glyphs are
// cached by (face, pixel size, glyph).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Height: negative = the em is -height pixels; positive = the cell (ascent +
// descent) is exactly height pixels and the em is scaled to fit; 0 = -16. Heights
// are bounded to 512 pixels. The cell of "微软雅黑" is 1.32 em, of "宋体" and
// "黑体" 1 em (the proportions the program's layouts were made with); other faces
// use their font's own line metrics.
struct FontSpec {
  int height = -16;  // negative: character height; positive: cell height
  int width = 0;     // 0: natural; else the average character width (glyphs are
                     // stretched horizontally to an em of 2 * width)
  std::string face;  // GBK face name as the program gives it
  bool operator==(const FontSpec&) const = default;
};

// Metrics of a font as text layout needs them.
struct FontMetrics {
  int cellHeight = 0;  // ascent + descent, pixels
  int ascent = 0;
  int advanceA = 0;  // advance width of "a"
};

FontMetrics MeasureFont(const FontSpec& font);
int MeasureText(const FontSpec& font, std::string_view gbk);

// The installed face chosen for a face name: its file on Linux, its family on
// Windows (for diagnostics and tests).
std::string ResolveFontFile(std::string_view gbkFace);

}  // namespace kv
