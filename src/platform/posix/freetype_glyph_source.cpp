// The glyph source on fontconfig (which file stands for a face name) and FreeType
// (metrics and 8-bit coverage).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "platform/glyph_source.h"
#include "platform/log.h"

namespace kv {

// ---------------------------------------------------------------------------------
// [SECTION] finding files
// ---------------------------------------------------------------------------------
namespace {

void StartFontconfig() {
  // Once for the process, like the font library that asks it; said once when it
  // did not start.
  static const bool ok = [] {
    const bool started = FcInit();
    if (!started) KV_LOG_ERROR("fontconfig did not start");
    return started;
  }();
  (void)ok;
}

// Asks fontconfig for a pattern; with `family` set, only a font of exactly that
// family counts (fontconfig otherwise always answers with something).
SystemFaceRef Match(const char* pattern, const char* family) {
  SystemFaceRef ref;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (!pat) return ref;
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!match) return ref;
  bool familyOk = family == nullptr;
  FcChar8* value = nullptr;
  for (int i = 0; !familyOk && FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i)
    familyOk = FcStrCmpIgnoreCase(value, reinterpret_cast<const FcChar8*>(family)) == 0;
  FcChar8* file = nullptr;
  int index = 0;
  if (familyOk && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    ref.id = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) ref.index = index & 0xFFFF;
  }
  FcPatternDestroy(match);
  return ref;
}

SystemFaceRef FirstOf(std::initializer_list<const char*> families, const char* style) {
  for (const char* family : families) {
    std::string pattern = family;
    pattern += style;
    SystemFaceRef ref = Match(pattern.c_str(), family);
    if (ref.Ok()) return ref;
  }
  return {};
}

// Fontconfig's family names may contain '-', ':' or ',' which FcNameParse treats
// as syntax; a name with them is only used as an exact family.
bool PlainFamily(const std::string& s) { return !s.empty() && s.find_first_of("-:,=\\") == std::string::npos; }

}  // namespace

SystemFaceRef FindCjkSansFace() {
  StartFontconfig();
  SystemFaceRef ref = FirstOf(
      {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Source Han Sans SC", "Droid Sans Fallback"},
      "");
  return ref.Ok() ? ref : Match("sans-serif:lang=zh-cn", nullptr);
}

SystemFaceRef FindSystemFace(FaceKind kind, const std::string& utf8) {
  StartFontconfig();
  SystemFaceRef ref;
  switch (kind) {
    case FaceKind::CjkSans: ref = FindCjkSansFace(); break;
    case FaceKind::CjkSerif: ref = FirstOf({"Noto Serif CJK SC", "Source Han Serif SC", "AR PL UMing CN"}, ""); break;
    case FaceKind::CjkCell:
      // Monospaced Chinese faces: a proportional stand-in would leave gaps after
      // narrow letters and let wide ones run into the next cell.
      ref = FirstOf(
          {"Noto Sans Mono CJK SC", "Source Han Mono SC", "WenQuanYi Zen Hei Mono", "WenQuanYi Micro Hei Mono"}, "");
      if (!ref.Ok()) ref = FindCjkSansFace();
      break;
    case FaceKind::Mono:
      ref = FirstOf({"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono"}, "");
      if (!ref.Ok()) ref = Match("monospace", nullptr);
      break;
    case FaceKind::Sans:
      ref = FirstOf({"DejaVu Sans", "Noto Sans", "Liberation Sans"}, "");
      if (!ref.Ok()) ref = Match("sans-serif", nullptr);
      break;
    case FaceKind::BoldSans:
      ref = FirstOf({"DejaVu Sans", "Noto Sans", "Liberation Sans"}, ":weight=bold");
      if (!ref.Ok()) ref = Match("sans-serif:weight=bold", nullptr);
      break;
    case FaceKind::Other:
      if (PlainFamily(utf8)) ref = Match(utf8.c_str(), utf8.c_str());
      break;
  }
  return ref;
}

// ---------------------------------------------------------------------------------
// [SECTION] faces
// ---------------------------------------------------------------------------------
namespace {

FT_Library Library() {
  // Once for the process: the faces and glyphs made from it are process-wide.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): FreeType's one library, for the process
  static FT_LibraryRec_* const ft = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) {
      KV_LOG_ERROR("FreeType did not start; text will not be drawn");
      lib = nullptr;
    }
    return lib;
  }();
  return ft;
}

// A font file read through the C library instead of mapped whole: FreeType's
// default maps the file, and every glyph it loads then keeps the file pages it
// touched resident in this process (6.7 MB of a CJK collection after a day's
// titles). Read this way the bytes pass through a small buffer once per glyph, and
// glyphs are cached for good, so reading costs nothing a user would notice.
unsigned long ReadFontStream(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
  std::FILE* f = static_cast<std::FILE*>(stream->descriptor.pointer);
  if (!f || offset > stream->size || offset > static_cast<unsigned long>(LONG_MAX)) return count == 0 ? 1 : 0;
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return count == 0 ? 1 : 0;
  if (count == 0) return 0;  // a seek alone: 0 is success
  return static_cast<unsigned long>(std::fread(buffer, 1, count, f));
}

void CloseFontStream(FT_Stream stream) {
  if (auto* f = static_cast<std::FILE*>(stream->descriptor.pointer)) std::fclose(f);
  delete stream;
}

// Opens face `index` of `file` on a read stream; the face owns the stream.
FT_Error OpenStreamFace(FT_Library ft, const std::string& file, int index, FT_Face* face) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return FT_Err_Cannot_Open_Resource;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size <= 0) {
    std::fclose(f);
    return FT_Err_Cannot_Open_Stream;
  }
  auto* stream = new FT_StreamRec{};
  stream->size = static_cast<unsigned long>(size);
  stream->descriptor.pointer = f;
  stream->read = ReadFontStream;
  stream->close = CloseFontStream;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = stream;
  // FreeType closes the stream itself, also when the face cannot be opened.
  return FT_Open_Face(ft, &args, index, face);
}

void CopyCoverage(const FT_Bitmap& bm, GlyphImage* g) {
  const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
  if (w <= 0 || h <= 0 || !bm.buffer) return;
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) return;
  g->width = w;
  g->height = h;
  g->stride = (w + 3) & ~3;
  g->coverage.assign(static_cast<size_t>(g->stride) * h, 0);
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    uint8_t* out = g->coverage.data() + static_cast<size_t>(y) * g->stride;
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      const int levels = bm.num_grays > 1 ? bm.num_grays - 1 : 255;
      for (int x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(levels == 255 ? row[x] : row[x] * 255 / levels);
    } else {
      for (int x = 0; x < w; ++x) out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
  }
}

class FreeTypeFace final : public SystemFace {
 public:
  explicit FreeTypeFace(FT_Face face) : face_(face) {}
  ~FreeTypeFace() override { FT_Done_Face(face_); }

  FaceLineMetrics LineMetrics() override {
    FaceLineMetrics m;
    if (face_->units_per_EM <= 0) return m;
    const double upm = face_->units_per_EM;
    m.valid = true;
    m.ascent = std::max(1.0, static_cast<double>(face_->ascender)) / upm;
    m.descent = std::max(0.0, -static_cast<double>(face_->descender)) / upm;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    if (os2 && os2->sTypoAscender > 0 && os2->sTypoDescender <= 0) {
      m.typoAscent = os2->sTypoAscender / upm;
      m.typoDescent = -os2->sTypoDescender / upm;
    }
    return m;
  }

  uint32_t GlyphIndex(char32_t cp) override { return FT_Get_Char_Index(face_, cp); }

  void Render(uint32_t gid, int xPixels, int yPixels, GlyphImage* g) override {
    if (FT_Set_Pixel_Sizes(face_, xPixels, yPixels) != 0 || FT_Load_Glyph(face_, gid, FT_LOAD_TARGET_LIGHT) != 0)
      return;
    FT_GlyphSlot slot = face_->glyph;
    g->advance = static_cast<int>((slot->advance.x + 32) >> 6);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP) FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL);
    if (slot->format == FT_GLYPH_FORMAT_BITMAP) {
      g->left = slot->bitmap_left;
      g->top = slot->bitmap_top;
      CopyCoverage(slot->bitmap, g);
    }
  }

 private:
  FT_Face face_;
};

}  // namespace

std::unique_ptr<SystemFace> OpenSystemFace(const SystemFaceRef& ref) {
  FT_Library ft = Library();
  if (!ft || !ref.Ok()) return nullptr;
  FT_Face face = nullptr;
  if (OpenStreamFace(ft, ref.id, ref.index, &face) != 0) {
    KV_LOG_WARN("cannot open font %s", ref.id.c_str());
    return nullptr;
  }
  if (!FT_IS_SCALABLE(face)) {
    KV_LOG_WARN("font %s is not scalable", ref.id.c_str());
    FT_Done_Face(face);
    return nullptr;
  }
  return std::make_unique<FreeTypeFace>(face);
}

}  // namespace kv

// ---------------------------------------------------------------------------------
// [SECTION] colour glyphs
// ---------------------------------------------------------------------------------
namespace kv {
namespace {

// A colour bitmap strike (premultiplied BGRA, which in memory is this program's ARGB
// pixel) scaled by `scale` with an area average, so a 109-pixel strike shrinks to a
// text's size without losing its thin lines.
void ScaleColorBitmap(const FT_Bitmap& bm, double scale, GlyphImage* g) {
  const int sw = static_cast<int>(bm.width), sh = static_cast<int>(bm.rows);
  if (sw <= 0 || sh <= 0 || !bm.buffer || bm.pixel_mode != FT_PIXEL_MODE_BGRA || scale <= 0) return;
  const int w = std::max(1, static_cast<int>(std::lround(sw * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(sh * scale)));
  g->width = w;
  g->height = h;
  g->stride = w;
  g->color.assign(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const int y0 = y * sh / h, y1 = std::max(y0 + 1, (y + 1) * sh / h);
    for (int x = 0; x < w; ++x) {
      const int x0 = x * sw / w, x1 = std::max(x0 + 1, (x + 1) * sw / w);
      uint32_t sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const unsigned char* p = bm.buffer + static_cast<ptrdiff_t>(sy) * bm.pitch + static_cast<ptrdiff_t>(x0) * 4;
        for (int sx = x0; sx < x1; ++sx, p += 4)
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
      }
      const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      uint32_t px = 0;
      for (int c = 0; c < 4; ++c) px |= ((sum[c] + n / 2) / n) << (8 * c);
      g->color[static_cast<size_t>(y) * w + x] = px;
    }
  }
}

class FreeTypeColorFace final : public ColorGlyphFace {
 public:
  explicit FreeTypeColorFace(FT_Face face) : face_(face) {
    // The strike nearest to 109 pixels (the size emoji fonts are drawn at); a
    // scalable colour face is asked for that size instead.
    if (face_->num_fixed_sizes > 0) {
      int best = 0;
      for (int i = 1; i < face_->num_fixed_sizes; ++i)
        if (std::abs(face_->available_sizes[i].height - 109) < std::abs(face_->available_sizes[best].height - 109))
          best = i;
      FT_Select_Size(face_, best);
    } else {
      FT_Set_Pixel_Sizes(face_, 0, 109);
    }
  }
  ~FreeTypeColorFace() override { FT_Done_Face(face_); }

  uint32_t GlyphIndex(char32_t cp) override { return FT_Get_Char_Index(face_, cp); }

  void Render(uint32_t gid, int advancePixels, GlyphImage* g) override {
    if (advancePixels <= 0 || FT_Load_Glyph(face_, gid, FT_LOAD_COLOR) != 0) return;
    FT_GlyphSlot slot = face_->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
    const double strikeAdvance = static_cast<double>(slot->advance.x) / 64.0;
    const double scale = strikeAdvance > 0 ? advancePixels / strikeAdvance : 0;
    g->advance = advancePixels;
    if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
      ScaleColorBitmap(slot->bitmap, scale, g);
    } else {
      // A face without colour for this glyph: its coverage, to be drawn in the text colour.
      CopyCoverage(slot->bitmap, g);
      return;
    }
    // Centred in its advance, its baseline where the strike puts it.
    g->left = (advancePixels - g->width) / 2;
    g->top = static_cast<int>(std::lround(slot->bitmap_top * scale));
  }

 private:
  FT_Face face_;
};

}  // namespace

std::unique_ptr<ColorGlyphFace> OpenColorEmojiFace() {
  StartFontconfig();
  FT_Library ft = Library();
  if (!ft) return nullptr;
  SystemFaceRef ref = Match("Noto Color Emoji", "Noto Color Emoji");
  if (!ref.Ok()) ref = Match("emoji:color=true", nullptr);
  if (!ref.Ok()) return nullptr;
  FT_Face face = nullptr;
  if (OpenStreamFace(ft, ref.id, ref.index, &face) != 0) {
    KV_LOG_WARN("cannot open emoji font %s", ref.id.c_str());
    return nullptr;
  }
  if (!FT_HAS_COLOR(face)) {
    FT_Done_Face(face);
    return nullptr;
  }
  return std::make_unique<FreeTypeColorFace>(face);
}

}  // namespace kv
