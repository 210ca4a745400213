// SHA-256, for the content hash of a transfer: the same readings received
// again under the same label are known by it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace receiver {

class Sha256 {
 public:
  Sha256() { Reset(); }
  void Reset();
  void Add(const uint8_t* p, size_t n);
  // The digest in lower-case hexadecimal (64 characters); the hash is spent.
  std::string Hex();

 private:
  void Block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t used_ = 0;
  uint64_t length_ = 0;
};

}  // namespace receiver
