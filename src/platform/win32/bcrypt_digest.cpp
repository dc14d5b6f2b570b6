// SHA-256 through the system's CNG (BCrypt).

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "platform/digest.h"

namespace kv {

bool Sha256(const void* data, size_t size, uint8_t out[32]) {
  if (size > ULONG_MAX) return false;
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return false;
  const bool ok =
      BCryptHash(alg, nullptr, 0, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size), out, 32) >= 0;
  BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

}  // namespace kv
