// Shared helpers of the download tests: a scratch terminal directory, a run
// of one piece of the download logic on the simulated terminal, and the
// bytes sent on the serial port as the trace shows them, with their times.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/session.h"

namespace prova_scarico {

class Cartella {
 public:
  Cartella() {
    char modello[] = "/tmp/velmo_dl_XXXXXX";
    percorso_ = ::mkdtemp(modello);
  }
  ~Cartella() {
    std::error_code e;
    std::filesystem::remove_all(percorso_, e);
  }
  const std::string& Percorso() const { return percorso_; }
  void Scrivi(const std::string& nome, const std::string& dati) const {
    std::ofstream(percorso_ + "/" + nome, std::ios::binary) << dati;
  }
  std::optional<std::string> Leggi(const std::string& nome) const {
    std::ifstream f(percorso_ + "/" + nome, std::ios::binary);
    if (!f) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool Esiste(const std::string& nome) const {
    return std::filesystem::exists(percorso_ + "/" + nome);
  }

 private:
  std::string percorso_;
};

inline host::SessionResult Corri(const Cartella& cartella, const std::string& script,
                                     std::function<void()> pezzo) {
  host::SessionOptions o;
  o.directory = cartella.Percorso();
  // A final wait keeps the script from running out while the piece still
  // polls the keyboard or the port.
  o.script = script + "\nwait 10m\n";
  return host::RunSession(o, [pezzo] {
    pezzo();
    return 0;
  });
}

// One byte put into the port's transmit buffer (INT 33h, AH 02h).
struct Invio {
  double t;
  uint8_t byte;
};

inline std::vector<Invio> Invii(const std::string& traccia) {
  std::vector<Invio> invii;
  std::istringstream righe(traccia);
  std::string riga;
  while (std::getline(righe, riga)) {
    double t;
    unsigned ax;
    if (std::sscanf(riga.c_str(), "t=%lf INT 33 AX=%4x", &t, &ax) == 2 && (ax >> 8) == 0x02)
      invii.push_back({t, static_cast<uint8_t>(ax & 0xFF)});
  }
  return invii;
}

inline int Conta(const std::string& traccia, const std::string& testo) {
  int n = 0;
  for (size_t p = traccia.find(testo); p != std::string::npos; p = traccia.find(testo, p + 1))
    ++n;
  return n;
}

inline std::string Testo(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

}  // namespace prova_scarico
