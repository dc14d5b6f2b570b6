// The display scale: how many screen pixels one of the program's units takes. The
// program lays itself out and draws in units; the window backends show its canvas
// at the monitor's scale (1.0 at 96 dpi, 1.5 at 144 dpi, ...) and hand positions
// back in units, so a label is as large on a scaled laptop screen as the system's
// own, and every hit test stays in the same units as the drawing.
//
// KORVALIN_SCALE (a factor such as 1.5, or a percentage such as 150%) forces one on
// either system; otherwise Windows gives the monitor's, Linux the desktop's
// (Xft.dpi, GDK_SCALE).
#pragma once

#include <cstdint>

#include "platform/frame_damage.h"
#include "platform/platform.h"

namespace kv {

inline constexpr double kMinDisplayScale = 1.0;
inline constexpr double kMaxDisplayScale = 3.0;

// A scale in quarter steps within the range above (1.37 is 1.25, 1.38 is 1.5);
// anything not a number in it, or a weird value, is 1.
[[nodiscard]] double SnapDisplayScale(double raw);
// A desktop's dots per inch as a scale (96 is 1.0).
[[nodiscard]] double DisplayScaleFromDpi(double dpi);
// KORVALIN_SCALE's value ("1.5", "150%"): the snapped scale, or 0 when it is unset,
// empty or not a scale.
[[nodiscard]] double ForcedDisplayScale(const char* setting);

// Units to pixels and back. A size or a position in units becomes the pixel it
// starts at (rounded); a pixel becomes the unit it lies in.
[[nodiscard]] int UnitsToPixels(int units, double scale);
[[nodiscard]] int PixelsToUnits(int pixels, double scale);
// The pixels that show a rectangle of units, reaching out to whole pixels.
[[nodiscard]] DamageRect UnitRectToPixels(const DamageRect& units, double scale);
// A work area in pixels as the units that fit wholly inside it.
[[nodiscard]] WorkArea WorkAreaInUnits(const WorkArea& pixels, double scale);

// Draws the part of a canvas in units that `unitRect` covers onto a window's pixels
// at `scale`: whole scales repeat pixels (crisp edges), other scales mix the four
// nearest canvas pixels. Both buffers are ARGB32, pitches in pixels; nothing is
// read or written outside them. Returns the pixel rectangle written.
DamageRect ScaleCanvas(const uint32_t* src, int srcW, int srcH, int srcPitch, uint32_t* dst, int dstW, int dstH,
                       int dstPitch, double scale, const DamageRect& unitRect);

}  // namespace kv
