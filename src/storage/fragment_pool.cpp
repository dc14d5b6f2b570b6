// The pool behind Fragment's operator new: fixed slots in 8 MiB blocks aligned to
// their size. The blocks take ordinary pages, so a fragment costs the pages it
// touches (a 2 MiB huge page would make a few small fragments cost 2 MiB). A block
// whose last fragment is freed stays mapped for the next allocations (a reload
// fills the pages the scene it replaces used, without the kernel zeroing fresh
// ones) until TrimFragmentPool gives the empty blocks back to the system.
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/large_block.h"
#include "platform/sanitizers.h"
#include "storage/scene_store.h"

namespace kv {
namespace {

constexpr size_t kSlot = (sizeof(Fragment) + 63) & ~size_t{63};
constexpr size_t kBlock = size_t{8} << 20;
constexpr size_t kSlotsPerBlock = kBlock / kSlot;
static_assert(kSlotsPerBlock >= 32);

struct Block {
  int used = 0;
  std::vector<uint32_t> freeSlots;
};

struct Pool {
  std::mutex mutex;
  std::unordered_map<uintptr_t, Block> blocks;  // by base address
  std::vector<uintptr_t> withRoom;              // blocks that may have free slots

  void* NewBlock() {
    // Aligned to its size, so a slot's block is found by masking its address.
    void* block = MapAlignedBlock(kBlock, kBlock);
    if (!block) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(block);
    Block& b = blocks[base];
    b.freeSlots.reserve(kSlotsPerBlock);
    for (size_t i = kSlotsPerBlock; i-- > 0;) b.freeSlots.push_back(static_cast<uint32_t>(i));
    withRoom.push_back(base);
    return reinterpret_cast<void*>(base);
  }

  void* Allocate() {
    std::lock_guard<std::mutex> lock(mutex);
    while (!withRoom.empty()) {
      auto it = blocks.find(withRoom.back());
      if (it != blocks.end() && !it->second.freeSlots.empty()) {
        uint32_t slot = it->second.freeSlots.back();
        it->second.freeSlots.pop_back();
        ++it->second.used;
        return reinterpret_cast<void*>(it->first + slot * kSlot);
      }
      withRoom.pop_back();
    }
    if (!NewBlock()) return nullptr;
    return AllocateFromBack();
  }

  void* AllocateFromBack() {
    Block& b = blocks[withRoom.back()];
    uint32_t slot = b.freeSlots.back();
    b.freeSlots.pop_back();
    ++b.used;
    return reinterpret_cast<void*>(withRoom.back() + slot * kSlot);
  }

  // False when p is not from the pool.
  bool Free(void* p) {
    uintptr_t addr = reinterpret_cast<uintptr_t>(p);
    uintptr_t base = addr & ~(kBlock - 1);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = blocks.find(base);
    if (it == blocks.end()) return false;
    Block& b = it->second;
    b.freeSlots.push_back(static_cast<uint32_t>((addr - base) / kSlot));
    --b.used;
    if (b.freeSlots.size() == 1) withRoom.push_back(base);
    return true;
  }

  void Trim() {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = blocks.begin(); it != blocks.end();) {
      if (it->second.used != 0) {
        ++it;
        continue;
      }
      const uintptr_t base = it->first;
      UnmapBlock(reinterpret_cast<void*>(base), kBlock);
      it = blocks.erase(it);
      for (size_t i = 0; i < withRoom.size(); ++i) {
        if (withRoom[i] == base) {
          withRoom.erase(withRoom.begin() + static_cast<long>(i));
          break;
        }
      }
    }
  }

  size_t MappedBytes() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks.size() * kBlock;
  }
};

// The process-wide allocator behind Fragment's operator new, never destroyed: memory
// comes from it for the fragments of every storage state, and a fragment freed late
// in the process's exit still finds it. It is held by a pointer the leak checker can
// see (a reference bound at start-up may live in no memory it scans).
Pool& ThePool() {
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): one allocator for the process
  static Pool* const pool = new Pool();
  return *pool;
}

}  // namespace

void* Fragment::operator new(size_t size) {
  if (!kAddressSanitizer && size <= kSlot) {
    if (void* p = ThePool().Allocate()) return p;
  }
  return ::operator new(size);
}

void Fragment::operator delete(void* p) noexcept {
  if (!p) return;
  if (kAddressSanitizer || !ThePool().Free(p)) ::operator delete(p);
}

void TrimFragmentPool() {
  if (!kAddressSanitizer) ThePool().Trim();
}

size_t FragmentPoolBytes() { return kAddressSanitizer ? 0 : ThePool().MappedBytes(); }

}  // namespace kv
