// The glyph source on GDI: the faces the program names are the system's own
// fonts here ("微软雅黑", "宋体", Consolas, Tahoma ...), with the nearest installed
// face of the same kind and any CJK face as the fallback. GetGlyphOutlineW with
// GGO_GRAY8_BITMAP gives each glyph's coverage in 65 levels.
//
// GDI rather than DirectWrite: the painter wants plain 8-bit coverage per glyph,
// which GDI hands out from one C call on a memory DC with no COM objects, render
// targets or glyph-run analysis, the same on every Windows since XP and under wine
// (whose DirectWrite renders less completely). DirectWrite's gains (subpixel
// positions, ClearType, colour fonts) are nothing the painter's greyscale blend
// would use.
#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>

#include "platform/glyph_source.h"
#include "platform/log.h"
#include "platform/win32/wide_path.h"

namespace kv {
namespace {

// [SECTION] finding faces

int CALLBACK NoteFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool Installed(const std::wstring& family) {
  if (family.empty() || family.size() >= LF_FACESIZE) return false;
  HDC dc = GetDC(nullptr);
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  family.copy(lf.lfFaceName, LF_FACESIZE - 1);
  bool found = false;
  EnumFontFamiliesExW(dc, &lf, NoteFamily, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

// The first installed family of the list; index carries the weight.
SystemFaceRef FirstOf(std::initializer_list<const wchar_t*> families, int weight = FW_NORMAL) {
  for (const wchar_t* f : families)
    if (Installed(f)) return SystemFaceRef{Utf8FromWide(f), weight};
  return {};
}

}  // namespace

SystemFaceRef FindCjkSansFace() {
  return FirstOf({L"Microsoft YaHei", L"微软雅黑", L"SimHei", L"黑体", L"DengXian", L"Noto Sans CJK SC",
                  L"Source Han Sans SC", L"WenQuanYi Micro Hei", L"WenQuanYi Zen Hei", L"Droid Sans Fallback",
                  L"SimSun", L"宋体", L"Microsoft JhengHei", L"MS Gothic"});
}

SystemFaceRef FindSystemFace(FaceKind kind, const std::string& utf8Name) {
  const std::wstring own = WideFromUtf8(utf8Name);
  // The face the program names, when this system has it.
  if (!own.empty() && kind != FaceKind::BoldSans && Installed(own)) return SystemFaceRef{utf8Name, FW_NORMAL};
  switch (kind) {
    case FaceKind::CjkSans: return FindCjkSansFace();
    case FaceKind::CjkSerif:
      return FirstOf({L"SimSun", L"宋体", L"NSimSun", L"Noto Serif CJK SC", L"Source Han Serif SC", L"AR PL UMing CN"});
    case FaceKind::CjkCell:
      // A half-width character exactly half a Chinese one: the text views place every
      // byte on a cell.
      return FirstOf({L"SimSun", L"宋体", L"NSimSun", L"Noto Sans Mono CJK SC", L"MS Gothic"});
    case FaceKind::Mono: return FirstOf({L"Consolas", L"Courier New", L"DejaVu Sans Mono", L"Liberation Mono"});
    case FaceKind::Sans: return FirstOf({L"Tahoma", L"Arial", L"DejaVu Sans", L"Liberation Sans"});
    case FaceKind::BoldSans:
      if (Installed(own)) return SystemFaceRef{utf8Name, FW_NORMAL};  // a demi face is bold already
      return FirstOf({L"Tahoma", L"Arial", L"DejaVu Sans", L"Liberation Sans"}, FW_BOLD);
    case FaceKind::Other: break;
  }
  return {};
}

// [SECTION] faces
namespace {

class GdiFace final : public SystemFace {
 public:
  GdiFace(std::wstring family, int weight) : family_(std::move(family)), weight_(weight) {
    dc_ = CreateCompatibleDC(nullptr);
  }
  ~GdiFace() override {
    for (auto& [size, font] : fonts_) DeleteObject(font);
    if (dc_) DeleteDC(dc_);
  }
  bool Ok() const { return dc_ != nullptr && Select(0, kMetricsEm); }

  FaceLineMetrics LineMetrics() override {
    FaceLineMetrics m;
    if (!Select(0, kMetricsEm)) return m;
    UINT size = GetOutlineTextMetricsW(dc_, 0, nullptr);
    if (size < sizeof(OUTLINETEXTMETRICW)) return m;
    std::vector<uint8_t> buf(size);
    auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buf.data());
    if (!GetOutlineTextMetricsW(dc_, size, otm)) return m;
    const double em = otm->otmEMSquare > 0 ? kMetricsEm : 0;
    if (em <= 0) return m;
    m.valid = true;
    // The horizontal header's line metrics, as FreeType reports them.
    m.ascent = std::max(1.0, static_cast<double>(otm->otmMacAscent)) / em;
    m.descent = std::max(0.0, -static_cast<double>(otm->otmMacDescent)) / em;
    if (otm->otmAscent > 0 && otm->otmDescent <= 0) {
      m.typoAscent = otm->otmAscent / em;
      m.typoDescent = -otm->otmDescent / em;
    }
    return m;
  }

  uint32_t GlyphIndex(char32_t cp) override {
    if (cp > 0xFFFF || !Select(0, kMetricsEm)) return 0;
    const wchar_t w = static_cast<wchar_t>(cp);
    WORD index = 0xFFFF;
    if (GetGlyphIndicesW(dc_, &w, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR || index == 0xFFFF) return 0;
    return index;
  }

  void Render(uint32_t glyph, int xPixels, int yPixels, GlyphImage* g) override {
    if (!Select(xPixels, yPixels)) return;
    static const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS gm{};
    const UINT format = GGO_GRAY8_BITMAP | GGO_GLYPH_INDEX;
    const DWORD size = GetGlyphOutlineW(dc_, glyph, format, &gm, 0, nullptr, &kIdentity);
    if (size == GDI_ERROR) return;
    g->advance = gm.gmCellIncX;
    if (size == 0 || gm.gmBlackBoxX == 0 || gm.gmBlackBoxY == 0) return;  // a space
    std::vector<uint8_t> bits(size);
    if (GetGlyphOutlineW(dc_, glyph, format, &gm, size, bits.data(), &kIdentity) == GDI_ERROR) return;
    const int w = static_cast<int>(gm.gmBlackBoxX), h = static_cast<int>(gm.gmBlackBoxY);
    const size_t pitch = (static_cast<size_t>(w) + 3) & ~size_t{3};  // rows are DWORD-aligned
    if (pitch * h > bits.size()) return;
    g->left = gm.gmptGlyphOrigin.x;
    g->top = gm.gmptGlyphOrigin.y;
    g->width = w;
    g->height = h;
    g->stride = (w + 3) & ~3;
    g->coverage.assign(static_cast<size_t>(g->stride) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned v = std::min<unsigned>(bits[y * pitch + x], 64);  // 0..64
        g->coverage[static_cast<size_t>(y) * g->stride + x] = static_cast<uint8_t>((v * 255 + 32) / 64);
      }
  }

 private:
  static constexpr int kMetricsEm = 1000;

  // Selects the face at an em of yPixels (and xPixels wide, 0: as designed).
  bool Select(int xPixels, int yPixels) const {
    if (!dc_ || yPixels <= 0) return false;
    const auto key = std::make_pair(xPixels, yPixels);
    auto it = fonts_.find(key);
    HFONT font;
    if (it != fonts_.end()) {
      font = it->second;
    } else {
      LOGFONTW lf{};
      lf.lfHeight = -yPixels;  // negative: the em, not the cell
      if (xPixels > 0) {
        // GDI stretches by the average character width; an em xPixels wide is the
        // face's own average width at this height scaled by xPixels / yPixels.
        if (!Select(0, yPixels)) return false;
        TEXTMETRICW tm{};
        if (!GetTextMetricsW(dc_, &tm) || tm.tmAveCharWidth <= 0) return false;
        lf.lfWidth = std::max<LONG>(1, (tm.tmAveCharWidth * xPixels + yPixels / 2) / yPixels);
      }
      lf.lfWeight = weight_;
      lf.lfCharSet = DEFAULT_CHARSET;
      lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
      lf.lfQuality = ANTIALIASED_QUALITY;
      family_.copy(lf.lfFaceName, LF_FACESIZE - 1);
      font = CreateFontIndirectW(&lf);
      if (!font) return false;
      fonts_.emplace(key, font);
    }
    if (font != selected_) {
      SelectObject(dc_, font);
      selected_ = font;
    }
    return true;
  }

  std::wstring family_;
  int weight_;
  HDC dc_ = nullptr;
  mutable std::map<std::pair<int, int>, HFONT> fonts_;
  mutable HFONT selected_ = nullptr;
};

}  // namespace

std::unique_ptr<SystemFace> OpenSystemFace(const SystemFaceRef& ref) {
  if (!ref.Ok()) return nullptr;
  const std::wstring family = WideFromUtf8(ref.id);
  if (family.empty() || family.size() >= LF_FACESIZE) return nullptr;
  auto face = std::make_unique<GdiFace>(family, ref.index > 0 ? ref.index : FW_NORMAL);
  if (!face->Ok()) {
    KV_LOG_WARN("cannot open font %s", ref.id.c_str());
    return nullptr;
  }
  return face;
}

}  // namespace kv
