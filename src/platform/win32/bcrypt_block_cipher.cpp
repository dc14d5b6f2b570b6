// The container's cipher on the system's CNG (BCrypt).

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "platform/block_cipher.h"

namespace kv {
namespace {

struct CipherState {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
};

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

Aes128Ecb::Aes128Ecb(const unsigned char key[16]) {
  auto* st = new CipherState();
  if (Succeeded(BCryptOpenAlgorithmProvider(&st->alg, BCRYPT_AES_ALGORITHM, nullptr, 0)) &&
      Succeeded(BCryptSetProperty(st->alg, BCRYPT_CHAINING_MODE,
                                  reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                                  sizeof(BCRYPT_CHAIN_MODE_ECB), 0)) &&
      Succeeded(BCryptGenerateSymmetricKey(st->alg, &st->key, nullptr, 0, const_cast<PUCHAR>(key), 16, 0))) {
    state_ = st;
    return;
  }
  if (st->alg) BCryptCloseAlgorithmProvider(st->alg, 0);
  delete st;
}

Aes128Ecb::~Aes128Ecb() {
  auto* st = static_cast<CipherState*>(state_);
  if (!st) return;
  BCryptDestroyKey(st->key);
  BCryptCloseAlgorithmProvider(st->alg, 0);
  delete st;
}

int Aes128Ecb::Encrypt(const uint8_t* in, size_t len, uint8_t* out) {
  auto* st = static_cast<CipherState*>(state_);
  if (!st || len > INT_MAX - 32) return -1;
  const ULONG room = static_cast<ULONG>((len / 16 + 1) * 16);
  ULONG written = 0;
  if (!Succeeded(BCryptEncrypt(st->key, const_cast<PUCHAR>(in), static_cast<ULONG>(len), nullptr, nullptr, 0, out, room,
                               &written, BCRYPT_BLOCK_PADDING)))
    return -1;
  return static_cast<int>(written);
}

int Aes128Ecb::Decrypt(const uint8_t* in, size_t len, uint8_t* out) {
  auto* st = static_cast<CipherState*>(state_);
  if (!st || len % 16 != 0 || len == 0 || len > INT_MAX - 32) return -1;
  ULONG written = 0;
  // CNG checks the padding's length byte only; the bytes of the padding are checked
  // here, as the Linux build's OpenSSL does, so a damaged chunk reads as damaged.
  if (!Succeeded(BCryptDecrypt(st->key, const_cast<PUCHAR>(in), static_cast<ULONG>(len), nullptr, nullptr, 0, out,
                               static_cast<ULONG>(len) + 16, &written, 0)))
    return -1;
  const unsigned pad = out[written - 1];
  if (pad == 0 || pad > 16 || pad > written) return -1;
  for (unsigned i = 1; i <= pad; ++i)
    if (out[written - i] != pad) return -1;
  return static_cast<int>(written - pad);
}

void ReleaseThreadCipherState() {}

}  // namespace kv
