// Fonts: the program names Windows faces ("微软雅黑", "黑体", "宋体", "Consolas",
// "Tahoma", "Franklin Gothic Demi"); fontconfig maps each to an installed font with
// CJK coverage. Glyphs are rendered with FreeType and cached by
// (face, pixel size, glyph).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

struct FontSpec {
  int height = -16;      // negative: character height; positive: cell height
  int width = 0;         // 0: natural
  std::string face;      // GBK face name as the program gives it
  bool operator==(const FontSpec&) const = default;
};

// Metrics of a font as text layout needs them.
struct FontMetrics {
  int cellHeight = 0;  // ascent + descent, pixels
  int ascent = 0;
  int advanceA = 0;    // advance width of "a"
};

FontMetrics MeasureFont(const FontSpec& font);
int MeasureText(const FontSpec& font, std::string_view gbk);

// The file fontconfig chose for a face (for diagnostics and tests).
std::string ResolveFontFile(std::string_view gbkFace);

}  // namespace kv
