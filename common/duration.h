// Durations as the PC programs read them from the people who use them (the
// script's wait and pace, velmo's --kermit-idle, velmo-receive's timeouts):
// a decimal number, then its unit.
//
// The number is digits with at most one point and a digit after it ("3",
// "1.5", ".5"): no sign, no exponent, at most 18 digits. The unit is us, ms,
// s, m (or min) or h. A number without a unit is refused, except "0", or is
// `bareUnit` microseconds each when that is not 0 ("1.5" as seconds). The
// value is rounded to the microsecond; one beyond 10^15 us (about 31 years)
// is refused.
//
// Header only, with no other include of the project: every layer of the PC
// side may use it.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace common {

inline bool ParseDuration(std::string_view text, uint64_t* us, uint64_t bareUnit = 0) {
  if (text == "0") {  // "pace 0" needs no unit
    *us = 0;
    return true;
  }
  size_t i = 0, digits = 0, points = 0;
  bool digitAfterPoint = true;
  for (; i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'); ++i) {
    if (text[i] == '.') {
      ++points;
      digitAfterPoint = false;
    } else {
      ++digits;
      digitAfterPoint = true;
    }
  }
  if (digits == 0 || points > 1 || !digitAfterPoint || digits > 18) return false;
  const std::string number(text.substr(0, i));
  const std::string_view unit = text.substr(i);
  double factor;
  if (unit == "us") factor = 1;
  else if (unit == "ms") factor = 1e3;
  else if (unit == "s") factor = 1e6;
  else if (unit == "m" || unit == "min") factor = 60e6;
  else if (unit == "h") factor = 3600e6;
  else if (unit.empty() && bareUnit != 0) factor = static_cast<double>(bareUnit);
  else return false;
  const double r = std::strtod(number.c_str(), nullptr) * factor;
  if (r > 1e15) return false;
  *us = static_cast<uint64_t>(r + 0.5);
  return true;
}

}  // namespace common
