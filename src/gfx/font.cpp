// Fonts: the system's glyph source finds a face for each face name the program
// uses and renders glyphs into 8-bit coverage that is cached for good.
//
// [SECTION] face names: the program's Windows faces and what stands in for them
// [SECTION] library: the system's faces, sized fonts and glyph sets
// [SECTION] metrics: cell height, ascent and pixel size from a height
// [SECTION] text runs: a text's glyphs kept as one coverage mask
// [SECTION] public api: MeasureFont, MeasureText, ResolveFontFile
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
#include "platform/glyph_source.h"
#include "platform/log.h"

namespace kv {

// ---------------------------------------------------------------------------
// [SECTION] face names
namespace {

FaceKind KindOf(const std::string& utf8) {
  static const std::pair<const char*, FaceKind> kFaces[] = {
      {"", FaceKind::CjkSans},
      {"微软雅黑", FaceKind::CjkSans},
      {"Microsoft YaHei", FaceKind::CjkSans},
      // The text editor's faces: every byte on a cell of half a Chinese character.
      {"黑体", FaceKind::CjkCell},
      {"SimHei", FaceKind::CjkCell},
      {"宋体", FaceKind::CjkCell},
      {"新宋体", FaceKind::CjkCell},
      {"SimSun", FaceKind::CjkCell},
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
      {"", 1.32},      {"微软雅黑", 1.32}, {"Microsoft YaHei", 1.32}, {"黑体", 1.0},
      {"SimHei", 1.0}, {"宋体", 1.0},      {"新宋体", 1.0},           {"SimSun", 1.0},
  };
  for (const auto& [name, cell] : kCells)
    if (utf8 == name) return cell;
  return 0;
}

// The installed face for a program face name, else the CJK fallback.
SystemFaceRef ResolveFace(const std::string& utf8, const SystemFaceRef& cjkSans) {
  SystemFaceRef ref = FindSystemFace(KindOf(utf8), utf8);
  return ref.Ok() ? ref : cjkSans;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] library

// A face at one pixel size, with its rendered glyphs by glyph id.
struct GlyphSet {
  SystemFace* face = nullptr;
  ColorGlyphFace* color = nullptr;  // a colour face instead: xPixels is the advance
  int xPixels = 0, yPixels = 0;
  std::unordered_map<uint32_t, std::unique_ptr<Glyph>> glyphs;

  const Glyph* Render(uint32_t gid);
};

namespace {

const Glyph kEmptyGlyph{};

}  // namespace

const Glyph* GlyphSet::Render(uint32_t gid) {
  auto it = glyphs.find(gid);
  if (it != glyphs.end()) return it->second.get();
  auto g = std::make_unique<Glyph>();
  if (face) face->Render(gid, xPixels, yPixels, g.get());
  if (color) color->Render(gid, xPixels, g.get());
  const Glyph* out = g.get();
  glyphs.emplace(gid, std::move(g));
  return out;
}

class FontLibrary {
 public:
  static FontLibrary& Get() {
    // Process-wide: the system's faces and their glyph caches are shared by every
    // run and every thread, and live until exit.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): process-wide
    static FontLibrary* lib = new FontLibrary();
    return *lib;
  }

  FontInstance* Find(const FontSpec& wanted);
  SystemFaceRef Resolve(const std::string& gbkFace);
  // The colour emoji glyphs at an advance (opened on first use); null without a face.
  GlyphSet* Emoji(int advance);

 private:
  FontLibrary();
  SystemFace* OpenFace(const SystemFaceRef& ref);
  GlyphSet* Sized(SystemFace* face, int xPixels, int yPixels);

  SystemFaceRef cjkSans_;
  std::map<std::string, SystemFaceRef> resolved_;                             // by GBK face name
  std::map<std::pair<std::string, int>, std::unique_ptr<SystemFace>> faces_;  // by id, index
  std::map<std::tuple<SystemFace*, int, int>, std::unique_ptr<GlyphSet>> sets_;
  std::map<std::tuple<std::string, int, int>, std::unique_ptr<FontInstance>> instances_;
  std::unique_ptr<ColorGlyphFace> emojiFace_;
  bool emojiTried_ = false;
  std::map<int, std::unique_ptr<GlyphSet>> emojiSets_;  // by advance
};

GlyphSet* FontLibrary::Emoji(int advance) {
  if (!emojiTried_) {
    emojiTried_ = true;
    emojiFace_ = OpenColorEmojiFace();
    if (!emojiFace_) KV_LOG_WARN("no colour emoji font found; emoji show as the fallback face draws them");
  }
  if (!emojiFace_ || advance <= 0) return nullptr;
  auto& set = emojiSets_[advance];
  if (!set) {
    set = std::make_unique<GlyphSet>();
    set->color = emojiFace_.get();
    set->xPixels = advance;
  }
  return set.get();
}

FontLibrary::FontLibrary() {
  cjkSans_ = FindCjkSansFace();
  if (!cjkSans_.Ok()) KV_LOG_ERROR("no CJK font found; Chinese text will not be drawn");
}

SystemFaceRef FontLibrary::Resolve(const std::string& gbkFace) {
  auto it = resolved_.find(gbkFace);
  if (it != resolved_.end()) return it->second;
  SystemFaceRef ref = ResolveFace(GbkToUtf8(gbkFace), cjkSans_);
  resolved_.emplace(gbkFace, ref);
  return ref;
}

SystemFace* FontLibrary::OpenFace(const SystemFaceRef& ref) {
  if (!ref.Ok()) return nullptr;
  auto key = std::make_pair(ref.id, ref.index);
  auto it = faces_.find(key);
  if (it != faces_.end()) return it->second.get();
  // A face that cannot be opened is remembered as null and not tried again.
  SystemFace* face = faces_.emplace(key, OpenSystemFace(ref)).first->second.get();
  return face;
}

GlyphSet* FontLibrary::Sized(SystemFace* face, int xPixels, int yPixels) {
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
  SystemFace* face = OpenFace(Resolve(wanted.face));
  SystemFace* fallback = OpenFace(cjkSans_);
  if (!face) face = fallback;
  double asc = 0.88, desc = 0.12;  // of the em, when there is no face at all
  const double cell = CellPerEm(GbkToUtf8(wanted.face));
  const FaceLineMetrics lm = face ? face->LineMetrics() : FaceLineMetrics();
  if (lm.valid) {
    if (cell > 0 && lm.typoAscent > 0) {
      // Around the design box of the face, so ideographs keep their place.
      asc = lm.typoAscent;
      desc = lm.typoDescent;
    } else {
      asc = lm.ascent;
      desc = lm.descent;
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
    // Beyond the basic plane (emoji first of all) the colour face comes first; in it
    // a character the text faces lack is looked for last. It draws two cells wide.
    GlyphSet* emoji = nullptr;
    uint32_t emojiGid = 0;
    auto tryEmoji = [&] {
      emoji = FontLibrary::Get().Emoji(wide_.advance);
      emojiGid = emoji ? emoji->color->GlyphIndex(cp) : 0;
      return emojiGid != 0;
    };
    if (cp >= 0x10000 && tryEmoji()) {
      g = emoji->Render(emojiGid);
    } else {
      uint32_t gid = primary_->face->GlyphIndex(cp);
      GlyphSet* set = primary_;
      if (gid == 0 && fallback_) {
        uint32_t alt = fallback_->face->GlyphIndex(cp);
        if (alt != 0) {
          gid = alt;
          set = fallback_;
        }
      }
      g = gid == 0 && cp < 0x10000 && tryEmoji() ? emoji->Render(emojiGid) : set->Render(gid);
    }
  }
  if (cp < 128)
    ascii_[cp] = g;
  else
    others_.emplace(cp, g);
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
    // Process-wide: a fixed conversion table, built row by row on demand; rows are
    // handed out for good.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): process-wide
    static GbkTable* table = new GbkTable();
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
    } else if (IsGbkLead(c) && i + 3 < n && s[i + 1] >= '0' && s[i + 1] <= '9' && IsGbkLead(s[i + 2]) &&
               s[i + 3] >= '0' && s[i + 3] <= '9') {
      // A four-byte character: beyond the basic plane (lead 0x90..0xE3) it counts up
      // from U+10000; within it (the few GBK lacks) it is not decoded here.
      const uint32_t linear = ((uint32_t{c} * 10 + (s[i + 1] - '0')) * 126 + (s[i + 2] - 0x81)) * 10 + (s[i + 3] - '0');
      const uint32_t first = (uint32_t{0x90} * 10 * 126) * 10;
      const uint32_t cp = linear >= first ? 0x10000 + (linear - first) : 0xFFFD;
      out.push_back(cp <= 0x10FFFF ? static_cast<char32_t>(cp) : U'\uFFFD');
      i += 4;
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

constexpr size_t kMaxRunBytes = 256;        // longer texts (the reply boxes' lines are cut
                                            // into cells anyway) are drawn glyph by glyph
constexpr int64_t kMaxRunPixels = 1 << 16;  // ink box of one run
constexpr size_t kMaxRuns = 4096;

class RunCache {
 public:
  TextRun* Find(FontInstance* font, std::string_view gbk) {
    if (!enabled_ || gbk.size() < 2 || gbk.size() > kMaxRunBytes) return nullptr;
    // The key starts with the instance pointer's own bytes.
    std::string key(reinterpret_cast<const char*>(&font), sizeof font);  // NOLINT(bugprone-sizeof-expression)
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
      if (!g->color.empty()) return nullptr;  // colour glyphs are drawn one by one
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
  // Process-wide like the glyphs it lays out, and lives until exit with them.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): process-wide
  static RunCache* cache = new RunCache();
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
  // Guards the process-wide font library and text runs.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): process-wide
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
  return FontLibrary::Get().Resolve(std::string(gbkFace)).id;
}

}  // namespace kv
