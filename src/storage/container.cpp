/*
 * Seals a record into enciphered chunks with a masked trailer and opens such bytes again. Both
 * directions rest on one seed, s0: Generate turns it into eight values whose low bytes complete
 * the key, while the first five mask the trailer's sizes. Sealing stores s0 itself unmasked at the
 * very end, so opening can rebuild the same values before it unmasks or deciphers anything. The
 * file functions put a bounded read or an atomic write around this pair.
 */
#include "storage/container.h"

#include <cstring>
#include <memory>

#include "platform/block_cipher.h"
#include "platform/files.h"
#include "storage/clock.h"
#include "storage/serial.h"

namespace kv {
namespace {

static_assert(sizeof(kContainerKeyPrefix) == 9, "the key prefix is eight characters");

// Padding adds 1 to 16 bytes, so a remainder of 16 grows to 32, not 16. A remainder of 0 means
// there is no last chunk at all.
size_t LastChunkSize(size_t r) { return r == 0 ? 0 : 16 * (r / 16 + 1); }

// g[0..7] = the eight generator values after s0.
void Generate(int32_t s0, int32_t g[8]) {
  int32_t s = s0;
  for (int i = 0; i < 8; ++i) {
    s = ParkMillerStep(s);
    g[i] = s;
  }
}

void MakeKey(const int32_t g[8], unsigned char key[16]) {
  // Copies eight of the array's nine bytes, leaving out the terminating zero.
  std::memcpy(key, kContainerKeyPrefix, 8);
  for (int i = 0; i < 8; ++i) key[8 + i] = static_cast<unsigned char>(g[i] & 0xFF);
}

// Written byte by byte so that the file has the same layout whatever the byte order of the
// machine.
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

size_t SealedSize(size_t L) {
  // For the 43604-byte scene table: 170 full chunks make 46240 bytes, the remaining 84 grow to 96,
  // and the trailer adds 24, together 46360.
  return (L / kContainerChunk) * kContainerFullChunk + LastChunkSize(L % kContainerChunk) + kContainerTrailer;
}

std::vector<uint8_t> SealRecordWithSeed(const void* record, size_t L, int32_t freshSeed) {
  int32_t s0 = freshSeed;
  for (int i = 0; i < kContainerSeedSteps; ++i) s0 = ParkMillerStep(s0);
  int32_t g[8];
  Generate(s0, g);
  unsigned char key[16];
  MakeKey(g, key);

  const size_t n = L / kContainerChunk, r = L % kContainerChunk;
  std::vector<uint8_t> out(SealedSize(L));
  Aes128Ecb cipher(key);
  // An empty vector is the failure result. It cannot be mistaken for a sealed record, since even L
  // = 0 yields a 24-byte trailer.
  if (!cipher.Ready()) return {};
  const uint8_t* in = static_cast<const uint8_t*>(record);
  uint8_t* o = out.data();
  for (size_t i = 0; i < n; ++i) {
    if (cipher.Encrypt(in + i * kContainerChunk, kContainerChunk, o) != static_cast<int>(kContainerFullChunk))
      return {};
    o += kContainerFullChunk;
  }
  const size_t last = LastChunkSize(r);
  if (r != 0) {
    if (cipher.Encrypt(in + n * kContainerChunk, r, o) != static_cast<int>(last)) return {};
    o += last;
  }
  PutU32(o + 0, static_cast<uint32_t>(n) ^ static_cast<uint32_t>(g[0]));
  PutU32(o + 4, static_cast<uint32_t>(kContainerChunk) ^ static_cast<uint32_t>(g[1]));
  PutU32(o + 8, static_cast<uint32_t>(kContainerFullChunk) ^ static_cast<uint32_t>(g[2]));
  PutU32(o + 12, static_cast<uint32_t>(r) ^ static_cast<uint32_t>(g[3]));
  // With no last chunk the writer repeats the full-chunk size; readers ignore it.
  PutU32(o + 16, static_cast<uint32_t>(r != 0 ? last : kContainerFullChunk) ^ static_cast<uint32_t>(g[4]));
  PutU32(o + 20, static_cast<uint32_t>(s0));
  return out;
}

std::vector<uint8_t> SealRecord(const void* record, size_t L) { return SealRecordWithSeed(record, L, FreshSeed()); }

int OpenRecord(const uint8_t* bytes, size_t size, void* record, size_t L) {
  if (!record) return kContainerNoRecord;
  if (!bytes || size < kContainerTrailer) return kContainerTooShort;
  const uint8_t* t = bytes + size - kContainerTrailer;
  int32_t s0 = static_cast<int32_t>(GetU32(t + 20));
  int32_t g[8];
  Generate(s0, g);
  const uint32_t n = GetU32(t + 0) ^ static_cast<uint32_t>(g[0]);
  const uint32_t chunk = GetU32(t + 4) ^ static_cast<uint32_t>(g[1]);
  const uint32_t full = GetU32(t + 8) ^ static_cast<uint32_t>(g[2]);
  const uint32_t r = GetU32(t + 12) ^ static_cast<uint32_t>(g[3]);
  const uint32_t lastStored = GetU32(t + 16) ^ static_cast<uint32_t>(g[4]);

  // Every unmasked size must describe exactly this record and exactly this file;
  // anything else is a damaged container and nothing is written.
  if (chunk != kContainerChunk || full != kContainerFullChunk) return kContainerBadTrailer;
  // Checked before deciphering because n drives the loop and r the last copy; matching them to L
  // keeps both inside the buffers.
  if (n != L / kContainerChunk || r != L % kContainerChunk) return kContainerBadTrailer;
  const size_t last = LastChunkSize(r);
  if (r != 0 && lastStored != last) return kContainerBadTrailer;
  // The trailer is found from the end of the data, so extra or lost bytes in front of it show up
  // only in this comparison.
  if (size != SealedSize(L)) return kContainerBadTrailer;

  unsigned char key[16];
  MakeKey(g, key);
  Aes128Ecb cipher(key);
  if (!cipher.Ready()) return kContainerBadCipher;
  // Decipher into a scratch buffer with room for a block of slack, so the
  // caller's record is touched only when every chunk checked out.
  std::vector<uint8_t> plain(L + 32);
  const uint8_t* in = bytes;
  uint8_t* p = plain.data();
  uint8_t block[kContainerFullChunk + 16];
  for (uint32_t i = 0; i < n; ++i) {
    // Decrypt must return the length without padding, 256 of 272 bytes; any other result means a
    // damaged chunk.
    if (cipher.Decrypt(in, kContainerFullChunk, block) != static_cast<int>(kContainerChunk)) return kContainerBadCipher;
    std::memcpy(p, block, kContainerChunk);
    p += kContainerChunk;
    in += kContainerFullChunk;
  }
  if (r != 0) {
    if (cipher.Decrypt(in, last, block) != static_cast<int>(r)) return kContainerBadCipher;
    std::memcpy(p, block, r);
  }
  std::memcpy(record, plain.data(), L);
  return kContainerOk;
}

int LoadRecordFile(const std::string& gbkPath, void* record, size_t L) {
  std::vector<uint8_t> bytes;
  int rc = ReadFileBounded(gbkPath, SealedSize(L), &bytes);
  // Too long counts as a damaged container rather than a missing file.
  if (rc == kIoTooLong) return kContainerBadTrailer;
  if (rc != kIoOk) return kContainerNoFile;
  return OpenRecord(bytes.data(), bytes.size(), record, L);
}

int SaveRecordFile(const std::string& gbkPath, const void* record, size_t L) {
  std::vector<uint8_t> bytes = SealRecord(record, L);
  // Stops before the write, so a failed sealing leaves the existing file as it was.
  if (bytes.empty()) return kIoWriteFailed;
  return WriteFileAtomic(gbkPath, bytes.data(), bytes.size());
}

void ReleaseThreadCryptoState() { ReleaseThreadCipherState(); }

}  // namespace kv
