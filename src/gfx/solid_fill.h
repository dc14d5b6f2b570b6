// Solid fills of rectangles of 32-bit pixels. The Linux build hands them to
// pixman's vector fill, which runs about four times faster than the element loop
// the compiler makes of std::fill; where pixman is not there the caller's own loop
// does the work.
#pragma once

#include <cstdint>

namespace kv {

// Fills w x h pixels at (x, y) of an image `strideWords` pixels wide per row.
// Returns false when nothing was filled (the caller then fills itself).
[[nodiscard]] bool FastFill(uint32_t* bits, int strideWords, int x, int y, int w, int h, uint32_t argb);

}  // namespace kv
