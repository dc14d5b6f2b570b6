// SHA-256 through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include "platform/digest.h"

namespace kv {

bool Sha256(const void* data, size_t size, uint8_t out[32]) {
  unsigned int n = 0;
  return EVP_Digest(data, size, out, &n, EVP_sha256(), nullptr) == 1 && n == 32;
}

}  // namespace kv
