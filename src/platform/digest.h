// SHA-256 from the system's crypto library (OpenSSL's libcrypto on Linux, CNG on
// Windows): short fingerprints of secrets that never show the secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// The 32-byte digest of `size` bytes; false when the system's library failed.
[[nodiscard]] bool Sha256(const void* data, size_t size, uint8_t out[32]);

// A secret's short fingerprint: the first 8 hex digits of its SHA-256
// ("????????" when the library failed).
std::string ShortFingerprint(std::string_view secret);

}  // namespace kv
