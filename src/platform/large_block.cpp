#include "platform/large_block.h"

#include <sys/mman.h>

#include <cstdint>

namespace kv {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t Rounded(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* AllocateLargeBlock(size_t bytes) {
  if (bytes == 0 || bytes > (SIZE_MAX >> 2)) return nullptr;
  const size_t size = Rounded(bytes);
  // Over-map by one huge page and trim, so the block starts on a huge-page boundary.
  void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t base = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (base > start) ::munmap(raw, base - start);
  const uintptr_t end = start + size + kHugePage;
  if (end > base + size) ::munmap(reinterpret_cast<void*>(base + size), end - (base + size));
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(base), size, MADV_HUGEPAGE);
#endif
  PopulateForWriting(reinterpret_cast<void*>(base), bytes);
  return reinterpret_cast<void*>(base);
}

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

void FreeLargeBlock(void* block, size_t bytes) {
  if (block) ::munmap(block, Rounded(bytes));
}

}  // namespace kv
