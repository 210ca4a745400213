/*
 * Writes data to disk, turns semicolon-separated export lines into CSV, and reads durations.
 * ScriviAtomico fills a temporary file and renames it over the target, so a reader finds either
 * the old file or the whole new one. CsvDaEsportazione splits the raw bytes first and converts
 * each field from code page 437 to UTF-8 afterwards.
 */
#include "host/ricezione.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"

namespace host {

bool ScriviAtomico(const std::string& percorso, const std::vector<uint8_t>& dati,
                   std::string* errore) {
  size_t barra = percorso.rfind('/');
  std::string cartella = barra == std::string::npos ? "." : percorso.substr(0, barra + 1);
  // Kept in the target's directory, since rename cannot cross file systems.
  std::string modello = percorso + ".tmp-XXXXXX";
  std::vector<char> nome(modello.begin(), modello.end());
  nome.push_back('\0');
  int fd = ::mkostemp(nome.data(), O_CLOEXEC);
  if (fd < 0) {
    *errore = "cannot create " + percorso + ": " + std::strerror(errno);
    return false;
  }
  auto fallisci = [&](const char* cosa) {
    *errore = std::string("cannot ") + cosa + " " + percorso + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(nome.data());
    return false;
  };
  // The umask can only be read by setting it, so it is put back at once. The owner-only mode from
  // mkostemp is then widened: 022 gives 0644.
  mode_t maschera = ::umask(0);
  ::umask(maschera);
  if (::fchmod(fd, 0666 & ~maschera) != 0) return fallisci("create");
  size_t fatto = 0;
  while (fatto < dati.size()) {
    ssize_t w = ::write(fd, dati.data() + fatto, dati.size() - fatto);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return fallisci("write");
    fatto += static_cast<size_t>(w);
  }
  // Must come before the rename, or a crash could leave the final name on incomplete data.
  if (::fsync(fd) != 0) return fallisci("write");
  // Not handled through fallisci, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    fd = -1;
    *errore = "cannot write " + percorso + ": " + std::strerror(errno);
    ::unlink(nome.data());
    return false;
  }
  if (::rename(nome.data(), percorso.c_str()) != 0) {
    *errore = "cannot write " + percorso + ": " + std::strerror(errno);
    ::unlink(nome.data());
    return false;
  }
  // Asks for the rename itself to reach the disk; a failure here is not reported, as the file is
  // already in place.
  int d = ::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return true;
}

namespace {

void Campo(std::string& out, const std::string& testo) {
  bool virgolette = testo.find_first_of(",\"\r\n") != std::string::npos;
  if (!virgolette) {
    out += testo;
    return;
  }
  out += '"';
  for (char c : testo) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string Utf8(const std::vector<uint8_t>& dati, size_t da, size_t a) {
  std::string s;
  for (size_t i = da; i < a; ++i) cp437::AggiungiUtf8(s, dati[i]);
  return s;
}

}  // namespace

std::string CsvDaEsportazione(const std::vector<uint8_t>& dati) {
  std::string out = "code,quantity\r\n";
  size_t i = 0;
  while (i < dati.size()) {
    size_t fine = i;
    while (fine < dati.size() && dati[fine] != '\n') ++fine;
    size_t prossimo = fine + 1;
    if (fine > i && dati[fine - 1] == '\r') --fine;
    if (fine > i) {
      // The last semicolon splits the line, so a code may contain others: A;B;2,5 becomes A;B,2.5.
      // Without one, the whole line is the code and the quantity stays empty.
      size_t punto = fine;
      for (size_t k = i; k < fine; ++k)
        if (dati[k] == ';') punto = k;
      Campo(out, Utf8(dati, i, punto));
      out += ',';
      if (punto < fine) {
        std::string q = Utf8(dati, punto + 1, fine);
        for (char& c : q)
          if (c == ',') c = '.';
        Campo(out, q);
      }
      out += "\r\n";
    }
    i = prossimo;
  }
  return out;
}

bool LeggiDurata(const std::string& testo, double* secondi) {
  if (testo.empty()) return false;
  char* fine = nullptr;
  double v = std::strtod(testo.c_str(), &fine);
  // Refuses text without a number, infinity, NaN and negatives, leaving secondi untouched.
  if (fine == testo.c_str() || !std::isfinite(v) || v < 0) return false;
  std::string unita(fine);
  // So 1.5m gives 90 and 250ms gives 0.25.
  if (unita.empty() || unita == "s") *secondi = v;
  else if (unita == "ms") *secondi = v / 1000;
  else if (unita == "m") *secondi = v * 60;
  else return false;
  return true;
}

}  // namespace host
