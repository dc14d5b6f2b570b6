// AES-128 in ECB mode with PKCS#7 padding, one chunk per call: the record
// container's cipher. OpenSSL's libcrypto serves it on Linux, BCrypt (CNG) on
// Windows; both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

class Aes128Ecb {
 public:
  explicit Aes128Ecb(const unsigned char key[16]);
  ~Aes128Ecb();
  Aes128Ecb(const Aes128Ecb&) = delete;
  Aes128Ecb& operator=(const Aes128Ecb&) = delete;

  // False when the system's cipher could not be set up; every call then fails.
  [[nodiscard]] bool Ready() const { return state_ != nullptr; }

  // `len` bytes padded and enciphered into `out` (room for len rounded up to the
  // next whole 16 bytes, a full block more when len is a multiple of 16). Returns
  // the bytes written, or -1.
  [[nodiscard]] int Encrypt(const uint8_t* in, size_t len, uint8_t* out);
  // `len` (a multiple of 16) bytes deciphered into `out` (room for len + 16) and the
  // padding checked and removed. Returns the plain length, or -1 for a bad padding.
  [[nodiscard]] int Decrypt(const uint8_t* in, size_t len, uint8_t* out);

 private:
  void* state_ = nullptr;
};

// Frees the cipher library's state of the calling thread (a worker about to end).
void ReleaseThreadCipherState();

}  // namespace kv
