// The readings in a transfer's data.
//
// A record ends with the separator byte (LF in a frame, the end byte of a
// raw capture); CR and LF at either end of a record are dropped and empty
// records skipped. A record is either an export line, CODE;QTY with a
// decimal comma (the quantity follows the last ";", since a code may hold
// ";"; a line without ";" is a code with an empty quantity), or a line of
// the readings file, [CODE]QTY, as the Tools send it. Codes and quantities
// are turned from code page 437 into UTF-8; the quantity gets a decimal
// point.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace receiver {

// No record of the terminal comes near this; longer ones are not readings.
inline constexpr size_t kMaxRecord = 4096;

struct Reading {
  std::string code;      // UTF-8
  std::string quantity;  // as the terminal stores it, with a decimal point
};

class ReadingsParser {
 public:
  explicit ReadingsParser(uint8_t separator = '\n') : separator_(separator) {}
  using Sink = std::function<bool(const Reading&)>;
  // Feeds data; `sink` gets every complete record (returning false stops
  // the parse). False when a record is longer than kMaxRecord or the sink
  // said stop; Error() then says why.
  bool Feed(const uint8_t* p, size_t n, const Sink& sink);
  // The last record, when the data did not end with the separator.
  bool Finish(const Sink& sink);
  const std::string& Error() const { return error_; }
  uint64_t Records() const { return records_; }

 private:
  bool Record(const Sink& sink);
  uint8_t separator_;
  std::string record_;
  uint64_t records_ = 0;
  bool tooLong_ = false;
  std::string error_;
};

// One reading from one record's bytes (code page 437).
Reading ReadingOf(std::string_view record);

}  // namespace receiver
