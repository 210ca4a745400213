// Number text: FloatDaStringa and InteroDaStringa on any text of up to 127
// bytes (the callers' buffers are 128 bytes). Nothing may crash; the results
// of plain texts are checked against their place values.
#include <cmath>
#include <cstring>
#include <string>

#include "input/input.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  if (n > 127) n = 127;
  // The text in a buffer of exactly its size, so a read past its end is seen.
  char* text = new char[n + 1];
  std::memcpy(text, data, n);
  text[n] = 0;
  const size_t length = std::strlen(text);

  double f = FloatDaStringa(text);
  int16_t i = InteroDaStringa(text);

  bool digitsOnly = length > 0;
  for (size_t k = 0; k < length; ++k) digitsOnly = digitsOnly && text[k] >= '0' && text[k] <= '9';
  if (digitsOnly && length <= 5) {
    long value = std::strtol(text, nullptr, 10);
    if (i != static_cast<int16_t>(static_cast<uint16_t>(value)))
      fuzz::Finding("InteroDaStringa of a digit text is not its value mod 2^16");
  }
  if (length > 5 && i != 0) fuzz::Finding("InteroDaStringa of a text over five characters is not 0");
  if (digitsOnly && length <= 15) {
    double value = std::strtod(text, nullptr);
    if (f != value) fuzz::Finding("FloatDaStringa of an integer text is not its value");
  }
  if (digitsOnly && std::isnan(f)) fuzz::Finding("FloatDaStringa of digits is NaN");
  delete[] text;
  return 0;
}
