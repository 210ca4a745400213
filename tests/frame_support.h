// Frames of the framed transfer as the terminal sends them, and a serial
// line whose far end is in memory: for the tests, fuzz targets and
// benchmarks of the PC side.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "serial/line.h"

namespace test {

// A frame with its count, checksum and data blocks as given.
inline std::string Frame(const std::string& count, const std::string& sum, const std::string& data) {
  return "\x02@1" + count + "\x03\x02@3" + sum + "\x03\x02@2" + data + "\x03";
}

// The frame the terminal sends for `data`: its byte count and byte sum.
inline std::string Frame(const std::string& data) {
  uint64_t sum = 0;
  for (unsigned char c : data) sum += c;
  return Frame(std::to_string(data.size()), std::to_string(sum), data);
}

// What is written is kept in `sent`; nothing ever arrives.
class MemoryLine final : public serial::Line {
 public:
  std::string Description() const override { return "memory"; }
  void Write(const uint8_t* p, size_t n) override { sent.append(reinterpret_cast<const char*>(p), n); }
  size_t Read(uint8_t*, size_t) override { return 0; }
  std::string sent;
};

}  // namespace test
