/*
 * Turns a line's textual name into an open Line, and line kinds and settings into text for people.
 * OpenLine compares the fixed names and prefixes first and takes what is left for a device path if
 * it holds a slash.
 */
#include "serial/line.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "serial/fd_line.h"

namespace serial {

std::string LineKindsInWords() {
  std::string s;
  constexpr size_t n = std::size(kLineKinds);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) s += i + 1 == n ? " or " : ", ";
    std::string spec = kLineKinds[i].spec;
    s += spec == "DEVICE" ? "a device path" : spec;
  }
  return s;
}

std::string LineKindsHelp(size_t indent, bool withNone) {
  size_t widest = 0;
  for (const LineKind& k : kLineKinds) widest = std::max(widest, std::string(k.spec).size());
  std::string s;
  for (const LineKind& k : kLineKinds) {
    std::string spec = k.spec;
    if (spec == "none" && !withNone) continue;
    s += std::string(indent, ' ') + spec + std::string(widest + 2 - spec.size(), ' ') + k.meaning +
         "\n";
  }
  return s;
}

std::string Settings::Text() const {
  char s[48];
  std::snprintf(s, sizeof s, "%u,%d,%c,%d", baud, dataBits, parity, stopBits);
  return s;
}

double Settings::ByteDuration() const {
  // The leading 1 is the start bit. At 57600,8,N,1 a byte is 1 + 8 + 0 + 1 = 10 bits, about 173.6
  // microseconds.
  unsigned bit = 1 + static_cast<unsigned>(dataBits) + (parity == 'N' ? 0u : 1u) +
                 static_cast<unsigned>(stopBits);
  return static_cast<double>(bit) * 1e6 / baud;
}

std::unique_ptr<Line> OpenLine(const std::string& spec, std::string* error) {
  std::string e;
  std::unique_ptr<Line> l;
  if (spec == "none") {
    l = std::make_unique<NullLine>();
  } else if (spec == "pty") {
    l = OpenPty(&e);
  } else if (spec.rfind("tcp-listen:", 0) == 0) {
    l = OpenTcpListen(spec.substr(11), &e);
  } else if (spec.rfind("tcp:", 0) == 0) {
    std::string rest = spec.substr(4);
    // The last colon splits host from port, so an IPv6 host keeps its own: "[::1]:5000" gives
    // "[::1]" and "5000".
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
      e = "expected tcp:HOST:PORT";
    else
      l = OpenTcp(rest.substr(0, colon), rest.substr(colon + 1), &e);
  } else if (spec.find('/') != std::string::npos) {
    l = OpenDevice(spec, &e);
  } else {
    e = "unknown serial line \"" + spec + "\" (expected " + LineKindsInWords() + ")";
  }
  // The openers write through their error pointer without testing it, so they get the local e; the
  // caller's own pointer may be null.
  if (!l && error) *error = e;
  return l;
}

}  // namespace serial
