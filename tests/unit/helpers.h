// Shared helpers of the unit tests: a scratch terminal directory and runs of
// program pieces on a fresh simulated terminal.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/session.h"

namespace test {

// A fresh terminal directory, removed at the end of the test.
class Cartella {
 public:
  Cartella() {
    char modello[] = "/tmp/velmo-test-XXXXXX";
    percorso_ = ::mkdtemp(modello);
  }
  ~Cartella() {
    std::error_code e;
    std::filesystem::remove_all(percorso_, e);
  }
  const std::string& Percorso() const { return percorso_; }
  std::string File(const std::string& nome) const { return percorso_ + "/" + nome; }
  void Scrivi(const std::string& nome, const std::string& dati) const {
    std::ofstream f(File(nome), std::ios::binary);
    f << dati;
  }
  std::string Leggi(const std::string& nome) const {
    std::ifstream f(File(nome), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool Esiste(const std::string& nome) const { return std::filesystem::exists(File(nome)); }

 private:
  std::string percorso_;
};

// Runs `pezzo` on a fresh terminal in `dir` with the script `script`.
inline host::SessionResult Corri(const Cartella& dir, const std::string& script,
                                     std::function<int()> pezzo = {}) {
  host::SessionOptions o;
  o.directory = dir.Percorso();
  o.script = script;
  return host::RunSession(o, std::move(pezzo));
}

// The trace lines without their time ("INT 31 AX=0009 BX=0001 CX=0000 DX=0000").
inline std::vector<std::string> Interrupt(const std::string& traccia) {
  std::vector<std::string> out;
  std::istringstream in(traccia);
  std::string l;
  while (std::getline(in, l)) {
    size_t sp = l.find(' ');
    out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
  }
  return out;
}

}  // namespace test
