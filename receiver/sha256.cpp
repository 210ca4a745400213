/*
 * Wraps nettle's incremental SHA-256: a message added in several pieces hashes the same as one
 * added whole.
 */
#include "receiver/sha256.h"

namespace receiver {

void Sha256::Reset() { sha256_init(&context_); }

void Sha256::Add(const uint8_t* p, size_t n) { sha256_update(&context_, n, p); }

std::string Sha256::Hex() {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context_, sizeof digest, digest);  // also starts the hash again
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof digest);
  for (uint8_t b : digest) {
    // High nibble first, so 0x3f becomes "3f".
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace receiver
