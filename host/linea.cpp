/*
 * Turns a line spec into an open Linea: exact words first, then the tcp prefixes, and only then
 * does a slash mean a device path.
 */
#include "host/linea.h"

#include "host/linea_fd.h"

namespace host {

namespace {

class LineaVuota final : public Linea {
 public:
  std::string Descrizione() const override { return "none"; }
  bool TempoReale() const override { return false; }
  void Scrivi(const uint8_t*, size_t) override {}
  size_t Leggi(uint8_t*, size_t) override { return 0; }
};

}  // namespace

std::unique_ptr<Linea> ApriLinea(const std::string& spec, std::string* errore) {
  std::string e;
  std::unique_ptr<Linea> l;
  if (spec == "none") {
    l = std::make_unique<LineaVuota>();
  } else if (spec == "pty") {
    l = ApriPty(&e);
  } else if (spec.rfind("tcp-listen:", 0) == 0) {
    l = ApriTcpAscolto(spec.substr(11), &e);
  } else if (spec.rfind("tcp:", 0) == 0) {
    std::string resto = spec.substr(4);
    // Splits at the last colon, so a host with colons of its own stays whole: "::1:5000" gives
    // "::1" and "5000".
    size_t due = resto.rfind(':');
    if (due == std::string::npos)
      e = "expected tcp:HOST:PORT";
    else
      l = ApriTcp(resto.substr(0, due), resto.substr(due + 1), &e);
  } else if (spec.find('/') != std::string::npos) {
    l = ApriDispositivo(spec, &e);
  } else {
    e = "unknown serial line \"" + spec +
        "\" (expected none, pty, a device path, tcp:HOST:PORT or tcp-listen:PORT)";
  }
  // `errore` may be null, and is written only on failure; after a success the caller's string
  // keeps its old text.
  if (!l && errore) *errore = e;
  return l;
}

}  // namespace host
