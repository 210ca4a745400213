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
  size_t largo = 0;
  for (const LineKind& k : kLineKinds) largo = std::max(largo, std::string(k.spec).size());
  std::string s;
  for (const LineKind& k : kLineKinds) {
    std::string spec = k.spec;
    if (spec == "none" && !withNone) continue;
    s += std::string(indent, ' ') + spec + std::string(largo + 2 - spec.size(), ' ') + k.meaning +
         "\n";
  }
  return s;
}

std::string Impostazioni::Testo() const {
  char s[48];
  std::snprintf(s, sizeof s, "%u,%d,%c,%d", baud, bitDati, parita, bitStop);
  return s;
}

double Impostazioni::DurataByte() const {
  unsigned bit = 1 + static_cast<unsigned>(bitDati) + (parita == 'N' ? 0u : 1u) +
                 static_cast<unsigned>(bitStop);
  return static_cast<double>(bit) * 1e6 / baud;
}

std::unique_ptr<Linea> ApriLinea(const std::string& spec, std::string* errore) {
  std::string e;
  std::unique_ptr<Linea> l;
  if (spec == "none") {
    l = std::make_unique<LineaNulla>();
  } else if (spec == "pty") {
    l = ApriPty(&e);
  } else if (spec.rfind("tcp-listen:", 0) == 0) {
    l = ApriTcpAscolto(spec.substr(11), &e);
  } else if (spec.rfind("tcp:", 0) == 0) {
    std::string resto = spec.substr(4);
    size_t due = resto.rfind(':');
    if (due == std::string::npos)
      e = "expected tcp:HOST:PORT";
    else
      l = ApriTcp(resto.substr(0, due), resto.substr(due + 1), &e);
  } else if (spec.find('/') != std::string::npos) {
    l = ApriDispositivo(spec, &e);
  } else {
    e = "unknown serial line \"" + spec + "\" (expected " + LineKindsInWords() + ")";
  }
  if (!l && errore) *errore = e;
  return l;
}

}  // namespace serial
