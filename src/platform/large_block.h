// Large zero-filled memory blocks for pixel buffers.
//
// A block of a few megabytes taken from the ordinary heap is faulted in one 4 KiB
// page at a time on first touch; on a virtual machine each of those faults is a
// trap to the hypervisor, and a full-window image costs milliseconds before a
// pixel is drawn. These blocks are mapped directly, aligned to and rounded up to
// the 2 MiB huge-page size and advised for transparent huge pages over the whole
// 2 MiB chunks the image fills, so the same image costs a handful of faults.
// Where huge pages are unavailable they behave as ordinary anonymous mappings
// whose pages the kernel makes present in one call.
#pragma once

#include <cstddef>

#include "platform/sanitizers.h"

namespace kv {

// Requests of at least this many bytes are worth a block of their own.
inline constexpr size_t kLargeBlockThreshold = size_t{3} << 19;  // 1.5 MiB
// Whether a buffer of `bytes` should take a block of its own. AddressSanitizer
// builds keep every buffer on the ordinary heap, so guarded edges still work.
inline bool WantsLargeBlock(size_t bytes) { return !kAddressSanitizer && bytes >= kLargeBlockThreshold; }

// A block of at least `bytes` whose pages are already present, or nullptr when none
// can be mapped. Its content is unspecified (the caller fills it): a block returned
// earlier is handed out again to a request of the same rounded size.
void* AllocateLargeBlock(size_t bytes);
// Returns a block from AllocateLargeBlock; `bytes` is the size that was asked for.
// A few returned blocks (up to 48 MiB) are kept for reuse, the rest unmapped.
void FreeLargeBlock(void* block, size_t bytes);
// Unmaps the kept blocks (when a screen whose images are not coming back is gone).
void ReleaseKeptLargeBlocks();
// Called once a frame: unmaps the kept blocks when no block was asked for since
// the last call. A resize drag, which asks for new images every frame, keeps
// reusing them; once it ends they go back within two frames instead of staying
// resident all day.
void ReleaseIdleLargeBlocks();

// Zero-filled pages for a big table that is used a little at a time. MapZeroPages
// maps them (nothing is resident until written; nullptr when they cannot be had);
// ZeroPages clears a range by giving its whole pages back to the system, so they
// read as zero again and cost nothing until written, and by clearing the partial
// pages at its ends; UnmapBlock gives the table back.
void* MapZeroPages(size_t bytes);
void ZeroPages(void* p, size_t bytes);

// Sets the C allocator up for a program that runs all day: called first thing in
// main, before any thread starts.
void TuneAllocator();

// Maps `size` bytes of zero-filled memory starting on a multiple of `alignment` (a
// power of two); nullptr when none can be mapped. UnmapBlock gives it back (or any
// whole part of it).
void* MapAlignedBlock(size_t size, size_t alignment);
void UnmapBlock(void* block, size_t size);

// Makes the pages of [p, p + bytes) present and writable in one call, as the first
// writes would one fault at a time. For memory about to be filled whole (a window's
// shared framebuffer). Best effort: on an older kernel the faults come as usual.
void PopulateForWriting(void* p, size_t bytes);

}  // namespace kv
