// The container's cipher on OpenSSL's libcrypto.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

#include "platform/block_cipher.h"

namespace kv {

namespace {

// AES keeps a separate key schedule per direction: one context each.
struct CipherState {
  EVP_CIPHER_CTX* ctx[2] = {};  // [0] deciphers, [1] enciphers
};

// Also used on a half-built state: freeing a null context does nothing.
void FreeState(CipherState* st) {
  for (EVP_CIPHER_CTX* c : st->ctx) EVP_CIPHER_CTX_free(c);
  delete st;
}

// Re-initialising with null cipher and key keeps the key schedule and restarts the stream, so a
// context serves many calls, though not two threads at once. PKCS#7 padding stays on: enciphering
// 16 bytes writes 32, so `out` needs up to 16 bytes beyond `len`.
int Run(EVP_CIPHER_CTX* ctx, int encrypt, const uint8_t* in, size_t len, uint8_t* out) {
  // EVP lengths are int; the margin keeps the padded total within range.
  if (len > INT_MAX - 32) return -1;
  int len1 = 0, len2 = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, encrypt) != 1) return -1;
  if (EVP_CipherUpdate(ctx, out, &len1, in, static_cast<int>(len)) != 1) return -1;
  // When deciphering, this checks and strips the padding, so a wrong key usually fails here.
  if (EVP_CipherFinal_ex(ctx, out + len1, &len2) != 1) return -1;
  return len1 + len2;
}

}  // namespace

Aes128Ecb::Aes128Ecb(const unsigned char key[16]) {
  auto* st = new CipherState();
  for (int enc = 0; enc < 2; ++enc) {
    st->ctx[enc] = EVP_CIPHER_CTX_new();
    if (!st->ctx[enc] || EVP_CipherInit_ex(st->ctx[enc], EVP_aes_128_ecb(), nullptr, key, nullptr, enc) != 1) {
      FreeState(st);
      return;
    }
  }
  // Set only once both contexts are keyed, because the other methods test it.
  state_ = st;
}

Aes128Ecb::~Aes128Ecb() {
  if (state_) FreeState(static_cast<CipherState*>(state_));
}

int Aes128Ecb::Encrypt(const uint8_t* in, size_t len, uint8_t* out) {
  if (!state_) return -1;
  return Run(static_cast<CipherState*>(state_)->ctx[1], 1, in, len, out);
}

int Aes128Ecb::Decrypt(const uint8_t* in, size_t len, uint8_t* out) {
  if (!state_ || len % 16 != 0) return -1;
  return Run(static_cast<CipherState*>(state_)->ctx[0], 0, in, len, out);
}

void ReleaseThreadCipherState() { OPENSSL_thread_stop(); }

}  // namespace kv
