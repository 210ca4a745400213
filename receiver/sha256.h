// SHA-256, for the content hash of a transfer: the same readings received
// again under the same label are known by it. The hash is nettle's (Debian's
// nettle-dev), a maintained implementation; this class only gives it the
// shape the receiver uses.
#pragma once
#include <nettle/sha2.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace receiver {

class Sha256 {
 public:
  Sha256() { Reset(); }
  void Reset();
  void Add(const uint8_t* p, size_t n);
  // The digest in lower-case hexadecimal (64 characters); the hash starts
  // again empty.
  std::string Hex();

 private:
  sha256_ctx context_;
};

}  // namespace receiver
