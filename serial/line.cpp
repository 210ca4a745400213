/*
 * Turns the table of line kinds into wording for usage texts and errors, and opens the line a
 * --serial argument names. The text builders and the opener walk the same built-in table plus the
 * caller's extra kinds. Opening matches the argument against the kind words, falls back to the
 * device path, then calls that kind's opener. The text form and byte time of the line settings are
 * worked out here too.
 */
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
    // The extra kinds hang on the "none" entry even when that entry is itself left out, so they
    // then come first.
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
  // With indent 2 and "tcp-listen:PORT" (15 characters) as the widest, meanings start after 19
  // columns.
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
  // 8,N,1 gives 1 + 8 + 0 + 1 = 10 bits, about 173.6 microseconds at 57600 baud.
  unsigned bit = 1 + static_cast<unsigned>(dataBits) + (parity == 'N' ? 0u : 1u) +
                 static_cast<unsigned>(stopBits);
  return static_cast<double>(bit) * 1e6 / baud;
}

std::unique_ptr<Line> OpenNull(const std::string&, std::string*) { return std::make_unique<NullLine>(); }

namespace {

// Whether `spec` names the kind `k`; *argument: what goes to its opener.
bool Names(const LineKind& k, const std::string& spec, std::string* argument) {
  const std::string word = k.word;
  // "tcp:" takes "tcp:host:5000" and leaves "host:5000"; "tcp-listen:5000" does not match it, its
  // fourth character being '-'. The word must not be empty, since back() reads its last character.
  if (word.back() == ':' && spec.rfind(word, 0) == 0) {
    *argument = spec.substr(word.size());
    return true;
  }
  *argument = spec;
  return spec == word;
}

// The kind `spec` names among kLineKinds and `extra`, else the device
// path's; *argument: what goes to its opener.
const LineKind& KindNamed(const std::string& spec, std::span<const LineKind> extra,
                          std::string* argument) {
  const LineKind* path = nullptr;
  for (std::span<const LineKind> table : {std::span<const LineKind>(kLineKinds), extra})
    for (const LineKind& k : table) {
      // The device path is only remembered here, because kinds after it in the table must still
      // get their chance to match.
      if (!k.word) path = &k;
      else if (Names(k, spec, argument)) return k;
    }
  *argument = spec;
  return *path;
}

}  // namespace

std::unique_ptr<Line> OpenLine(const std::string& spec, std::string* error, const std::string& kinds,
                               std::span<const LineKind> extra) {
  std::string e, argument;
  std::unique_ptr<Line> l;
  const LineKind& kind = KindNamed(spec, extra, &argument);
  // Only a missing path is reported here; other stat failures are left to the opener.
  if (struct stat st{}; !kind.word && ::stat(spec.c_str(), &st) != 0 && errno == ENOENT)
    e = "there is no device " + (spec.empty() ? std::string("\"\"") : spec) + " (a SPEC that is not " + kinds +
        " is the path of a serial device, such as /dev/ttyUSB0 or ./pc1)";
  else
    l = kind.open(argument, &e);
  if (!l && error) *error = e;
  return l;
}

}  // namespace serial
