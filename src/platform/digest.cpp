/*
 * Hashes a secret with SHA-256 and prints the first four digest bytes as hex.
 */
#include "platform/digest.h"

#include <cstdio>

namespace kv {

std::string ShortFingerprint(std::string_view secret) {
  uint8_t d[32];
  if (!Sha256(secret.data(), secret.size(), d)) return "????????";
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", d[0], d[1], d[2], d[3]);
  return hex;
}

}  // namespace kv
