// What the fuzz targets share: one scratch root per process holding the
// terminal directory ("dir") and an empty working directory ("cwd"), and
// runs of program pieces on a fresh simulated terminal.
//
// The root is removed when the process ends. The replay driver also checks
// that nothing outside "dir" was created or changed while the inputs ran.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "host/session.h"
#include "platform/dosfile.h"

namespace fuzz {

struct Radice {
  std::string radice, dir, cwd;
};

inline const Radice& Cartelle() {
  // Never destroyed: the removal at exit still needs the names.
  static const Radice* r = [] {
    auto* p = new Radice;
    Radice& x = *p;
    const char* tmp = std::getenv("TMPDIR");
    std::string modello = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmo-fuzz-XXXXXX";
    if (::mkdtemp(modello.data()) == nullptr) std::abort();
    x.radice = modello;
    x.dir = x.radice + "/dir";
    x.cwd = x.radice + "/cwd";
    ::mkdir(x.dir.c_str(), 0700);
    ::mkdir(x.cwd.c_str(), 0700);
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(Cartelle().radice, e);
    });
    return p;
  }();
  return *r;
}

// Empties the terminal directory.
inline void Svuota() {
  std::error_code e;
  for (const auto& voce : std::filesystem::directory_iterator(Cartelle().dir, e))
    std::filesystem::remove_all(voce.path(), e);
}

inline void Metti(const std::string& nome, const uint8_t* dati, size_t n) {
  std::ofstream f(Cartelle().dir + "/" + nome, std::ios::binary);
  f.write(reinterpret_cast<const char*>(dati), static_cast<std::streamsize>(n));
}
inline void Metti(const std::string& nome, const std::string& dati) {
  Metti(nome, reinterpret_cast<const uint8_t*>(dati.data()), dati.size());
}

// The file's bytes; `esiste` false when it is missing.
inline std::string Prendi(const std::string& nome, bool* esiste = nullptr) {
  std::ifstream f(Cartelle().dir + "/" + nome, std::ios::binary);
  if (esiste) *esiste = static_cast<bool>(f);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs `pezzo` (or the whole program) on a fresh terminal in the terminal
// directory, driven by `script`, without the trace.
inline host::SessionResult Corri(const std::string& script, std::function<int()> pezzo = {}) {
  host::SessionOptions o;
  o.directory = Cartelle().dir;
  o.script = script;
  o.trace = false;
  return host::RunSession(o, std::move(pezzo));
}

// Reads the input a piece at a time.
class Lettore {
 public:
  Lettore(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint8_t Byte() { return pos_ < n_ ? d_[pos_++] : 0; }
  uint16_t Parola() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  // Up to `max` bytes, the length taken from the next byte.
  std::string Pezzo(size_t max) {
    size_t k = Byte() % (max + 1);
    if (k > n_ - pos_) k = n_ - pos_;
    std::string s(reinterpret_cast<const char*>(d_ + pos_), k);
    pos_ += k;
    return s;
  }
  std::string Resto() {
    std::string s(reinterpret_cast<const char*>(d_ + pos_), n_ - pos_);
    pos_ = n_;
    return s;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

// A finding: print what and abort, so libFuzzer keeps the input.
[[noreturn]] inline void Trovato(const char* cosa) {
  std::fprintf(stderr, "fuzz finding: %s\n", cosa);
  std::abort();
}

}  // namespace fuzz
