#include "gfx/solid_fill.h"

namespace kv {

// No vector fill library here: the painter's own row loop fills.
bool FastFill(uint32_t*, int, int, int, int, int, uint32_t) { return false; }

}  // namespace kv
