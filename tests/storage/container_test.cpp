/*
 * Checks the sealed envelope that records are stored in, both through the record functions and by
 * taking one apart by hand with the generator and the cipher. A record is cut into 256-byte
 * chunks, ciphered one by one to 272 bytes, and followed by a 24-byte trailer of five masked words
 * and the seed. Tests that call SealRecord first set up a current StorageState; those that pass a
 * seed to SealRecordWithSeed need none and work on the same bytes in each run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "platform/block_cipher.h"
#include "storage/container.h"
#include "storage/serial.h"
#include "storage/storage_state.h"

namespace kv {
namespace {

// 7 * 256 is a multiple of 256, so i * 7 alone would repeat in every chunk; adding i / 256 makes
// the chunks differ and a swap visible. Byte 0 is 0, byte 256 is 1792 + 1, cut to 1.
std::vector<uint8_t> Pattern(size_t L) {
  std::vector<uint8_t> v(L);
  for (size_t i = 0; i < L; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return v;
}

uint32_t Word(const std::vector<uint8_t>& f, size_t at) {
  uint32_t w;
  std::memcpy(&w, f.data() + at, 4);
  return w;
}

TEST(RecordContainer, SizesOnDiskAndRoundTrip) {
  StorageState storage;  // its fresh seeds
  CurrentStorage current(storage);
  struct Case {
    size_t L, sealed;
  } cases[] = {{4096, 4376}, {43604, 46360}, {2068, 2232}, {1, 40}, {16, 56}, {256, 296}, {0, 24}};
  // 2068 bytes are 8 full chunks (8 * 272 = 2176) and 20 bytes padded to 32, plus 24 for the
  // trailer: 2232. A record that ends on a full chunk gets no empty one after it, so 256 gives 272
  // + 24 = 296, and a record of no bytes is the trailer alone.
  for (const Case& c : cases) {
    std::vector<uint8_t> rec = Pattern(c.L);
    std::vector<uint8_t> sealed = SealRecord(rec.data(), c.L);
    EXPECT_EQ(sealed.size(), c.sealed) << c.L;
    EXPECT_EQ(SealedSize(c.L), c.sealed);
    std::vector<uint8_t> back(c.L + 1, 0xEE);
    ASSERT_EQ(OpenRecord(sealed.data(), sealed.size(), back.data(), c.L), kContainerOk) << c.L;
    EXPECT_TRUE(std::equal(rec.begin(), rec.end(), back.begin())) << c.L;
    EXPECT_EQ(back[c.L], 0xEE) << "wrote past the record";
  }
}

TEST(RecordContainer, TrailerAndKeyFollowTheFormat) {
  // Re-derive the envelope by hand: generator values after s0 unmask the trailer,
  // and the first chunk deciphers with prefix + low bytes of g1..g8.
  std::vector<uint8_t> rec = Pattern(4096);
  std::vector<uint8_t> f = SealRecordWithSeed(rec.data(), rec.size(), 777);
  int32_t s0 = 777;
  for (int i = 0; i < kContainerSeedSteps; ++i) s0 = ParkMillerStep(s0);
  const size_t t = f.size() - 24;
  EXPECT_EQ(static_cast<int32_t>(Word(f, t + 20)), s0);
  int32_t g[8], s = s0;
  // The same values serve twice: the first five mask the trailer words, and the low bytes of all
  // eight form the second half of the key.
  for (int i = 0; i < 8; ++i) g[i] = s = ParkMillerStep(s);
  EXPECT_EQ(Word(f, t) ^ static_cast<uint32_t>(g[0]), 16u);
  EXPECT_EQ(Word(f, t + 4) ^ static_cast<uint32_t>(g[1]), 256u);
  EXPECT_EQ(Word(f, t + 8) ^ static_cast<uint32_t>(g[2]), 272u);
  EXPECT_EQ(Word(f, t + 12) ^ static_cast<uint32_t>(g[3]), 0u);    // no last chunk
  EXPECT_EQ(Word(f, t + 16) ^ static_cast<uint32_t>(g[4]), 272u);  // repeated full size

  unsigned char key[16];
  std::memcpy(key, kContainerKeyPrefix, 8);
  for (int i = 0; i < 8; ++i) key[8 + i] = static_cast<unsigned char>(g[i] & 0xFF);
  Aes128Ecb cipher(key);
  ASSERT_TRUE(cipher.Ready());
  uint8_t plain[300];
  ASSERT_EQ(cipher.Decrypt(f.data(), 272, plain), 256);
  EXPECT_EQ(std::memcmp(plain, rec.data(), 256), 0);
}

// The system's AES-128 (OpenSSL's or CNG's) against the standard's example vector,
// with the padding block after it; a damaged padding is refused, not cut.
TEST(RecordContainer, CipherMatchesTheStandardVectorAndChecksPadding) {
  const unsigned char key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const uint8_t expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  Aes128Ecb cipher(key);
  ASSERT_TRUE(cipher.Ready());
  uint8_t sealed[48] = {}, back[48] = {};
  // Input of whole blocks still gets a padding block, 16 to 32 bytes, so that opening can tell
  // where the text ends; 5 bytes fill up to 16.
  ASSERT_EQ(cipher.Encrypt(plain, 16, sealed), 32);
  EXPECT_EQ(std::memcmp(sealed, expected, 16), 0);
  ASSERT_EQ(cipher.Decrypt(sealed, 32, back), 16);
  EXPECT_EQ(std::memcmp(back, plain, 16), 0);
  ASSERT_EQ(cipher.Encrypt(plain, 5, sealed), 16);
  ASSERT_EQ(cipher.Decrypt(sealed, 16, back), 5);
  EXPECT_EQ(std::memcmp(back, plain, 5), 0);
  sealed[15] ^= 0x40;  // the last block no longer ends in a valid padding
  EXPECT_EQ(cipher.Decrypt(sealed, 16, back), -1);
  EXPECT_EQ(cipher.Decrypt(sealed, 15, back), -1);  // not whole blocks
}

TEST(RecordContainer, TwoSealsDifferButOpenToTheSameBytes) {
  StorageState storage;  // its fresh seeds
  CurrentStorage current(storage);
  std::vector<uint8_t> rec = Pattern(4096);
  std::vector<uint8_t> a = SealRecord(rec.data(), rec.size());
  std::vector<uint8_t> b = SealRecord(rec.data(), rec.size());
  // To learn whether two records are equal, compare them opened; their sealed bytes differ anyway.
  EXPECT_NE(a, b);
  std::vector<uint8_t> ra(4096), rb(4096);
  ASSERT_EQ(OpenRecord(a.data(), a.size(), ra.data(), 4096), 0);
  ASSERT_EQ(OpenRecord(b.data(), b.size(), rb.data(), 4096), 0);
  EXPECT_EQ(ra, rb);
}

TEST(RecordContainer, DamagedContainersAreRefusedAndTheRecordIsUntouched) {
  std::vector<uint8_t> rec = Pattern(2068);
  const std::vector<uint8_t> good = SealRecordWithSeed(rec.data(), rec.size(), 4242);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t L;
    int code;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, 2068, kContainerTooShort});
  cases.push_back(
      {"shorter than a trailer", std::vector<uint8_t>(good.end() - 23, good.end()), 2068, kContainerTooShort});
  cases.push_back({"opened as another record size", good, 4096, kContainerBadTrailer});
  auto longer = good;
  // The extra block goes in front so that the trailer stays intact at the end; the chunk counts in
  // it no longer fit the length.
  longer.insert(longer.begin(), 16, 0);
  cases.push_back({"a block too many", longer, 2068, kContainerBadTrailer});
  auto shorter = good;
  shorter.erase(shorter.begin(), shorter.begin() + 16);
  cases.push_back({"a block missing", shorter, 2068, kContainerBadTrailer});
  for (size_t w = 0; w < 5; ++w) {
    auto bad = good;
    bad[bad.size() - 24 + w * 4] ^= 0x01;
    cases.push_back({"masked word flipped", bad, 2068, kContainerBadTrailer});
  }
  auto seed = good;
  // Another seed unmasks the five words to other values, so this damage is reported as a bad
  // trailer and not as bad cipher text.
  seed[seed.size() - 1] ^= 0x40;
  cases.push_back({"seed changed", seed, 2068, kContainerBadTrailer});
  auto padding = good;
  padding[271] ^= 0xFF;  // last block of the first chunk: its padding breaks
  cases.push_back({"cipher text damaged", padding, 2068, kContainerBadCipher});

  for (const Case& c : cases) {
    // The fill shows that a refusal, even one found while deciphering, leaves the caller's record
    // as it was.
    std::vector<uint8_t> out(c.L, 0x5A);
    EXPECT_EQ(OpenRecord(c.bytes.data(), c.bytes.size(), out.data(), c.L), c.code) << c.what;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5A; })) << c.what;
  }
  EXPECT_EQ(OpenRecord(good.data(), good.size(), nullptr, 2068), kContainerNoRecord);
}

}  // namespace
}  // namespace kv
