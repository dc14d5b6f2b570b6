// The painter: clipping, fills, lines, blits and text over one ARGB32 image.
//
// [SECTION] clipping: viewport, origin and the source rectangle of blits
// [SECTION] mixing: the per-pixel blend formulas and their row kernels
// [SECTION] fills: Clear, Bar, Rectangle, Line, pixels
// [SECTION] blits: copy, colour key, constant alpha, per-pixel alpha, stretched
// [SECTION] text: glyph coverage onto the target
// [SECTION] blur: BlurImage
#include "gfx/painter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KV_GFX_AVX2 1
#include <immintrin.h>
#else
#define KV_GFX_AVX2 0
#endif

#include "gfx/font_cache.h"
#include "gfx/solid_fill.h"

namespace kv {

// ---------------------------------------------------------------------------
// [SECTION] clipping
namespace {

// Far enough out that no image reaches it, near enough that sums stay in int64.
constexpr int kNoClip = INT_MAX / 4;

struct Rect {
  int64_t l, t, r, b;
  bool Empty() const { return l >= r || t >= b; }
};

Rect Intersect(const Rect& a, const Rect& b) {
  return {std::max(a.l, b.l), std::max(a.t, b.t), std::min(a.r, b.r), std::min(a.b, b.b)};
}

// A blit after clipping: w x h pixels from (sx, sy) of the source to (dx, dy) of the
// target, all inside both images.
struct Span {
  int dx, dy, sx, sy, w, h;
};

}  // namespace

Painter::Painter(Image* target) : target_(target), limL_(-kNoClip), limT_(-kNoClip), limR_(kNoClip), limB_(kNoClip) {
  ResetViewport();
}

void Painter::SetFont(int height, int width, std::string_view gbkFace) {
  FontSpec wanted{height, width, std::string(gbkFace)};
  if (wanted == font_) return;
  font_ = std::move(wanted);
  fontInstance_ = nullptr;
}

void Painter::SetViewport(int left, int top, int right, int bottom) {
  clipL_ = std::max(left, limL_);
  clipT_ = std::max(top, limT_);
  clipR_ = std::min(right, limR_);
  clipB_ = std::min(bottom, limB_);
  originX_ = left;
  originY_ = top;
}

void Painter::ResetViewport() {
  clipL_ = limL_;
  clipT_ = limT_;
  clipR_ = limR_;
  clipB_ = limB_;
  originX_ = originY_ = 0;
}

void Painter::SetLimit(int left, int top, int right, int bottom) {
  limL_ = left;
  limT_ = top;
  limR_ = right;
  limB_ = bottom;
  ResetViewport();
}

namespace {

// The drawable area of the target: the viewport within the image, in target
// coordinates. Empty when there is no target.
Rect ClipOf(const Image* target, int l, int t, int r, int b) {
  if (!target || target->Empty()) return {0, 0, 0, 0};
  return Intersect({l, t, r, b}, {0, 0, target->Width(), target->Height()});
}

// Clips a blit of the source rectangle (sx, sy, sw, sh) to the point (x, y) given
// in target coordinates. sw/sh <= 0 reach the source's edge.
bool ClipBlit(const Rect& clip, int64_t x, int64_t y, const Image& src, int64_t sx, int64_t sy, int64_t sw, int64_t sh,
              Span* out) {
  if (src.Empty() || clip.Empty()) return false;
  if (sw <= 0) sw = src.Width() - sx;
  if (sh <= 0) sh = src.Height() - sy;
  // Source rectangle within the source image; the destination follows any cut.
  Rect s = Intersect({sx, sy, sx + sw, sy + sh}, {0, 0, src.Width(), src.Height()});
  if (s.Empty()) return false;
  x += s.l - sx;
  y += s.t - sy;
  Rect d = Intersect({x, y, x + (s.r - s.l), y + (s.b - s.t)}, clip);
  if (d.Empty()) return false;
  out->dx = static_cast<int>(d.l);
  out->dy = static_cast<int>(d.t);
  out->sx = static_cast<int>(s.l + (d.l - x));
  out->sy = static_cast<int>(s.t + (d.t - y));
  out->w = static_cast<int>(d.r - d.l);
  out->h = static_cast<int>(d.b - d.t);
  return true;
}

// ---------------------------------------------------------------------------
// [SECTION] mixing
//
// The blends are written by hand because they win against pixman's composite for
// the same modes on the same pieces (build/bench/gfx/gfx_bench, 1800 x 950 canvas,
// CPU time, medians of one run in which a memcpy of the canvas took 178 us):
//   20 constant-alpha blits of 300 x 200   hand 274 us   pixman OVER with a solid mask 1564 us
//   20 per-pixel-alpha blits of 300 x 200  hand 253 us   pixman OVER (premultiplied)    869 us
//   2,000 glyphs of 16 px in 100 lines     hand 289 us   pixman OVER, solid + A8 mask   896 us
//   whole-canvas copy                      memcpy 188 us pixman SRC                     201 us
// pixman also rounds where these formulas divide down, so its pixels would differ by
// one here and there, and it has no colour key. Fills are pixman's (FastFill).

inline int Div255(int v) { return (v + 1 + (v >> 8)) >> 8; }  // floor(v / 255) for 0..65279

// (s * a + d * (255 - a)) / 255 per colour channel, alpha 0xFF.
inline uint32_t MixOpaque(uint32_t d, uint32_t s, int a) {
  const int na = 255 - a;
  uint32_t rb = (s & 0x00FF00FF) * a + (d & 0x00FF00FF) * na;
  rb = ((rb + 0x00010001 + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
  uint32_t g = ((s >> 8) & 0xFF) * a + ((d >> 8) & 0xFF) * na;
  g = (g + 1 + (g >> 8)) >> 8;
  return 0xFF000000u | rb | (g << 8);
}

// Source colour s with coverage a (0..255) over the straight-alpha pixel d.
inline uint32_t Over(uint32_t d, uint32_t s, int a) {
  const int da = static_cast<int>(d >> 24);
  if (da == 255) return MixOpaque(d, s, a);
  const int wd = Div255(da * (255 - a));  // what is left of the destination
  const int oa = a + wd;
  if (oa == 0) return 0;
  uint32_t out = static_cast<uint32_t>(oa) << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int c = (static_cast<int>((s >> shift) & 0xFF) * a + static_cast<int>((d >> shift) & 0xFF) * wd) / oa;
    out |= static_cast<uint32_t>(std::min(c, 255)) << shift;
  }
  return out;
}

// The row kernel of BlitBlend and BlitColorKey: every source pixel, or with a key
// every pixel whose RGB differs from it, is mixed over the destination.
void MixRowSse2(uint32_t* d, const uint32_t* s, int n, int a, bool useKey, uint32_t key) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i va = _mm_set1_epi16(static_cast<short>(a));
  const __m128i vna = _mm_set1_epi16(static_cast<short>(255 - a));
  const __m128i div = _mm_set1_epi16(static_cast<short>(0x8081));  // x * 0x8081 >> 23 = x / 255
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
  const __m128i vkey = _mm_set1_epi32(static_cast<int>(key & 0x00FFFFFF));
  // Full alpha (the usual colour-key blit): the mix is the source itself.
  for (; a == 255 && i + 4 <= n; i += 4) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i r = _mm_or_si128(sv, alpha);
    if (useKey) {
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      const __m128i keep = _mm_cmpeq_epi32(_mm_and_si128(sv, rgb), vkey);
      r = _mm_or_si128(_mm_and_si128(keep, dv), _mm_andnot_si128(keep, r));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
  }
  for (; i + 4 <= n; i += 4) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), va),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), vna));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), va),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), vna));
    lo = _mm_srli_epi16(_mm_mulhi_epu16(lo, div), 7);
    hi = _mm_srli_epi16(_mm_mulhi_epu16(hi, div), 7);
    __m128i r = _mm_or_si128(_mm_packus_epi16(lo, hi), alpha);
    if (useKey) {
      const __m128i keep = _mm_cmpeq_epi32(_mm_and_si128(sv, rgb), vkey);
      r = _mm_or_si128(_mm_and_si128(keep, dv), _mm_andnot_si128(keep, r));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
  }
#endif
  for (; i < n; ++i) {
    if (useKey && ((s[i] ^ key) & 0x00FFFFFF) == 0) continue;
    d[i] = MixOpaque(d[i], s[i], a);
  }
}

// The row kernel of text: the colour mixed over the destination by 8-bit coverage,
// (colour * c + dst * (255 - c)) / 255 per channel. Opaque destinations (the
// canvas) take the vector path four pixels at a time; others the straight-alpha Over.
void CoverRowSse2(uint32_t* d, const uint8_t* cov, int n, uint32_t color) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i div = _mm_set1_epi16(static_cast<short>(0x8081));  // x * 0x8081 >> 23 = x / 255
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i col = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(color)), zero);
  for (; i + 4 <= n; i += 4) {
    uint32_t c4;
    std::memcpy(&c4, cov + i, 4);
    if (c4 == 0) continue;
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(dv, alpha), alpha)) != 0xFFFF) {
      for (int k = 0; k < 4; ++k)
        if (cov[i + k]) d[i + k] = Over(d[i + k], color, cov[i + k]);
      continue;
    }
    __m128i cv = _mm_cvtsi32_si128(static_cast<int>(c4));
    cv = _mm_unpacklo_epi8(cv, cv);
    cv = _mm_unpacklo_epi8(cv, cv);  // each coverage byte repeated for the four channels
    const __m128i aLo = _mm_unpacklo_epi8(cv, zero), aHi = _mm_unpackhi_epi8(cv, zero);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(col, aLo),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), _mm_sub_epi16(c255, aLo)));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(col, aHi),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), _mm_sub_epi16(c255, aHi)));
    lo = _mm_srli_epi16(_mm_mulhi_epu16(lo, div), 7);
    hi = _mm_srli_epi16(_mm_mulhi_epu16(hi, div), 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_packus_epi16(lo, hi), alpha));
  }
#endif
  for (; i < n; ++i)
    if (cov[i]) d[i] = Over(d[i], color, cov[i]);
}

// The row kernel of BlitAlpha: each pixel over the destination by
// a = source alpha * alpha / 255. Groups of opaque destination pixels take the
// vector path (the mix with a, alpha 0xFF, which is what "over" gives there).
inline void AlphaPixel(uint32_t* d, uint32_t p, int alpha) {
  const int a = Div255(static_cast<int>(p >> 24) * alpha);
  if (a == 0) return;
  *d = a == 255 ? p : Over(*d, p, a);
}

void AlphaRowSse2(uint32_t* d, const uint32_t* s, int n, int alpha) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i va = _mm_set1_epi16(static_cast<short>(alpha));
  const __m128i div = _mm_set1_epi16(static_cast<short>(0x8081));
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= n; i += 4) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const int sourceOpaque = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(sv, opaque), opaque));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(sv, opaque), zero)) == 0xFFFF) continue;  // no alpha
    if (alpha == 255 && sourceOpaque == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sv);
      continue;
    }
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(dv, opaque), opaque)) != 0xFFFF) {
      for (int k = 0; k < 4; ++k) AlphaPixel(d + i + k, s[i + k], alpha);
      continue;
    }
    const __m128i sLo = _mm_unpacklo_epi8(sv, zero), sHi = _mm_unpackhi_epi8(sv, zero);
    // Each pixel's alpha in all four of its lanes, then times the constant.
    __m128i aLo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sLo, 0xFF), 0xFF);
    __m128i aHi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sHi, 0xFF), 0xFF);
    aLo = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(aLo, va), div), 7);
    aHi = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(aHi, va), div), 7);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(sLo, aLo),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), _mm_sub_epi16(c255, aLo)));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(sHi, aHi),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), _mm_sub_epi16(c255, aHi)));
    lo = _mm_srli_epi16(_mm_mulhi_epu16(lo, div), 7);
    hi = _mm_srli_epi16(_mm_mulhi_epu16(hi, div), 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
  }
#endif
  for (; i < n; ++i) AlphaPixel(d + i, s[i], alpha);
}

#if KV_GFX_AVX2
// The same kernels eight pixels at a time, for processors with AVX2 (chosen at run
// time; the build itself targets plain x86-64). unpack and pack work within each
// 128-bit half, so pixel order is kept.
__attribute__((target("avx2"))) void MixRowAvx2(uint32_t* d, const uint32_t* s, int n, int a, bool useKey,
                                                uint32_t key) {
  int i = 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i va = _mm256_set1_epi16(static_cast<short>(a));
  const __m256i vna = _mm256_set1_epi16(static_cast<short>(255 - a));
  const __m256i div = _mm256_set1_epi16(static_cast<short>(0x8081));
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i rgb = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i vkey = _mm256_set1_epi32(static_cast<int>(key & 0x00FFFFFF));
  for (; a == 255 && i + 8 <= n; i += 8) {
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    __m256i r = _mm256_or_si256(sv, alpha);
    if (useKey) {
      const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
      r = _mm256_blendv_epi8(r, dv, _mm256_cmpeq_epi32(_mm256_and_si256(sv, rgb), vkey));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), r);
  }
  for (; i + 8 <= n; i += 8) {
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(sv, zero), va),
                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(dv, zero), vna));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(sv, zero), va),
                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(dv, zero), vna));
    lo = _mm256_srli_epi16(_mm256_mulhi_epu16(lo, div), 7);
    hi = _mm256_srli_epi16(_mm256_mulhi_epu16(hi, div), 7);
    __m256i r = _mm256_or_si256(_mm256_packus_epi16(lo, hi), alpha);
    if (useKey) {
      const __m256i keep = _mm256_cmpeq_epi32(_mm256_and_si256(sv, rgb), vkey);
      r = _mm256_blendv_epi8(r, dv, keep);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), r);
  }
  MixRowSse2(d + i, s + i, n - i, a, useKey, key);
}

__attribute__((target("avx2"))) inline void CoverRowAvx2(uint32_t* d, const uint8_t* cov, int n, uint32_t color) {
  int i = 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c255 = _mm256_set1_epi16(255);
  const __m256i div = _mm256_set1_epi16(static_cast<short>(0x8081));
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i col = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(color)), zero);
  for (; i + 8 <= n; i += 8) {
    uint64_t c8;
    std::memcpy(&c8, cov + i, 8);
    if (c8 == 0) continue;
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(dv, alpha), alpha)) != -1) {
      CoverRowSse2(d + i, cov + i, 8, color);
      continue;
    }
    __m128i cv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cov + i));
    cv = _mm_unpacklo_epi8(cv, cv);
    const __m256i c = _mm256_set_m128i(_mm_unpackhi_epi8(cv, cv), _mm_unpacklo_epi8(cv, cv));
    const __m256i aLo = _mm256_unpacklo_epi8(c, zero), aHi = _mm256_unpackhi_epi8(c, zero);
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(col, aLo),
                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(dv, zero), _mm256_sub_epi16(c255, aLo)));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(col, aHi),
                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(dv, zero), _mm256_sub_epi16(c255, aHi)));
    lo = _mm256_srli_epi16(_mm256_mulhi_epu16(lo, div), 7);
    hi = _mm256_srli_epi16(_mm256_mulhi_epu16(hi, div), 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_or_si256(_mm256_packus_epi16(lo, hi), alpha));
  }
  CoverRowSse2(d + i, cov + i, n - i, color);
}

__attribute__((target("avx2"))) void AlphaRowAvx2(uint32_t* d, const uint32_t* s, int n, int alpha) {
  int i = 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c255 = _mm256_set1_epi16(255);
  const __m256i va = _mm256_set1_epi16(static_cast<short>(alpha));
  const __m256i div = _mm256_set1_epi16(static_cast<short>(0x8081));
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 8 <= n; i += 8) {
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    // The bodies and the empty surroundings of pictures: source pixels without alpha
    // leave the destination, opaque ones at full strength are copied (what the mix
    // gives there, on any destination).
    if (_mm256_testz_si256(sv, opaque)) continue;
    if (alpha == 255 && _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(sv, opaque), opaque)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), sv);
      continue;
    }
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(dv, opaque), opaque)) != -1) {
      AlphaRowSse2(d + i, s + i, 8, alpha);
      continue;
    }
    const __m256i sLo = _mm256_unpacklo_epi8(sv, zero), sHi = _mm256_unpackhi_epi8(sv, zero);
    __m256i aLo = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sLo, 0xFF), 0xFF);
    __m256i aHi = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sHi, 0xFF), 0xFF);
    aLo = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(aLo, va), div), 7);
    aHi = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(aHi, va), div), 7);
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(sLo, aLo),
                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(dv, zero), _mm256_sub_epi16(c255, aLo)));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(sHi, aHi),
                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(dv, zero), _mm256_sub_epi16(c255, aHi)));
    lo = _mm256_srli_epi16(_mm256_mulhi_epu16(lo, div), 7);
    hi = _mm256_srli_epi16(_mm256_mulhi_epu16(hi, div), 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque));
  }
  AlphaRowSse2(d + i, s + i, n - i, alpha);
}

// Read once at start-up; until then (another file's static initialiser drawing) it
// is false and the SSE2 kernels run, which give the same pixels.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

void MixRow(uint32_t* d, const uint32_t* s, int n, int a, bool useKey, uint32_t key) {
#if KV_GFX_AVX2
  if (kHasAvx2) return MixRowAvx2(d, s, n, a, useKey, key);
#endif
  MixRowSse2(d, s, n, a, useKey, key);
}

// A whole glyph: h rows of w coverage bytes, `stride` apart, onto rows `pitch`
// pixels apart. One dispatch per glyph, the rows loop inside the kernel's own code.
#if KV_GFX_AVX2
__attribute__((target("avx2"))) void CoverRowsAvx2(uint32_t* d, int pitch, const uint8_t* cov, int stride, int w, int h,
                                                   uint32_t color) {
  for (int y = 0; y < h; ++y) CoverRowAvx2(d + static_cast<ptrdiff_t>(y) * pitch, cov + y * stride, w, color);
}
#endif

void CoverRows(uint32_t* d, int pitch, const uint8_t* cov, int stride, int w, int h, uint32_t color) {
#if KV_GFX_AVX2
  if (kHasAvx2) return CoverRowsAvx2(d, pitch, cov, stride, w, h, color);
#endif
  for (int y = 0; y < h; ++y) CoverRowSse2(d + static_cast<ptrdiff_t>(y) * pitch, cov + y * stride, w, color);
}

void AlphaRow(uint32_t* d, const uint32_t* s, int n, int alpha) {
#if KV_GFX_AVX2
  if (kHasAvx2) return AlphaRowAvx2(d, s, n, alpha);
#endif
  AlphaRowSse2(d, s, n, alpha);
}

void FillRect(Image* img, const Rect& r, uint32_t argb) {
  if (r.Empty()) return;
  const int x = static_cast<int>(r.l), y = static_cast<int>(r.t);
  const int w = static_cast<int>(r.r - r.l), h = static_cast<int>(r.b - r.t);
  if (FastFill(img->Pixels(), img->Pitch(), x, y, w, h, argb)) return;
  for (int row = 0; row < h; ++row) std::fill_n(img->Row(y + row) + x, w, argb);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] fills

void Painter::Clear() {
  if (!target_ || target_->Empty()) return;
  FillRect(target_, ClipOf(target_, limL_, limT_, limR_, limB_), background_);
}

void Painter::Bar(int left, int top, int right, int bottom) {
  const Rect clip = ClipOf(target_, clipL_, clipT_, clipR_, clipB_);
  FillRect(target_,
           Intersect({int64_t{left} + originX_, int64_t{top} + originY_, int64_t{right} + originX_,
                      int64_t{bottom} + originY_},
                     clip),
           fill_);
}

void Painter::Rectangle(int left, int top, int right, int bottom) {
  if (left >= right || top >= bottom) return;
  const Rect clip = ClipOf(target_, clipL_, clipT_, clipR_, clipB_);
  if (clip.Empty()) return;
  const int64_t l = int64_t{left} + originX_, t = int64_t{top} + originY_;
  const int64_t r = int64_t{right} + originX_, b = int64_t{bottom} + originY_;
  FillRect(target_, Intersect({l, t, r, t + 1}, clip), line_);
  FillRect(target_, Intersect({l, b - 1, r, b}, clip), line_);
  FillRect(target_, Intersect({l, t, l + 1, b}, clip), line_);
  FillRect(target_, Intersect({r - 1, t, r, b}, clip), line_);
}

void Painter::Line(int x1, int y1, int x2, int y2) {
  const Rect clip = ClipOf(target_, clipL_, clipT_, clipR_, clipB_);
  if (clip.Empty()) return;
  const int64_t ax = int64_t{x1} + originX_, ay = int64_t{y1} + originY_;
  const int64_t bx = int64_t{x2} + originX_, by = int64_t{y2} + originY_;
  const int64_t dx = bx - ax, dy = by - ay;
  if (dx == 0 && dy == 0) return;
  if (dy == 0) {  // horizontal: [a, b) or (b, a]
    FillRect(target_, Intersect(dx > 0 ? Rect{ax, ay, bx, ay + 1} : Rect{bx + 1, ay, ax + 1, ay + 1}, clip), line_);
    return;
  }
  if (dx == 0) {
    FillRect(target_, Intersect(dy > 0 ? Rect{ax, ay, ax + 1, by} : Rect{ax, by + 1, ax + 1, ay + 1}, clip), line_);
    return;
  }
  // Step k = 0 .. steps-1 along the major axis; the minor coordinate is the exact
  // line rounded half up. Only the steps whose major coordinate lies inside the
  // clip are walked, so a line far outside costs nothing.
  const bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  const int64_t major0 = xMajor ? ax : ay, minor0 = xMajor ? ay : ax;
  const int64_t dMajor = xMajor ? dx : dy, dMinor = xMajor ? dy : dx;
  const int64_t steps = dMajor < 0 ? -dMajor : dMajor;
  const int64_t sMajor = dMajor < 0 ? -1 : 1;
  const int64_t lo = xMajor ? clip.l : clip.t, hi = (xMajor ? clip.r : clip.b) - 1;
  int64_t k0 = sMajor > 0 ? lo - major0 : major0 - hi;
  int64_t k1 = sMajor > 0 ? hi - major0 : major0 - lo;
  k0 = std::max<int64_t>(k0, 0);
  k1 = std::min<int64_t>(k1, steps - 1);
  uint32_t* px = target_->Pixels();
  const int pitch = target_->Pitch();
  for (int64_t k = k0; k <= k1; ++k) {
    // minor offset = round(k * dMinor / steps), exact in 128 bits.
    const __int128 num = static_cast<__int128>(2) * k * dMinor + steps;
    __int128 q = num / (2 * steps);
    if (num % (2 * steps) < 0) --q;  // floor for negative numerators
    const int64_t major = major0 + sMajor * k, minor = minor0 + static_cast<int64_t>(q);
    const int64_t x = xMajor ? major : minor, y = xMajor ? minor : major;
    if (x < clip.l || x >= clip.r || y < clip.t || y >= clip.b) continue;
    px[y * pitch + x] = line_;
  }
}

void Painter::PutPixel(int x, int y, uint32_t argb) {
  const Rect clip = ClipOf(target_, clipL_, clipT_, clipR_, clipB_);
  const int64_t tx = int64_t{x} + originX_, ty = int64_t{y} + originY_;
  if (tx < clip.l || tx >= clip.r || ty < clip.t || ty >= clip.b) return;
  target_->Row(static_cast<int>(ty))[tx] = argb;
}

uint32_t Painter::GetPixel(int x, int y) const {
  const Rect clip = ClipOf(target_, clipL_, clipT_, clipR_, clipB_);
  const int64_t tx = int64_t{x} + originX_, ty = int64_t{y} + originY_;
  if (tx < clip.l || tx >= clip.r || ty < clip.t || ty >= clip.b) return 0;
  return target_->Row(static_cast<int>(ty))[tx];
}

// ---------------------------------------------------------------------------
// [SECTION] blits
//
// A source that is the target itself is first copied out, so overlapping areas
// read the pixels as they were before the blit.

namespace {

const Image& Detach(const Image* target, const Image& src, const Span& sp, Image* holder, Span* adjusted) {
  *adjusted = sp;
  if (&src != target) return src;
  holder->Resize(sp.w, sp.h);
  for (int row = 0; row < sp.h; ++row)
    std::memcpy(holder->Row(row), src.Row(sp.sy + row) + sp.sx, sizeof(uint32_t) * sp.w);
  adjusted->sx = adjusted->sy = 0;
  return *holder;
}

}  // namespace

void Painter::Blit(int x, int y, const Image& src, int sx, int sy, int sw, int sh) {
  Span sp;
  if (!ClipBlit(ClipOf(target_, clipL_, clipT_, clipR_, clipB_), int64_t{x} + originX_, int64_t{y} + originY_, src, sx,
                sy, sw, sh, &sp))
    return;
  Image holder;
  Span s;
  const Image& from = Detach(target_, src, sp, &holder, &s);
  const size_t bytes = sizeof(uint32_t) * s.w;
  for (int row = 0; row < s.h; ++row) std::memcpy(target_->Row(s.dy + row) + s.dx, from.Row(s.sy + row) + s.sx, bytes);
}

void Painter::BlitColorKey(int x, int y, const Image& src, uint32_t key, int alpha, int sx, int sy, int sw, int sh) {
  alpha = std::clamp(alpha, 0, 255);
  Span sp;
  if (alpha == 0 || !ClipBlit(ClipOf(target_, clipL_, clipT_, clipR_, clipB_), int64_t{x} + originX_,
                              int64_t{y} + originY_, src, sx, sy, sw, sh, &sp))
    return;
  Image holder;
  Span s;
  const Image& from = Detach(target_, src, sp, &holder, &s);
  for (int row = 0; row < s.h; ++row)
    MixRow(target_->Row(s.dy + row) + s.dx, from.Row(s.sy + row) + s.sx, s.w, alpha, true, key);
}

void Painter::BlitBlend(int x, int y, const Image& src, int alpha, int sx, int sy, int sw, int sh) {
  alpha = std::clamp(alpha, 0, 255);
  Span sp;
  if (alpha == 0 || !ClipBlit(ClipOf(target_, clipL_, clipT_, clipR_, clipB_), int64_t{x} + originX_,
                              int64_t{y} + originY_, src, sx, sy, sw, sh, &sp))
    return;
  Image holder;
  Span s;
  const Image& from = Detach(target_, src, sp, &holder, &s);
  for (int row = 0; row < s.h; ++row)
    MixRow(target_->Row(s.dy + row) + s.dx, from.Row(s.sy + row) + s.sx, s.w, alpha, false, 0);
}

void Painter::BlitAlpha(int x, int y, const Image& src, int alpha, int sx, int sy, int sw, int sh) {
  alpha = std::clamp(alpha, 0, 255);
  Span sp;
  if (alpha == 0 || !ClipBlit(ClipOf(target_, clipL_, clipT_, clipR_, clipB_), int64_t{x} + originX_,
                              int64_t{y} + originY_, src, sx, sy, sw, sh, &sp))
    return;
  Image holder;
  Span s;
  const Image& from = Detach(target_, src, sp, &holder, &s);
  for (int row = 0; row < s.h; ++row)
    AlphaRow(target_->Row(s.dy + row) + s.dx, from.Row(s.sy + row) + s.sx, s.w, alpha);
}

void Painter::BlitStretched(int x, int y, int w, int h, const Image& src, int sx, int sy, int sw, int sh) {
  const Rect clip = ClipOf(target_, clipL_, clipT_, clipR_, clipB_);
  if (w <= 0 || h <= 0 || src.Empty() || clip.Empty()) return;
  int64_t sl = sx, st = sy;
  int64_t sr = sw <= 0 ? src.Width() : sl + sw, sb = sh <= 0 ? src.Height() : st + sh;
  // The source rectangle must lie inside the source: a rectangle that reaches out
  // is cut to the image (the scale follows the cut rectangle).
  sl = std::clamp<int64_t>(sl, 0, src.Width());
  st = std::clamp<int64_t>(st, 0, src.Height());
  sr = std::clamp<int64_t>(sr, 0, src.Width());
  sb = std::clamp<int64_t>(sb, 0, src.Height());
  if (sl >= sr || st >= sb) return;
  const int64_t dx = int64_t{x} + originX_, dy = int64_t{y} + originY_;
  const Rect d = Intersect({dx, dy, dx + w, dy + h}, clip);
  if (d.Empty()) return;
  // Destination pixel i samples source column sl + floor((2i + 1) * width / (2w)):
  // the source pixel under the destination pixel's centre.
  const int64_t srcW = sr - sl, srcH = sb - st;
  std::vector<int> cols(static_cast<size_t>(d.r - d.l));
  for (int64_t X = d.l; X < d.r; ++X)
    cols[X - d.l] = static_cast<int>(sl + ((2 * (X - dx) + 1) * srcW) / (2 * int64_t{w}));
  Image holder;
  const Image* from = &src;
  if (&src == target_) {
    holder = src;
    from = &holder;
  }
  for (int64_t Y = d.t; Y < d.b; ++Y) {
    const int srow = static_cast<int>(st + ((2 * (Y - dy) + 1) * srcH) / (2 * int64_t{h}));
    const uint32_t* s = from->Row(srow);
    uint32_t* out = target_->Row(static_cast<int>(Y)) + d.l;
    for (size_t i = 0; i < cols.size(); ++i) out[i] = s[cols[i]];
  }
}

// ---------------------------------------------------------------------------
// [SECTION] text

int Painter::TextWidth(std::string_view gbk) {
  std::u32string text = DecodeText(gbk);
  std::lock_guard<std::mutex> lock(FontMutex());
  if (!fontInstance_) fontInstance_ = FindFont(font_);
  return fontInstance_->Width(text);
}

int Painter::TextHeight(std::string_view) {
  std::lock_guard<std::mutex> lock(FontMutex());
  if (!fontInstance_) fontInstance_ = FindFont(font_);
  return fontInstance_->CellHeight();
}

namespace {

// A colour glyph's premultiplied pixels over the target, in their own colours; the
// part of it inside r (the glyph placed at gx, gy).
void DrawColorGlyph(uint32_t* pixels, int pitch, const Glyph& g, const Rect& r, int64_t gx, int64_t gy) {
  for (int64_t y = r.t; y < r.b; ++y) {
    const uint32_t* from = g.color.data() + (y - gy) * g.width + (r.l - gx);
    uint32_t* to = pixels + y * pitch + r.l;
    for (int64_t x = 0; x < r.r - r.l; ++x) {
      const uint32_t s = from[x];
      const int sa = static_cast<int>(s >> 24);
      if (sa == 0) continue;
      const uint32_t d = to[x];
      if (sa == 255 || (d >> 24) != 255) {
        // Over a see-through pixel: mixed by straight colour like text is.
        const uint32_t straight = sa == 255 ? s
                                            : (std::min(255u, ((s >> 16) & 0xFF) * 255 / sa) << 16) |
                                                  (std::min(255u, ((s >> 8) & 0xFF) * 255 / sa) << 8) |
                                                  std::min(255u, (s & 0xFF) * 255 / sa);
        to[x] = Over(d, straight, sa);
        continue;
      }
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift <= 16; shift += 8) {
        const int c =
            static_cast<int>((s >> shift) & 0xFF) + Div255(static_cast<int>((d >> shift) & 0xFF) * (255 - sa));
        out |= static_cast<uint32_t>(std::min(c, 255)) << shift;
      }
      to[x] = out;
    }
  }
}

// Glyph by glyph: each glyph's coverage blended where the pen puts it. This is the
// reference the runs below must match pixel for pixel.
void DrawGlyphs(Image* target, const Rect& clip, FontInstance* font, std::u32string_view text, int64_t left,
                int64_t top, uint32_t color) {
  const int64_t baseline = top + font->Ascent();
  int64_t pen = left;
  const int pitch = target->Pitch();
  uint32_t* pixels = target->Pixels();
  for (char32_t cp : text) {
    if (pen >= clip.r) break;
    const Glyph* g = font->Get(cp);
    const int64_t gx = pen + g->left, gy = baseline - g->top;
    pen += g->advance;
    if (g->width == 0) continue;
    const Rect r = Intersect({gx, gy, gx + g->width, gy + g->height}, clip);
    if (r.Empty()) continue;
    if (!g->color.empty()) {
      DrawColorGlyph(pixels, pitch, *g, r, gx, gy);
      continue;
    }
    const int skip = static_cast<int>(r.l - gx);
    int w = static_cast<int>(r.r - r.l);
    // Take the zero padding too when the target has room for it: zero coverage
    // leaves pixels as they are, and whole groups of four blend fastest.
    const int padded = (w + 3) & ~3;
    if (skip + padded <= g->stride && r.l + padded <= clip.r) w = padded;
    CoverRows(pixels + r.t * pitch + r.l, pitch, g->coverage.data() + (r.t - gy) * g->stride + skip, g->stride, w,
              static_cast<int>(r.b - r.t), color);
  }
}

// A whole run at (left, top): one pass over its mask, or, where the pixels beneath
// are the ones it was last drawn over in this colour, a copy of the pixels it made
// then (each pixel's blend depends on nothing but the pixel beneath, its coverage
// and the colour). False when the run cannot stand in for its glyphs here (its
// glyphs overlap, or the clip's right edge would stop the pen before a glyph that
// inks left of its pen).
bool DrawRun(Image* target, const Rect& clip, TextRun* run, int64_t left, int64_t top, uint32_t color) {
  if (run->overlaps) return false;
  for (const auto& [pen, ink] : run->hangs)
    if (left + pen >= clip.r && left + ink < clip.r) return false;
  const int64_t inkL = left + run->left, inkT = top + run->top;
  const Rect r = Intersect({inkL, inkT, inkL + run->width, inkT + run->height}, clip);
  if (r.Empty()) return true;
  const int skip = static_cast<int>(r.l - inkL), rowsSkipped = static_cast<int>(r.t - inkT);
  const int w = static_cast<int>(r.r - r.l), h = static_cast<int>(r.b - r.t);
  const int pitch = target->Pitch();
  uint32_t* out = target->Pixels() + r.t * pitch + r.l;
  const size_t rowBytes = sizeof(uint32_t) * w, offset = static_cast<size_t>(rowsSkipped) * run->width + skip;
  // Row by row, while the pixels beneath are the ones the run was last drawn over
  // in this colour, the pixels it made then are copied in (each pixel's blend
  // depends on nothing but the pixel beneath, its coverage and the colour); the
  // rows from the first that differs on are blended. One pass: a row is compared
  // and copied while it is in the cache.
  int matched = 0;
  if (!run->ready.empty() && run->readyColor == color) {
    for (; matched < h; ++matched) {
      uint32_t* row = out + static_cast<ptrdiff_t>(matched) * pitch;
      const size_t at = offset + size_t(matched) * run->width;
      if (std::memcmp(row, run->under.data() + at, rowBytes) != 0) break;
      std::memcpy(row, run->ready.data() + at, rowBytes);
    }
    if (matched == h) return true;
  }
  // Blended; when the whole run is in view (and was before), what lay beneath and
  // what it made are kept for the next time (the rows that matched hold them already).
  const bool whole = w == run->width && h == run->height && ++run->wholeDraws >= 2;
  auto keep = [&](std::vector<uint32_t>* into) {
    into->resize(static_cast<size_t>(w) * h);
    for (int y = matched; y < h; ++y)
      std::memcpy(into->data() + static_cast<size_t>(y) * w, out + static_cast<ptrdiff_t>(y) * pitch, rowBytes);
  };
  if (whole) keep(&run->under);
  // The zero padding at the mask's right end is taken when the target has room.
  int cover = w;
  const int padded = (w + 7) & ~7;
  if (skip + padded <= run->stride && r.l + padded <= clip.r) cover = padded;
  CoverRows(out + static_cast<ptrdiff_t>(matched) * pitch, pitch,
            run->coverage.data() + static_cast<size_t>(rowsSkipped + matched) * run->stride + skip, run->stride, cover,
            h - matched, color);
  if (whole) {
    keep(&run->ready);
    run->readyColor = color;
  }
  return true;
}

}  // namespace

// A text that was drawn before at this font is usually drawn again (titles, labels,
// counts), and over the same pixels: its glyphs are kept as one run, with the
// pixels it made the last time and the pixels it made them over.
void Painter::Text(int x, int y, std::string_view gbk) {
  const Rect clip = ClipOf(target_, clipL_, clipT_, clipR_, clipB_);
  if (clip.Empty() || gbk.empty()) return;
  std::lock_guard<std::mutex> lock(FontMutex());
  if (!fontInstance_) fontInstance_ = FindFont(font_);
  FontInstance* font = fontInstance_;
  const int64_t left = int64_t{x} + originX_, top = int64_t{y} + originY_;
  // A line well above or below the clip draws nothing: its run is not even looked
  // up (a frame drawn in small pieces walks every text of the view for each).
  const int64_t cell = font ? font->CellHeight() : 0;
  if (font && (top - cell >= clip.b || top + 2 * cell <= clip.t)) return;
  const uint32_t color = 0xFF000000u | text_;  // text is opaque whatever the colour's alpha
  TextRun* run = FindTextRun(font, gbk);
  if (run && mode_ == BackgroundMode::Opaque)
    FillRect(target_, Intersect({left, top, left + run->advance, top + font->CellHeight()}, clip), background_);
  if (run && DrawRun(target_, clip, run, left, top, color)) return;
  const std::u32string text = DecodeText(gbk);
  if (!run && mode_ == BackgroundMode::Opaque)
    FillRect(target_, Intersect({left, top, left + font->Width(text), top + font->CellHeight()}, clip), background_);
  DrawGlyphs(target_, clip, font, text, left, top, color);
}

// ---------------------------------------------------------------------------
// [SECTION] blur

namespace {

// Any intensity and brightness: per channel, clamped to 0..255.
void BlurRowGeneral(uint32_t* out, const uint32_t* above, const uint32_t* here, const uint32_t* below, int w,
                    int intensity, int centre, int brightness) {
  for (int x = 0; x < w; ++x) {
    const uint32_t c = here[x], l = here[x > 0 ? x - 1 : x], r = here[x + 1 < w ? x + 1 : x];
    const uint32_t u = above[x], d = below[x];
    uint32_t px = c & 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
      auto ch = [shift](uint32_t v) { return static_cast<int64_t>((v >> shift) & 0xFF); };
      int64_t v = (ch(c) * centre + intensity * (ch(u) + ch(d) + ch(l) + ch(r))) / 256;
      v = v * brightness / 256;
      px |= static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)) << shift;
    }
    out[x] = px;
  }
}

}  // namespace

void BlurImage(Image* image, int intensity, int brightness) {
  if (!image || image->Empty()) return;
  intensity = std::clamp(intensity, 0, 127);
  brightness = std::clamp(brightness, 0, 4096);
  const int w = image->Width(), h = image->Height();
  const int centre = 256 - 4 * intensity;
  // Rows of the unblurred image: the one above, this one, the one below.
  std::vector<uint32_t> above(image->Row(0), image->Row(0) + w), here(above), below(w);
  for (int y = 0; y < h; ++y) {
    if (y + 1 < h)
      std::copy_n(image->Row(y + 1), w, below.begin());
    else
      below = here;
    uint32_t* out = image->Row(y);
    if (centre >= 0 && brightness == 256) {
      // The usual case (a true blur at full brightness): red and blue share one
      // multiply, green another. Each 16-bit lane holds at most 255 * 256, so the
      // lanes never carry into each other.
      const uint32_t in = static_cast<uint32_t>(intensity), cw = static_cast<uint32_t>(centre);
      for (int x = 0; x < w; ++x) {
        const uint32_t c = here[x], l = here[x > 0 ? x - 1 : x], r = here[x + 1 < w ? x + 1 : x];
        const uint32_t u = above[x], d = below[x];
        const uint32_t rb = ((c & 0x00FF00FF) * cw +
                             ((u & 0x00FF00FF) + (d & 0x00FF00FF) + (l & 0x00FF00FF) + (r & 0x00FF00FF)) * in) >>
                            8;
        const uint32_t g = ((c & 0x0000FF00) * cw +
                            ((u & 0x0000FF00) + (d & 0x0000FF00) + (l & 0x0000FF00) + (r & 0x0000FF00)) * in) >>
                           8;
        out[x] = (c & 0xFF000000u) | (rb & 0x00FF00FF) | (g & 0x0000FF00);
      }
    } else {
      BlurRowGeneral(out, above.data(), here.data(), below.data(), w, intensity, centre, brightness);
    }
    std::swap(above, here);
    std::swap(here, below);
  }
}

}  // namespace kv
