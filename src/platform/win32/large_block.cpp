// Large blocks on VirtualAlloc: committed pages read as zero and are given back
// to the system whole. The cache of returned blocks is large_block.cpp's.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/large_block.h"
#include "platform/large_block_system.h"

namespace kv {
namespace {

constexpr size_t kPage = 4096;

void* Commit(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

}  // namespace

void* MapAlignedBlock(size_t size, size_t alignment) {
  if (size == 0 || size > (SIZE_MAX >> 2)) return nullptr;
  if (alignment <= 65536) return Commit(size);  // the allocation granularity aligns it
  // Find an aligned address in a reservation large enough, release it and take the
  // aligned part; another thread may take the space in between, so try again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    void* probe = VirtualAlloc(nullptr, size + alignment, MEM_RESERVE, PAGE_NOACCESS);
    if (!probe) return nullptr;
    const uintptr_t base = (reinterpret_cast<uintptr_t>(probe) + alignment - 1) & ~(alignment - 1);
    VirtualFree(probe, 0, MEM_RELEASE);
    if (void* p = VirtualAlloc(reinterpret_cast<void*>(base), size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) return p;
  }
  return Commit(size);
}

void UnmapBlock(void* block, size_t size) {
  if (!block || size == 0) return;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(block, &info, sizeof info) == 0) return;
  if (info.AllocationBase == block) {
    // The whole allocation: give back the address space too, when the caller gives
    // back all of it (a region of one commit is one entry).
    MEMORY_BASIC_INFORMATION whole{};
    size_t covered = 0;
    for (auto* p = static_cast<uint8_t*>(block); VirtualQuery(p, &whole, sizeof whole) && whole.AllocationBase == block;
         p += whole.RegionSize)
      covered += whole.RegionSize;
    if (size >= covered) {
      VirtualFree(block, 0, MEM_RELEASE);
      return;
    }
  }
  // A part of a block: its pages go back, the address space stays reserved.
  VirtualFree(block, size, MEM_DECOMMIT);
}

void* MapImageBlock(size_t size, size_t) { return Commit(size); }

void UnmapImageBlock(void* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }

// Windows makes committed pages present on first touch; nothing to ask ahead.
void PopulateForWriting(void*, size_t) {}

void* MapZeroPages(size_t bytes) {
  if (bytes == 0 || bytes > (SIZE_MAX >> 2)) return nullptr;
  // Committed but untouched pages cost nothing until written.
  return Commit(bytes);
}

void ZeroPages(void* p, size_t bytes) {
  if (!p || bytes == 0) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p), end = begin + bytes;
  const uintptr_t first = (begin + kPage - 1) & ~(kPage - 1), last = end & ~(kPage - 1);
  if (first >= last) {
    std::memset(p, 0, bytes);
    return;
  }
  std::memset(p, 0, first - begin);
  std::memset(reinterpret_cast<void*>(last), 0, end - last);
  // Decommitted and committed again, the whole pages read as zero and are not
  // resident until written.
  void* whole = reinterpret_cast<void*>(first);
  if (!VirtualFree(whole, last - first, MEM_DECOMMIT) || !VirtualAlloc(whole, last - first, MEM_COMMIT, PAGE_READWRITE))
    std::memset(whole, 0, last - first);
}

// The system heap needs no tuning for a program that runs all day.
void TuneAllocator() {}

}  // namespace kv
