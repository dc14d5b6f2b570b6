#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/large_block.h"

namespace kv {
namespace {

// Blocks of odd sizes start on a 2 MiB boundary, take writes to their last byte and
// go back whole; a returned block serves the next request of its rounded size.
TEST(LargeBlockTest, BlocksAreAlignedWritableToTheEndAndReused) {
  for (size_t bytes : {size_t{1}, kLargeBlockThreshold, size_t{3039232}, size_t{8} << 20}) {
    auto* p = static_cast<unsigned char*>(AllocateLargeBlock(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t{2} << 20), 0u) << bytes;
    std::memset(p, 0xAB, bytes);
    EXPECT_EQ(p[bytes - 1], 0xAB);
    FreeLargeBlock(p, bytes);
  }
  void* a = AllocateLargeBlock(size_t{3} << 20);
  FreeLargeBlock(a, size_t{3} << 20);
  void* b = AllocateLargeBlock((size_t{7} << 19) + 1);  // also rounds to 4 MiB
  EXPECT_EQ(a, b);
  void* c = AllocateLargeBlock(size_t{3} << 20);  // none kept now: a fresh one
  EXPECT_NE(c, b);
  FreeLargeBlock(b, (size_t{7} << 19) + 1);
  FreeLargeBlock(c, size_t{3} << 20);
  ReleaseKeptLargeBlocks();
  auto* d = static_cast<unsigned char*>(AllocateLargeBlock(size_t{3} << 20));  // a fresh mapping
  ASSERT_NE(d, nullptr);
  d[(size_t{3} << 20) - 1] = 1;
  FreeLargeBlock(d, size_t{3} << 20);
  // More than can be kept at once: all go back without trouble.
  std::vector<void*> many;
  for (int i = 0; i < 20; ++i) many.push_back(AllocateLargeBlock(size_t{6} << 20));
  for (void* p : many) {
    ASSERT_NE(p, nullptr);
    FreeLargeBlock(p, size_t{6} << 20);
  }
  EXPECT_EQ(AllocateLargeBlock(0), nullptr);
  EXPECT_EQ(AllocateLargeBlock(SIZE_MAX), nullptr);
  FreeLargeBlock(nullptr, 100);  // nothing to return
}

// Once a frame: a block freed during frames that keep asking (a resize drag) is
// handed out again; once a frame passes without a request it is unmapped, and the
// next request gets fresh zero pages instead of the old content.
TEST(LargeBlockTest, KeptBlocksGoBackAfterAFrameWithoutRequests) {
  constexpr size_t kBytes = size_t{5} << 20;
  ReleaseKeptLargeBlocks();
  auto* a = static_cast<unsigned char*>(AllocateLargeBlock(kBytes));
  ASSERT_NE(a, nullptr);
  a[0] = 0x5A;
  FreeLargeBlock(a, kBytes);
  ReleaseIdleLargeBlocks();  // this frame asked for a block: kept
  auto* b = static_cast<unsigned char*>(AllocateLargeBlock(kBytes));
  ASSERT_EQ(b, a);
  EXPECT_EQ(b[0], 0x5A);
  FreeLargeBlock(b, kBytes);
  ReleaseIdleLargeBlocks();  // asked again since the last look: still kept
  ReleaseIdleLargeBlocks();  // a quiet frame: unmapped
  auto* c = static_cast<unsigned char*>(AllocateLargeBlock(kBytes));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c[0], 0) << "a kept block was handed out after a quiet frame";
  FreeLargeBlock(c, kBytes);
  ReleaseKeptLargeBlocks();
}

// Zeroing a range gives its whole pages back (not resident any more) and clears
// the partial pages at its ends; what lies outside the range is kept.
TEST(LargeBlockTest, ZeroedPagesReadZeroAndAreNoLongerResident) {
  constexpr size_t kBytes = size_t{64} << 12;
  auto* p = static_cast<unsigned char*>(MapZeroPages(kBytes));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xCD, kBytes);
  const size_t from = 4096 * 3 + 100, count = 4096 * 40 + 7;
  ZeroPages(p + from, count);
  // Looked at before anything reads the range (a read maps the zero page).
  std::vector<unsigned char> resident(kBytes / 4096);
  ASSERT_EQ(mincore(p, kBytes, resident.data()), 0);
  EXPECT_TRUE(resident[3] & 1) << "a partial page stays";
  EXPECT_FALSE(resident[10] & 1) << "a whole page inside the range went back";
  EXPECT_EQ(p[from - 1], 0xCD);
  EXPECT_EQ(p[from + count], 0xCD);
  for (size_t i = from; i < from + count; ++i) ASSERT_EQ(p[i], 0) << i;
  ZeroPages(p + 5, 10);  // within one page
  EXPECT_EQ(p[4], 0xCD);
  EXPECT_EQ(p[5], 0);
  EXPECT_EQ(p[15], 0xCD);
  UnmapBlock(p, kBytes);
  EXPECT_EQ(MapZeroPages(0), nullptr);
}

TEST(LargeBlockTest, PopulatingKeepsContentAndAcceptsAnyRange) {
  auto* p = static_cast<unsigned char*>(AllocateLargeBlock(size_t{5} << 20));
  ASSERT_NE(p, nullptr);
  std::memset(p, 7, size_t{5} << 20);
  PopulateForWriting(p + 13, 100000);  // unaligned start and length
  PopulateForWriting(nullptr, 4096);
  PopulateForWriting(p, 0);
  EXPECT_EQ(p[13], 7);
  EXPECT_EQ(p[100012], 7);
  FreeLargeBlock(p, size_t{5} << 20);
}

}  // namespace
}  // namespace kv
