#include "serial/line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <vector>

#include "common/text.h"
#include "serial/fd_line.h"

namespace serial {

std::string LineKindsInWords(bool withNone, std::span<const LineKind> extra) {
  std::vector<std::string> words;
  for (const LineKind& k : kLineKinds) {
    const std::string spec = k.spec;
    if (spec != "DEVICE" && (spec != "none" || withNone)) words.push_back(spec);
    if (spec == "none")
      for (const LineKind& e : extra) words.push_back(e.spec);
  }
  std::string s;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) s += i + 1 == words.size() ? " or " : ", ";
    s += words[i];
  }
  return s;
}

bool IsKindWord(const std::string& spec) {
  return spec == "none" || spec == "pty" || spec.rfind("tcp:", 0) == 0 || spec.rfind("tcp-listen:", 0) == 0;
}

std::string LineKindsHelp(size_t indent, bool withNone, std::span<const LineKind> extra,
                          size_t width) {
  std::vector<LineKind> kinds;
  for (const LineKind& k : kLineKinds) {
    const std::string spec = k.spec;
    if (spec != "none" || withNone) kinds.push_back(k);
    if (spec == "none") kinds.insert(kinds.end(), extra.begin(), extra.end());
  }
  size_t widest = 0;
  for (const LineKind& k : kinds) widest = std::max(widest, std::string(k.spec).size());
  const size_t column = indent + widest + 2;
  std::string s;
  for (const LineKind& k : kinds) {
    const std::string spec = k.spec;
    s += std::string(indent, ' ') + spec + std::string(widest + 2 - spec.size(), ' ');
    // The meaning, the lines after the first under its start.
    s += width > 0 ? common::WrapWords(k.meaning, column, column, width) : std::string(k.meaning);
    s += "\n";
  }
  return s;
}

std::string Settings::Text() const {
  char s[48];
  std::snprintf(s, sizeof s, "%u,%d,%c,%d", baud, dataBits, parity, stopBits);
  return s;
}

double Settings::ByteDuration() const {
  unsigned bit = 1 + static_cast<unsigned>(dataBits) + (parity == 'N' ? 0u : 1u) +
                 static_cast<unsigned>(stopBits);
  return static_cast<double>(bit) * 1e6 / baud;
}

std::unique_ptr<Line> OpenLine(const std::string& spec, std::string* error, const std::string& kinds) {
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
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
      e = "expected tcp:HOST:PORT";
    else
      l = OpenTcp(rest.substr(0, colon), rest.substr(colon + 1), &e);
  } else if (struct stat st{}; ::stat(spec.c_str(), &st) != 0 && errno == ENOENT) {
    e = "there is no device " + (spec.empty() ? std::string("\"\"") : spec) + " (a SPEC that is not " + kinds +
        " is the path of a serial device, such as /dev/ttyUSB0 or ./pc1)";
  } else {
    l = OpenDevice(spec, &e);
  }
  if (!l && error) *error = e;
  return l;
}

}  // namespace serial
