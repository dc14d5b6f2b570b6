// The system's fonts as the text drawing sees them: an installed face found for
// each face name the program uses, its line metrics, which characters it holds,
// and each glyph as 8-bit coverage at a pixel size. On Linux fontconfig finds the
// files and FreeType renders; on Windows the faces the program names are the
// system's own and GDI renders them.
//
// Not thread-safe: the graphics layer calls it under its font lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

// What kind of face a name asks for, so a system without that exact face can
// offer its nearest. CjkCell: a Chinese face whose half-width characters are
// exactly half a Chinese character wide, as the text editor places every byte on
// a cell of that width ("宋体", "黑体" on Windows).
enum class FaceKind { CjkSans, CjkSerif, CjkCell, Mono, Sans, BoldSans, Other };

// An installed face: a font file and the face's index in it (Linux), or a family
// name and weight (Windows). Empty when nothing was found.
struct SystemFaceRef {
  std::string id;
  int index = 0;
  bool Ok() const { return !id.empty(); }
};

// Line metrics as fractions of the em.
struct FaceLineMetrics {
  double ascent = 0, descent = 0;          // the face's line ascent and descent
  double typoAscent = 0, typoDescent = 0;  // the design box; 0, 0 when not given
  bool valid = false;                      // false: the face gave no usable em
};

// One rendered glyph: `height` rows of 8-bit coverage, `stride` bytes apart, of
// which the first `width` are the glyph and the rest zero (rows are padded to whole
// groups of four pixels so the blending loop needs no odd tail). Placed at
// (pen + left, baseline - top); the pen then moves by `advance`.
struct GlyphImage {
  int left = 0, top = 0, width = 0, height = 0, advance = 0, stride = 0;
  std::vector<uint8_t> coverage;
  // A colour glyph (emoji) has no coverage but premultiplied ARGB pixels, `width`
  // to a row, drawn in their own colours whatever the text colour.
  std::vector<uint32_t> color;
};

class SystemFace {
 public:
  virtual ~SystemFace() = default;
  [[nodiscard]] virtual FaceLineMetrics LineMetrics() = 0;
  // The face's glyph for a code point; 0 when the face lacks the character.
  [[nodiscard]] virtual uint32_t GlyphIndex(char32_t cp) = 0;
  // Glyph `glyph` at an em of yPixels tall and xPixels wide (0: as tall). Leaves
  // `out` empty (no coverage, no advance) when the glyph cannot be rendered.
  virtual void Render(uint32_t glyph, int xPixels, int yPixels, GlyphImage* out) = 0;
};

// The installed face standing for the program's face `utf8Name` of `kind`; empty
// when the system has nothing of that kind (the caller then uses FindCjkSansFace).
[[nodiscard]] SystemFaceRef FindSystemFace(FaceKind kind, const std::string& utf8Name);
// A sans-serif face with Chinese coverage: the fallback for every missing character.
[[nodiscard]] SystemFaceRef FindCjkSansFace();
// Opens a face found above; null when it cannot be opened or is not scalable.
[[nodiscard]] std::unique_ptr<SystemFace> OpenSystemFace(const SystemFaceRef& ref);

// The system's colour emoji face: glyphs as colour pixels, scaled so that a glyph
// advances exactly `advancePixels` (the width of a Chinese character at the size
// it stands beside). Linux: Noto Color Emoji's bitmap strikes through FreeType.
class ColorGlyphFace {
 public:
  virtual ~ColorGlyphFace() = default;
  // The face's glyph for a code point; 0 when the face lacks the character.
  [[nodiscard]] virtual uint32_t GlyphIndex(char32_t cp) = 0;
  // Leaves `out` empty when the glyph cannot be rendered.
  virtual void Render(uint32_t glyph, int advancePixels, GlyphImage* out) = 0;
};

// Null when the system has no colour emoji face (or this platform's glyph source
// cannot draw one).
[[nodiscard]] std::unique_ptr<ColorGlyphFace> OpenColorEmojiFace();

}  // namespace kv
