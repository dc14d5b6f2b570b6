#include "platform/large_block.h"

#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdint>
#include <cstring>

#include "platform/large_block_system.h"

namespace kv {
namespace {

constexpr size_t kHugePage = kLargeBlockGranule;

// Advises [block, block + bytes) for transparent huge pages: a touch then makes a
// whole 2 MiB page present, so only memory that is filled whole should have it.
void AdviseHugePages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (block && bytes > 0) ::madvise(block, bytes, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace

void* MapAlignedBlock(size_t size, size_t alignment) {
  // Over-map by the alignment and trim, so the block starts on an aligned boundary.
  void* raw = ::mmap(nullptr, size + alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t base = (start + alignment - 1) & ~(alignment - 1);
  if (base > start) ::munmap(raw, base - start);
  const uintptr_t end = start + size + alignment;
  if (end > base + size) ::munmap(reinterpret_cast<void*>(base + size), end - (base + size));
  return reinterpret_cast<void*>(base);
}

void UnmapBlock(void* block, size_t size) {
  if (block) ::munmap(block, size);
}

void* MapImageBlock(size_t size, size_t bytes) {
  void* block = MapAlignedBlock(size, kHugePage);
  if (!block) return nullptr;
  // Huge pages only where the image fills them: a huge page at the end would make
  // the whole rounded block resident, up to 2 MiB more than the image.
  AdviseHugePages(block, bytes & ~(kHugePage - 1));
  PopulateForWriting(block, bytes);
  return block;
}

void UnmapImageBlock(void* block, size_t size) { ::munmap(block, size); }

void PopulateForWriting(void* p, size_t bytes) {
  if (!p || bytes == 0) return;
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it harmlessly
#endif
  const uintptr_t page = 4096;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

void* MapZeroPages(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void ZeroPages(void* p, size_t bytes) {
  if (!p || bytes == 0) return;
  const uintptr_t page = 4096;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p), end = begin + bytes;
  const uintptr_t first = (begin + page - 1) & ~(page - 1), last = end & ~(page - 1);
  if (first >= last) {
    std::memset(p, 0, bytes);
    return;
  }
  std::memset(p, 0, first - begin);
  std::memset(reinterpret_cast<void*>(last), 0, end - last);
  // Private anonymous pages read as zero once given back.
  if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0)
    std::memset(reinterpret_cast<void*>(first), 0, last - first);
}

void TuneAllocator() {
#ifdef __GLIBC__
  // One arena for every thread: the request workers allocate little (a reply, a
  // few JSON pieces), and an arena of their own each keeps a megabyte or two of
  // freed memory that no other thread can reuse.
  mallopt(M_ARENA_MAX, 1);
  // A fixed threshold: buffers of 256 KiB and more (rendered text boxes, panel
  // layers) get mappings of their own that go back whole when freed. Left dynamic,
  // the threshold climbs with every such buffer freed, and later ones are carved
  // out of the heap, where the holes they leave stay resident.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace kv
