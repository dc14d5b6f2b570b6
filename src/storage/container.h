// The record container: the enciphered envelope of config.cfg, table.cfg and the
// scene file.
//
// A record of L bytes is cut into n = L / 256 full chunks and a last chunk of
// r = L % 256 bytes; each chunk is enciphered on its own with AES-128-ECB and
// PKCS#7 padding (a full chunk grows to 272 bytes, the last to 16 * (r / 16 + 1)).
// A 24-byte trailer of six little-endian u32 words follows: n, 256, 272, r and the
// last chunk's size, each masked with the next value of the container generator,
// and the generator seed s0 itself. The key is an eight-character prefix followed
// by the low bytes of the eight generator values after s0.
//
// The container is an envelope, not a secret: key prefix and seed steps are
// constants of the file format, shared by every file the program reads or writes,
// and anyone holding a file can open it. Changing either makes every existing
// config.cfg, table.cfg and scene file unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// File-format constant: the first eight key bytes of every container.
inline constexpr char kContainerKeyPrefix[9] = "KvDv4Rec";
// File-format constant: generator steps from the fresh seed to s0.
inline constexpr int kContainerSeedSteps = 17;

inline constexpr size_t kContainerChunk = 256;
inline constexpr size_t kContainerFullChunk = 272;
inline constexpr size_t kContainerTrailer = 24;

enum : int {
  kContainerOk = 0,
  kContainerTooShort = -1,    // shorter than a trailer
  kContainerBadTrailer = -2,  // sizes do not add up to the record or the file
  kContainerBadCipher = -3,   // a chunk does not decipher to its size
  kContainerNoRecord = -4,    // no output buffer
  kContainerNoFile = -10,     // the file is missing, unreadable or too long
};

// Size on disk of a record of L bytes (config.cfg 4,376; table.cfg 46,360; scene
// file 2,232).
size_t SealedSize(size_t L);
// Seals with a fresh seed.
std::vector<uint8_t> SealRecord(const void* record, size_t L);
// Seals from a given fresh seed (tests).
std::vector<uint8_t> SealRecordWithSeed(const void* record, size_t L, int32_t freshSeed);
// Opens a container into exactly L bytes. The record is written only when every
// check passed; on failure it is left untouched.
[[nodiscard]] int OpenRecord(const uint8_t* bytes, size_t size, void* record, size_t L);

// Reads a container file (bounded to the sealed size of L) and opens it.
// Returns kContainerOk, a container code, or kContainerNoFile.
[[nodiscard]] int LoadRecordFile(const std::string& gbkPath, void* record, size_t L);
// Frees the crypto library's state kept for the calling thread (its error queue).
// A worker calls it when its last record is done, before it reports completion, so
// that a process ending right after the report leaves nothing of the worker behind.
void ReleaseThreadCryptoState();
// Seals and writes atomically. 0 or a file_io code.
[[nodiscard]] int SaveRecordFile(const std::string& gbkPath, const void* record, size_t L);

}  // namespace kv
