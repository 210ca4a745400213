// The terminal's clock and its busy wait.
#pragma once
#include <cstdint>
#include <ctime>

#include "platform/backend.h"

namespace platform {

// `v`, which the compiler may not combine with other values (an empty asm
// statement says it was changed in a register of its own).
inline int Separato(int v) {
  asm("" : "+r"(v));
  return v;
}

}  // namespace platform

// The current local date and time, broken down. A polling loop reads the
// clock thousands of times a second and looks at a field or two: inline and
// copied a field at a time, each field the caller reads is one load from the
// back-end's date, and the rest is never copied. (A copy in 16-byte pieces,
// as the compiler copies a whole structure, would make each such read wait
// for the copy to reach the cache.)
inline std::tm OraLocale() {
  const std::tm& da = platform::BackendAttivo().OraLocale();
  std::tm a;
  a.tm_sec = platform::Separato(da.tm_sec);
  a.tm_min = platform::Separato(da.tm_min);
  a.tm_hour = platform::Separato(da.tm_hour);
  a.tm_mday = platform::Separato(da.tm_mday);
  a.tm_mon = platform::Separato(da.tm_mon);
  a.tm_year = platform::Separato(da.tm_year);
  a.tm_wday = platform::Separato(da.tm_wday);
  a.tm_yday = platform::Separato(da.tm_yday);
  a.tm_isdst = platform::Separato(da.tm_isdst);
  a.tm_gmtoff = da.tm_gmtoff;
  a.tm_zone = da.tm_zone;
  return a;
}

// A busy wait of `passi` empty loop steps (the delay loops count in steps).
void AttesaAttiva(uint64_t passi);
