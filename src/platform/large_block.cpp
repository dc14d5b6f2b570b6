// The large-block cache, the same on every system: returned blocks are kept for
// the next request of the same rounded size. The mapping itself is the system's
// (large_block_system.h).
#include "platform/large_block.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/large_block_system.h"

namespace kv {
namespace {

size_t Rounded(size_t bytes) { return (bytes + kLargeBlockGranule - 1) & ~(kLargeBlockGranule - 1); }

// A relayout frees and asks again for canvases of the same sizes, and a kept
// block's pages are already present. Bounded so that a burst of big images is not
// held for long.
constexpr size_t kKeptBytes = size_t{48} << 20;
constexpr size_t kKeptBlocks = 8;

struct Kept {
  std::mutex mutex;
  std::vector<std::pair<void*, size_t>> blocks;  // block, rounded size
  size_t bytes = 0;
  bool askedSinceLastLook = false;  // a block was asked for since ReleaseIdleLargeBlocks
};

Kept& TheKept() {
  // Process-wide, like the allocator whose work it saves: lives for the whole process.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): process-wide
  static Kept* kept = new Kept();
  return *kept;
}

void Release(bool onlyWhenIdle) {
  Kept& kept = TheKept();
  std::vector<std::pair<void*, size_t>> blocks;
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    const bool asked = kept.askedSinceLastLook;
    kept.askedSinceLastLook = false;
    if (onlyWhenIdle && asked) return;
    blocks.swap(kept.blocks);
    kept.bytes = 0;
  }
  for (const auto& [block, size] : blocks) UnmapImageBlock(block, size);
}

}  // namespace

void* AllocateLargeBlock(size_t bytes) {
  if (bytes == 0 || bytes > (SIZE_MAX >> 2)) return nullptr;
  const size_t size = Rounded(bytes);
  {
    Kept& kept = TheKept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.askedSinceLastLook = true;
    for (size_t i = 0; i < kept.blocks.size(); ++i) {
      if (kept.blocks[i].second != size) continue;
      void* block = kept.blocks[i].first;
      kept.blocks.erase(kept.blocks.begin() + static_cast<long>(i));
      kept.bytes -= size;
      return block;
    }
  }
  return MapImageBlock(size, bytes);
}

void FreeLargeBlock(void* block, size_t bytes) {
  if (!block) return;
  const size_t size = Rounded(bytes);
  {
    Kept& kept = TheKept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.blocks.size() < kKeptBlocks && kept.bytes + size <= kKeptBytes) {
      kept.blocks.emplace_back(block, size);
      kept.bytes += size;
      return;
    }
  }
  UnmapImageBlock(block, size);
}

void ReleaseKeptLargeBlocks() { Release(false); }

void ReleaseIdleLargeBlocks() { Release(true); }

}  // namespace kv
