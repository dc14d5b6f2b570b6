// What the large-block cache (large_block.cpp) asks of the system: a block for an
// image, mapped and ready, and giving a whole block back.
#pragma once

#include <cstddef>

namespace kv {

// Blocks are rounded up to this: the huge-page size on Linux.
inline constexpr size_t kLargeBlockGranule = size_t{2} << 20;

// A block of `size` bytes (a multiple of the granule) for an image of `bytes`,
// its pages present where the system can do that in one call; nullptr when none.
void* MapImageBlock(size_t size, size_t bytes);
// Gives back a whole block MapImageBlock made.
void UnmapImageBlock(void* block, size_t size);

}  // namespace kv
