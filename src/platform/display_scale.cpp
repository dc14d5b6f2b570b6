/*
 * Settles on a display scale, converts between units and pixels with it, and resamples the canvas
 * for the window. ScaleCanvas turns the unit rectangle into pixels, clips it to the target, builds
 * one list of sample points per axis and combines the canvas pixels they name. Rounding follows
 * the use: areas to repaint grow outward, work areas shrink inward.
 */
#include "platform/display_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace kv {

double SnapDisplayScale(double raw) {
  // The margin is half a quarter step, so values that round to a limit still count: 3.1 becomes
  // 3.0, while 3.2 is rejected and gives 1.0.
  if (!std::isfinite(raw) || raw < kMinDisplayScale - 0.125 || raw > kMaxDisplayScale + 0.125) return 1.0;
  return std::clamp(std::round(raw * 4.0) / 4.0, kMinDisplayScale, kMaxDisplayScale);
}

double DisplayScaleFromDpi(double dpi) { return dpi > 0 ? SnapDisplayScale(dpi / 96.0) : 1.0; }

// Gives 0, not SnapDisplayScale's fallback of 1.0, for a bad setting, so it differs from a forced
// 1.0. "150%" parses as 150, then the sign divides it to 1.5; trailing text as in "1.5x" gives 0.
double ForcedDisplayScale(const char* setting) {
  if (!setting || !*setting) return 0;
  char* end = nullptr;
  double value = std::strtod(setting, &end);
  if (end == setting) return 0;
  if (*end == '%') {
    value /= 100.0;
    ++end;
  }
  if (*end != '\0' || !std::isfinite(value) || value < kMinDisplayScale - 0.125 || value > kMaxDisplayScale + 0.125)
    return 0;
  return SnapDisplayScale(value);
}

int UnitsToPixels(int units, double scale) { return static_cast<int>(std::lround(units * scale)); }

// Floor, not a cast, keeps negative positions right: pixel -1 at 1.5 lies in unit -1, not 0.
int PixelsToUnits(int pixels, double scale) { return static_cast<int>(std::floor(pixels / scale)); }

// At 1.5, units 3..5 span 4.5..7.5 and become pixels 4..8.
DamageRect UnitRectToPixels(const DamageRect& u, double scale) {
  return DamageRect{static_cast<int>(std::floor(u.left * scale)), static_cast<int>(std::floor(u.top * scale)),
                    static_cast<int>(std::ceil(u.right * scale)), static_cast<int>(std::ceil(u.bottom * scale))};
}

WorkArea WorkAreaInUnits(const WorkArea& p, double scale) {
  return WorkArea{static_cast<int>(std::ceil(p.left / scale)), static_cast<int>(std::ceil(p.top / scale)),
                  static_cast<int>(std::floor(p.right / scale)), static_cast<int>(std::floor(p.bottom / scale))};
}

namespace {

// Where each pixel of a row or column samples the canvas: the pixel's centre taken
// back to units, as the canvas pixel to its left or top and the weight (0..256) of
// the next one.
struct Tap {
  int at;
  int next;
  int weight;
};

std::vector<Tap> Taps(int from, int to, int size, double scale, bool mix) {
  std::vector<Tap> taps;
  taps.reserve(size_t(std::max(0, to - from)));
  for (int p = from; p < to; ++p) {
    // Mixing measures between canvas pixel centres, hence the extra half: at 1.5, pixel 1 gives
    // 1.5 / 1.5 - 0.5 = 0.5, an even blend of canvas pixels 0 and 1.
    const double u = (p + 0.5) / scale - (mix ? 0.5 : 0.0);
    int at = static_cast<int>(std::floor(u));
    int weight = mix ? static_cast<int>(std::lround((u - at) * 256.0)) : 0;
    // A fraction just under 1 can round to 256; that is the next pixel with no blending.
    if (weight >= 256) {
      ++at;
      weight = 0;
    }
    at = std::clamp(at, 0, size - 1);
    taps.push_back(Tap{at, std::min(at + 1, size - 1), weight});
  }
  return taps;
}

inline uint32_t Mix(uint32_t a, uint32_t b, int w) {
  // Per channel: a + (b - a) * w / 256, on the two pairs of channels at once.
  const uint32_t rb = ((a & 0x00FF00FFu) * uint32_t(256 - w) + (b & 0x00FF00FFu) * uint32_t(w)) >> 8;
  // Each channel's sum is at most 255 * 256 = 65280 and fits its 16-bit lane, so nothing carries
  // into its neighbour. Alpha and green are shifted down first for the same room.
  const uint32_t ag = (((a >> 8) & 0x00FF00FFu) * uint32_t(256 - w) + ((b >> 8) & 0x00FF00FFu) * uint32_t(w)) >> 8;
  return (rb & 0x00FF00FFu) | ((ag & 0x00FF00FFu) << 8);
}

}  // namespace

DamageRect ScaleCanvas(const uint32_t* src, int srcW, int srcH, int srcPitch, uint32_t* dst, int dstW, int dstH,
                       int dstPitch, double scale, const DamageRect& unitRect) {
  if (!src || !dst || srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || srcPitch < srcW || dstPitch < dstW ||
      !(scale > 0))
    return DamageRect{};
  DamageRect r = UnitRectToPixels(unitRect, scale);
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, dstW);
  r.bottom = std::min(r.bottom, dstH);
  if (r.Empty()) return DamageRect{};
  // At a whole scale each pixel takes one canvas pixel: at 2, pixels 0 and 1 sample 0.25 and 0.75,
  // both unit 0.
  const bool whole = std::abs(scale - std::round(scale)) < 1e-9;
  const std::vector<Tap> xs = Taps(r.left, r.right, srcW, scale, !whole);
  const std::vector<Tap> ys = Taps(r.top, r.bottom, srcH, scale, !whole);
  for (int y = r.top; y < r.bottom; ++y) {
    // The lists start at the clipped rectangle's edge, not at pixel 0.
    const Tap& ty = ys[size_t(y - r.top)];
    const uint32_t* row0 = src + size_t(ty.at) * size_t(srcPitch);
    const uint32_t* row1 = src + size_t(ty.next) * size_t(srcPitch);
    uint32_t* out = dst + size_t(y) * size_t(dstPitch);
    if (whole) {
      for (int x = r.left; x < r.right; ++x) out[x] = row0[xs[size_t(x - r.left)].at];
      continue;
    }
    for (int x = r.left; x < r.right; ++x) {
      const Tap& tx = xs[size_t(x - r.left)];
      // Blends along both rows first, then between them.
      const uint32_t top = Mix(row0[tx.at], row0[tx.next], tx.weight);
      const uint32_t bottom = Mix(row1[tx.at], row1[tx.next], tx.weight);
      out[x] = Mix(top, bottom, ty.weight);
    }
  }
  return r;
}

}  // namespace kv
