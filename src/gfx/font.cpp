// Fonts: fontconfig picks a file for each face name the program uses, FreeType
// renders glyphs into 8-bit coverage that is cached for good.
//
// [SECTION] face names: the program's Windows faces and what stands in for them
// [SECTION] library: FreeType faces, sized fonts and glyph sets
// [SECTION] metrics: cell height, ascent and pixel size from a height
// [SECTION] text runs: a text's glyphs kept as one coverage mask
// [SECTION] public api: MeasureFont, MeasureText, ResolveFontFile
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

#include "gfx/font_cache.h"
#include "platform/encoding.h"
#include "platform/log.h"

namespace kv {

// ---------------------------------------------------------------------------
// [SECTION] face names
namespace {

enum class FaceKind { CjkSans, CjkSerif, Mono, Sans, BoldSans, Other };

FaceKind KindOf(const std::string& utf8) {
  static const std::pair<const char*, FaceKind> kFaces[] = {
      {"", FaceKind::CjkSans},
      {"微软雅黑", FaceKind::CjkSans},
      {"Microsoft YaHei", FaceKind::CjkSans},
      {"黑体", FaceKind::CjkSans},
      {"SimHei", FaceKind::CjkSans},
      {"宋体", FaceKind::CjkSerif},
      {"新宋体", FaceKind::CjkSerif},
      {"SimSun", FaceKind::CjkSerif},
      {"Consolas", FaceKind::Mono},
      {"Courier New", FaceKind::Mono},
      {"Tahoma", FaceKind::Sans},
      {"Arial", FaceKind::Sans},
      {"Franklin Gothic Demi", FaceKind::BoldSans},
  };
  for (const auto& [name, kind] : kFaces)
    if (utf8 == name) return kind;
  return FaceKind::Other;
}

// The cell height of a Chinese face as a multiple of its em. The program's layouts
// were made with these faces' proportions: "宋体" and "黑体" have a cell as tall as
// the em, "微软雅黑" a third taller. The CJK fonts that stand in for them have
// roomier line metrics of their own, which would shrink the characters of a text
// given by cell height by a third; so these faces keep the proportion they were
// laid out with. 0: use the font's own line metrics.
double CellPerEm(const std::string& utf8) {
  static const std::pair<const char*, double> kCells[] = {
      {"", 1.32},     {"微软雅黑", 1.32}, {"Microsoft YaHei", 1.32}, {"黑体", 1.0},
      {"SimHei", 1.0}, {"宋体", 1.0},     {"新宋体", 1.0},           {"SimSun", 1.0},
  };
  for (const auto& [name, cell] : kCells)
    if (utf8 == name) return cell;
  return 0;
}

struct FontFileRef {
  std::string file;
  int index = 0;
  bool Ok() const { return !file.empty(); }
};

// Asks fontconfig for a pattern; with `family` set, only a font of exactly that
// family counts (fontconfig otherwise always answers with something).
FontFileRef Match(const char* pattern, const char* family) {
  FontFileRef ref;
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
    ref.file = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) ref.index = index & 0xFFFF;
  }
  FcPatternDestroy(match);
  return ref;
}

FontFileRef FirstOf(std::initializer_list<const char*> families, const char* style) {
  for (const char* family : families) {
    std::string pattern = family;
    pattern += style;
    FontFileRef ref = Match(pattern.c_str(), family);
    if (ref.Ok()) return ref;
  }
  return {};
}

FontFileRef ResolveCjkSans() {
  FontFileRef ref = FirstOf({"Noto Sans CJK SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei",
                             "Source Han Sans SC", "Droid Sans Fallback"},
                            "");
  return ref.Ok() ? ref : Match("sans-serif:lang=zh-cn", nullptr);
}

// Fontconfig's family names may contain '-', ':' or ',' which FcNameParse treats
// as syntax; a name with them is only used as an exact family.
bool PlainFamily(const std::string& s) {
  return !s.empty() && s.find_first_of("-:,=\\") == std::string::npos;
}

FontFileRef ResolveFace(const std::string& utf8, const FontFileRef& cjkSans) {
  FontFileRef ref;
  switch (KindOf(utf8)) {
    case FaceKind::CjkSans: break;
    case FaceKind::CjkSerif: ref = FirstOf({"Noto Serif CJK SC", "Source Han Serif SC", "AR PL UMing CN"}, ""); break;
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
  return ref.Ok() ? ref : cjkSans;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] library

// A FreeType face at one pixel size, with its rendered glyphs by glyph id.
struct GlyphSet {
  FT_Face face = nullptr;
  int xPixels = 0, yPixels = 0;
  std::unordered_map<uint32_t, std::unique_ptr<Glyph>> glyphs;

  const Glyph* Render(uint32_t gid);
};

namespace {

const Glyph kEmptyGlyph{};

void CopyCoverage(const FT_Bitmap& bm, Glyph* g) {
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

}  // namespace

const Glyph* GlyphSet::Render(uint32_t gid) {
  auto it = glyphs.find(gid);
  if (it != glyphs.end()) return it->second.get();
  auto g = std::make_unique<Glyph>();
  if (face && FT_Set_Pixel_Sizes(face, xPixels, yPixels) == 0 &&
      FT_Load_Glyph(face, gid, FT_LOAD_TARGET_LIGHT) == 0) {
    FT_GlyphSlot slot = face->glyph;
    g->advance = static_cast<int>((slot->advance.x + 32) >> 6);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP) FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL);
    if (slot->format == FT_GLYPH_FORMAT_BITMAP) {
      g->left = slot->bitmap_left;
      g->top = slot->bitmap_top;
      CopyCoverage(slot->bitmap, g.get());
    }
  }
  const Glyph* out = g.get();
  glyphs.emplace(gid, std::move(g));
  return out;
}

class FontLibrary {
 public:
  static FontLibrary& Get() {
    static FontLibrary* lib = new FontLibrary();  // lives until exit: faces are shared
    return *lib;
  }

  FontInstance* Find(const FontSpec& wanted);
  FontFileRef Resolve(const std::string& gbkFace);

 private:
  FontLibrary();
  FT_Face OpenFace(const FontFileRef& ref);
  GlyphSet* Sized(FT_Face face, int xPixels, int yPixels);

  FT_Library ft_ = nullptr;
  FontFileRef cjkSans_;
  std::map<std::string, FontFileRef> resolved_;                 // by GBK face name
  std::map<std::pair<std::string, int>, FT_Face> faces_;         // by file, index
  std::map<std::tuple<FT_Face, int, int>, std::unique_ptr<GlyphSet>> sets_;
  std::map<std::tuple<std::string, int, int>, std::unique_ptr<FontInstance>> instances_;
};

FontLibrary::FontLibrary() {
  if (FT_Init_FreeType(&ft_) != 0) {
    ft_ = nullptr;
    KV_LOG_ERROR("FreeType did not start; text will not be drawn");
  }
  if (!FcInit()) KV_LOG_ERROR("fontconfig did not start");
  cjkSans_ = ResolveCjkSans();
  if (!cjkSans_.Ok()) KV_LOG_ERROR("no CJK font found; Chinese text will not be drawn");
}

FontFileRef FontLibrary::Resolve(const std::string& gbkFace) {
  auto it = resolved_.find(gbkFace);
  if (it != resolved_.end()) return it->second;
  FontFileRef ref = ResolveFace(GbkToUtf8(gbkFace), cjkSans_);
  resolved_.emplace(gbkFace, ref);
  return ref;
}

namespace {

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

}  // namespace

FT_Face FontLibrary::OpenFace(const FontFileRef& ref) {
  if (!ft_ || !ref.Ok()) return nullptr;
  auto key = std::make_pair(ref.file, ref.index);
  auto it = faces_.find(key);
  if (it != faces_.end()) return it->second;
  FT_Face face = nullptr;
  if (OpenStreamFace(ft_, ref.file, ref.index, &face) != 0) {
    KV_LOG_WARN("cannot open font %s", ref.file.c_str());
    face = nullptr;
  } else if (!FT_IS_SCALABLE(face)) {
    KV_LOG_WARN("font %s is not scalable", ref.file.c_str());
    FT_Done_Face(face);
    face = nullptr;
  }
  faces_.emplace(key, face);
  return face;
}

GlyphSet* FontLibrary::Sized(FT_Face face, int xPixels, int yPixels) {
  if (!face) return nullptr;
  auto key = std::make_tuple(face, xPixels, yPixels);
  auto it = sets_.find(key);
  if (it != sets_.end()) return it->second.get();
  auto set = std::make_unique<GlyphSet>();
  set->face = face;
  set->xPixels = xPixels;
  set->yPixels = yPixels;
  GlyphSet* out = set.get();
  sets_.emplace(key, std::move(set));
  return out;
}

// ---------------------------------------------------------------------------
// [SECTION] metrics
//
// Negative height: the em is that many pixels; the cell is ascent plus descent,
// rounded. Positive height: the cell is exactly that many
// pixels, split in the face's ascent : descent ratio, and the em is scaled to fit.
// Heights are bounded so that a stray value cannot ask for giant bitmaps.
namespace {

constexpr int kMaxFontPixels = 512;
constexpr int kDefaultHeight = -16;

}  // namespace

FontInstance* FontLibrary::Find(const FontSpec& wanted) {
  const int height = std::clamp(wanted.height == 0 ? kDefaultHeight : wanted.height, -kMaxFontPixels, kMaxFontPixels);
  const int width = std::clamp(wanted.width, 0, kMaxFontPixels);
  auto key = std::make_tuple(wanted.face, height, width);
  auto it = instances_.find(key);
  if (it != instances_.end()) return it->second.get();

  auto inst = std::make_unique<FontInstance>();
  FT_Face face = OpenFace(Resolve(wanted.face));
  FT_Face fallback = OpenFace(cjkSans_);
  if (!face) face = fallback;
  double asc = 0.88, desc = 0.12;  // of the em, when there is no face at all
  const double cell = CellPerEm(GbkToUtf8(wanted.face));
  if (face && face->units_per_EM > 0) {
    const double upm = face->units_per_EM;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (cell > 0 && os2 && os2->sTypoAscender > 0 && os2->sTypoDescender <= 0) {
      // Around the design box of the face, so ideographs keep their place.
      asc = os2->sTypoAscender / upm;
      desc = -os2->sTypoDescender / upm;
    } else {
      asc = std::max(1.0, static_cast<double>(face->ascender)) / upm;
      desc = std::max(0.0, -static_cast<double>(face->descender)) / upm;
    }
  }
  if (cell > 0) {  // spread the face's cell evenly above and below the design box
    const double extra = cell - (asc + desc);
    asc += extra / 2;
    desc = std::max(0.0, desc + extra / 2);
  }
  if (height < 0) {
    const int em = -height;
    inst->pixelSize_ = em;
    inst->cellHeight_ = std::max(1, static_cast<int>(std::lround((asc + desc) * em)));
    inst->ascent_ = std::clamp(static_cast<int>(std::lround(asc * em)), 0, inst->cellHeight_);
  } else {
    inst->cellHeight_ = height;
    inst->pixelSize_ = std::max(1, static_cast<int>(std::lround(height / (asc + desc))));
    inst->ascent_ = std::clamp(static_cast<int>(std::lround(height * asc / (asc + desc))), 0, height);
  }
  // A set width is the average character width: about half the em for these faces.
  const int xPixels = width > 0 ? std::min(2 * width, kMaxFontPixels) : 0;
  inst->primary_ = Sized(face, xPixels, inst->pixelSize_);
  inst->wide_.advance = xPixels > 0 ? xPixels : inst->pixelSize_;
  inst->narrow_.advance = std::max(1, inst->wide_.advance / 2);
  inst->fallback_ = fallback != face ? Sized(fallback, xPixels, inst->pixelSize_) : nullptr;
  FontInstance* out = inst.get();
  instances_.emplace(key, std::move(inst));
  return out;
}

const Glyph* FontInstance::Get(char32_t cp) {
  if (cp < 128 && ascii_[cp]) return ascii_[cp];
  if (cp >= 128) {
    auto it = others_.find(cp);
    if (it != others_.end()) return it->second;
  }
  const Glyph* g = &kEmptyGlyph;
  if (cp >= 0x20 && cp != 0x7F && !primary_) {
    // Nothing to draw with, but layouts still get sensible widths.
    g = cp < 0x80 ? &narrow_ : &wide_;
  } else if (cp >= 0x20 && cp != 0x7F) {
    uint32_t gid = FT_Get_Char_Index(primary_->face, cp);
    GlyphSet* set = primary_;
    if (gid == 0 && fallback_) {
      uint32_t alt = FT_Get_Char_Index(fallback_->face, cp);
      if (alt != 0) {
        gid = alt;
        set = fallback_;
      }
    }
    g = set->Render(gid);
  }
  if (cp < 128) ascii_[cp] = g;
  else others_.emplace(cp, g);
  return g;
}

int FontInstance::Width(std::u32string_view text) {
  int w = 0;
  for (char32_t cp : text) w += Get(cp)->advance;
  return w;
}

// GBK decoding for text drawing: the platform's converter answers for each byte
// pair once, and its answers are kept in rows of 256 per lead byte, so drawing and
// measuring look characters up instead of calling iconv. The results are exactly
// the converter's (an invalid pair gives U+FFFD for its lead byte).
namespace {

class GbkTable {
 public:
  static GbkTable& Get() {
    static GbkTable* table = new GbkTable();  // rows are handed out for good
    return *table;
  }
  // Code point of (lead, trail), or 0 when the pair is not a character.
  const char32_t* Row(unsigned char lead) {
    const char32_t* row = rows_[lead].load(std::memory_order_acquire);
    return row ? row : Build(lead);
  }
  // What a lone byte of 0x80 or more decodes to.
  char32_t Single(unsigned char c) {
    const char32_t* row = rows_[0].load(std::memory_order_acquire);
    return (row ? row : Build(0))[c];
  }

 private:
  const char32_t* Build(unsigned char lead) {
    std::lock_guard<std::mutex> lock(m_);
    if (const char32_t* row = rows_[lead].load(std::memory_order_relaxed)) return row;
    auto row = std::make_unique<char32_t[]>(256);
    for (int b = 0x80; b < 256 && lead == 0; ++b) {
      const char one = static_cast<char>(b);
      const std::u32string cp = GbkToUnicode(std::string_view(&one, 1));
      row[b] = cp.size() == 1 ? cp[0] : 0xFFFD;
    }
    for (int trail = 0; trail < 256 && lead != 0; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::u32string cp = GbkToUnicode(std::string_view(pair, 2));
      row[trail] = cp.size() == 1 ? cp[0] : 0;
    }
    const char32_t* out = row.get();
    owned_.push_back(std::move(row));
    rows_[lead].store(out, std::memory_order_release);
    return out;
  }

  std::mutex m_;
  std::atomic<const char32_t*> rows_[256] = {};  // [0]: lone bytes
  std::vector<std::unique_ptr<char32_t[]>> owned_;
};

}  // namespace

std::u32string DecodeText(std::string_view gbk) {
  std::u32string out;
  out.reserve(gbk.size());
  const auto* s = reinterpret_cast<const unsigned char*>(gbk.data());
  const size_t n = gbk.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
    } else if (IsGbkLead(c) && i + 1 < n) {
      const char32_t cp = GbkTable::Get().Row(c)[s[i + 1]];
      out.push_back(cp ? cp : 0xFFFD);
      i += cp ? 2 : 1;
    } else {
      out.push_back(GbkTable::Get().Single(c));
      ++i;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// [SECTION] text runs
namespace {

constexpr size_t kMaxRunBytes = 256;       // longer texts (the reply boxes' lines are cut
                                           // into cells anyway) are drawn glyph by glyph
constexpr int64_t kMaxRunPixels = 1 << 16;  // ink box of one run
constexpr size_t kMaxRuns = 4096;

class RunCache {
 public:
  TextRun* Find(FontInstance* font, std::string_view gbk) {
    if (!enabled_ || gbk.size() < 2 || gbk.size() > kMaxRunBytes) return nullptr;
    std::string key(reinterpret_cast<const char*>(&font), sizeof font);
    key.append(gbk);
    auto it = index_.find(key);
    if (it != index_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);  // most recently drawn first
      return it->second->run.get();
    }
    std::unique_ptr<TextRun> run = Make(font, gbk);
    if (!run) return nullptr;
    const size_t bytes = Cost(*run);
    while (!lru_.empty() && (bytes_ + bytes > kTextRunBudget || lru_.size() >= kMaxRuns)) {
      bytes_ -= Cost(*lru_.back().run);
      index_.erase(lru_.back().key);
      lru_.pop_back();
    }
    lru_.push_front(Entry{key, std::move(run)});
    index_.emplace(std::move(key), lru_.begin());
    bytes_ += bytes;
    return lru_.front().run.get();
  }
  size_t Bytes() const { return bytes_; }
  void Enable(bool on) {
    enabled_ = on;
    if (on) return;
    index_.clear();
    lru_.clear();
    bytes_ = 0;
  }

 private:
  struct Entry {
    std::string key;
    std::unique_ptr<TextRun> run;
  };
  // The mask and the two sets of pixels the run may keep, with the key and the entry.
  static size_t Cost(const TextRun& r) {
    return r.coverage.size() + size_t(r.width) * r.height * 8 + r.hangs.size() * 8 + kMaxRunBytes;
  }

  static std::unique_ptr<TextRun> Make(FontInstance* font, std::string_view gbk) {
    const std::u32string text = DecodeText(gbk);
    if (text.size() < 2) return nullptr;
    // The ink box of every glyph from the pen start and the cell top.
    auto run = std::make_unique<TextRun>();
    int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN, pen = 0;
    std::vector<std::pair<const Glyph*, int64_t>> glyphs;
    glyphs.reserve(text.size());
    for (char32_t cp : text) {
      const Glyph* g = font->Get(cp);
      if (g->width > 0 && g->height > 0) {
        glyphs.emplace_back(g, pen);
        const int64_t gx = pen + g->left, gy = int64_t{font->Ascent()} - g->top;
        l = std::min(l, gx);
        t = std::min(t, gy);
        r = std::max(r, gx + g->width);
        b = std::max(b, gy + g->height);
        if (g->left < 0) run->hangs.emplace_back(static_cast<int>(pen), static_cast<int>(gx));
      }
      pen += g->advance;
    }
    if (glyphs.size() < 2 || pen > INT32_MAX / 2) return nullptr;
    if ((r - l) * (b - t) > kMaxRunPixels) return nullptr;
    run->advance = static_cast<int>(pen);
    run->left = static_cast<int>(l);
    run->top = static_cast<int>(t);
    run->width = static_cast<int>(r - l);
    run->height = static_cast<int>(b - t);
    run->stride = (run->width + 7) & ~7;
    run->coverage.assign(size_t(run->stride) * run->height, 0);
    for (const auto& [g, at] : glyphs) {
      const int ox = static_cast<int>(at + g->left - l), oy = static_cast<int>(font->Ascent() - g->top - t);
      for (int y = 0; y < g->height; ++y) {
        const uint8_t* from = g->coverage.data() + size_t(y) * g->stride;
        uint8_t* to = run->coverage.data() + size_t(oy + y) * run->stride + ox;
        for (int x = 0; x < g->width; ++x) {
          if (!from[x]) continue;
          if (to[x]) run->overlaps = true;  // blending twice is not one blend of the sum
          to[x] = from[x];
        }
      }
    }
    return run;
  }

  bool enabled_ = true;
  size_t bytes_ = 0;
  std::list<Entry> lru_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

RunCache& Runs() {
  static RunCache* cache = new RunCache();  // lives until exit, like the glyphs
  return *cache;
}

}  // namespace

TextRun* FindTextRun(FontInstance* font, std::string_view gbk) { return Runs().Find(font, gbk); }
size_t TextRunBytes() { return Runs().Bytes(); }
void SetTextRunsEnabled(bool on) {
  std::lock_guard<std::mutex> lock(FontMutex());
  Runs().Enable(on);
}

std::mutex& FontMutex() {
  static std::mutex m;
  return m;
}

FontInstance* FindFont(const FontSpec& wanted) { return FontLibrary::Get().Find(wanted); }

// ---------------------------------------------------------------------------
// [SECTION] public api

FontMetrics MeasureFont(const FontSpec& font) {
  std::lock_guard<std::mutex> lock(FontMutex());
  FontInstance* f = FindFont(font);
  FontMetrics m;
  m.cellHeight = f->CellHeight();
  m.ascent = f->Ascent();
  m.advanceA = f->Get(U'a')->advance;
  return m;
}

int MeasureText(const FontSpec& font, std::string_view gbk) {
  std::u32string text = DecodeText(gbk);
  std::lock_guard<std::mutex> lock(FontMutex());
  return FindFont(font)->Width(text);
}

std::string ResolveFontFile(std::string_view gbkFace) {
  std::lock_guard<std::mutex> lock(FontMutex());
  return FontLibrary::Get().Resolve(std::string(gbkFace)).file;
}

}  // namespace kv
