/*
 * Passes solid fills to pixman at 32 bits per pixel; a zero result becomes false.
 */
#include <pixman.h>

#include "gfx/solid_fill.h"

namespace kv {

bool FastFill(uint32_t* bits, int strideWords, int x, int y, int w, int h, uint32_t argb) {
  return pixman_fill(bits, strideWords, 32, x, y, w, h, argb) != 0;
}

}  // namespace kv
