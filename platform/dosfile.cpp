// The terminal's DOS files on a POSIX file system, rooted at the terminal
// directory. Every File owns a 64 KiB buffer: reading fills it with one
// read() at a time, writing collects the text-mode bytes in it and hands
// them to the system when it is full, on Svuota and on Chiudi.
#include "platform/dosfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace dos {
namespace {

constexpr size_t DIMENSIONE_BUFFER = 64 * 1024;

std::string g_directory = ".";
Guasto g_guasto = nullptr;

// True when the fault hook wants this step to fail; errno is then set as a
// full disk would set it.
bool Guastato(Passo passo, const char* nome) {
  if (g_guasto != nullptr && g_guasto(passo, nome)) {
    errno = ENOSPC;
    return true;
  }
  return false;
}

std::string Percorso(const char* nome) { return g_directory + "/" + nome; }

bool CarattereValido(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("_-$~!#%&@(){}'^", c) != nullptr && c != 0;
}

// Syncs the terminal directory, so that a rename or a new name is on disk.
bool SincronizzaDirectory() {
  if (Guastato(Passo::Sincronizzazione, ".")) return false;
  int fd = ::open(g_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a directory
  ::close(fd);
  return ok;
}

}  // namespace

void ImpostaDirectory(const std::string& percorso) {
  g_directory = percorso.empty() ? std::string(".") : percorso;
}

const std::string& Directory() { return g_directory; }

bool NomeValido(const char* nome) {
  if (nome == nullptr) return false;
  size_t base = 0, estensione = 0;
  bool punto = false;
  for (const char* p = nome; *p != 0; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '.') {
      if (punto) return false;
      punto = true;
      continue;
    }
    if (!CarattereValido(c)) return false;
    if (punto) {
      if (++estensione > 3) return false;
    } else if (++base > 8) {
      return false;
    }
  }
  if (base == 0) return false;
  if (punto && estensione == 0) return false;
  return true;
}

File::~File() { Chiudi(false); }

File::File(File&& altro) noexcept { *this = std::move(altro); }

File& File::operator=(File&& altro) noexcept {
  if (this != &altro) {
    Chiudi(false);
    fd_ = altro.fd_;
    modo_ = altro.modo_;
    errore_ = altro.errore_;
    fineTesto_ = altro.fineTesto_;
    nome_ = std::move(altro.nome_);
    buf_ = altro.buf_;
    pos_ = altro.pos_;
    len_ = altro.len_;
    altro.fd_ = -1;
    altro.buf_ = nullptr;
    altro.pos_ = altro.len_ = 0;
    altro.errore_ = altro.fineTesto_ = false;
  }
  return *this;
}

bool File::Apri(const char* nome, Modo modo) {
  Chiudi(false);
  errore_ = false;
  fineTesto_ = false;
  pos_ = len_ = 0;
  if (!NomeValido(nome)) {
    errno = EINVAL;
    return false;
  }
  int flag = O_CLOEXEC;
  switch (modo) {
    case Modo::Lettura: flag |= O_RDONLY; break;
    case Modo::Scrittura: flag |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Modo::Aggiunta: flag |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  if (modo != Modo::Lettura && Guastato(Passo::Apertura, nome)) return false;
  std::string percorso = Percorso(nome);
  int fd;
  do {
    fd = ::open(percorso.c_str(), flag, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  if (modo == Modo::Lettura) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      return false;
    }
  }
  buf_ = new (std::nothrow) uint8_t[DIMENSIONE_BUFFER];
  if (buf_ == nullptr) {
    ::close(fd);
    errno = ENOMEM;
    return false;
  }
  fd_ = fd;
  modo_ = modo;
  nome_ = nome;
  return true;
}

bool File::Riempi() {
  if (fd_ < 0 || modo_ != Modo::Lettura || fineTesto_) return false;
  ssize_t n;
  do {
    n = ::read(fd_, buf_, DIMENSIONE_BUFFER);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // The end of the file, or a read error, which ends the reading alike.
    fineTesto_ = true;
    pos_ = len_ = 0;
    return false;
  }
  pos_ = 0;
  len_ = static_cast<size_t>(n);
  return true;
}

size_t File::LeggiBlocco(uint8_t* dati, size_t max) {
  if (fd_ < 0 || modo_ != Modo::Lettura) return 0;
  size_t k = 0;
  while (k < max) {
    if (pos_ == len_ && !Riempi()) break;
    const uint8_t* p = buf_ + pos_;
    size_t disponibili = len_ - pos_;
    // At most as many bytes as fit: CRs take no room, so the piece may be
    // longer than what is left of `dati` only by the CRs in it.
    size_t pezzo = std::min(disponibili, max - k);
    const void* z = std::memchr(p, 0x1A, pezzo);
    const uint8_t* fine = z ? static_cast<const uint8_t*>(z) : p + pezzo;
    for (const uint8_t* q = p; q < fine;) {
      const void* cr = std::memchr(q, '\r', static_cast<size_t>(fine - q));
      const uint8_t* fino = cr ? static_cast<const uint8_t*>(cr) : fine;
      std::memcpy(dati + k, q, static_cast<size_t>(fino - q));
      k += static_cast<size_t>(fino - q);
      q = cr ? fino + 1 : fine;
    }
    pos_ += static_cast<size_t>(fine - p);
    if (z) {
      fineTesto_ = true;
      len_ = pos_ = 0;
      break;
    }
  }
  return k;
}

// Writing collects bytes in buf_[0, pos_) and keeps len_ at 0, so that a
// Leggi on a file open for writing finds nothing to read.

// Hands n bytes to the system; each call is one write step of the file.
bool File::ScriviGrezzo(const uint8_t* p, size_t n) {
  if (errore_) return false;
  if (n == 0) return true;
  if (Guastato(Passo::Scrittura, nome_.c_str())) {
    errore_ = true;
    return false;
  }
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      errore_ = true;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      errore_ = true;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool File::Scrivi(int carattere) {
  if (fd_ < 0 || modo_ == Modo::Lettura || errore_) return false;
  if (pos_ + 2 > DIMENSIONE_BUFFER) {
    bool ok = ScriviGrezzo(buf_, pos_);
    pos_ = 0;
    if (!ok) return false;
  }
  uint8_t c = static_cast<uint8_t>(carattere);
  if (c == '\n') buf_[pos_++] = '\r';
  buf_[pos_++] = c;
  return true;
}

bool File::ScriviBytes(const void* dati, size_t n) {
  if (fd_ < 0 || modo_ == Modo::Lettura || errore_) return false;
  const uint8_t* p = static_cast<const uint8_t*>(dati);
  while (n > 0) {
    // Copy up to the next LF in one piece, then the CR LF pair.
    const void* lf = std::memchr(p, '\n', n);
    size_t pezzo = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - p) : n;
    while (pezzo > 0) {
      if (pos_ == DIMENSIONE_BUFFER) {
        bool ok = ScriviGrezzo(buf_, pos_);
        pos_ = 0;
        if (!ok) return false;
      }
      size_t k = std::min(pezzo, DIMENSIONE_BUFFER - pos_);
      std::memcpy(buf_ + pos_, p, k);
      pos_ += k;
      p += k;
      n -= k;
      pezzo -= k;
    }
    if (lf) {
      if (!Scrivi('\n')) return false;
      ++p;
      --n;
    }
  }
  return true;
}

bool File::ScriviTesto(const char* testo) { return ScriviBytes(testo, std::strlen(testo)); }

bool File::Stampa(const char* formato, ...) {
  char breve[256];
  va_list ap;
  va_start(ap, formato);
  int n = std::vsnprintf(breve, sizeof breve, formato, ap);
  va_end(ap);
  if (n < 0) return false;
  if (static_cast<size_t>(n) < sizeof breve) return ScriviBytes(breve, static_cast<size_t>(n));
  std::vector<char> lungo(static_cast<size_t>(n) + 1);
  va_start(ap, formato);
  std::vsnprintf(lungo.data(), lungo.size(), formato, ap);
  va_end(ap);
  return ScriviBytes(lungo.data(), static_cast<size_t>(n));
}

bool File::Svuota(bool sincronizza) {
  if (fd_ < 0 || modo_ == Modo::Lettura) return fd_ >= 0;
  if (errore_) return false;
  if (Guastato(Passo::Svuotamento, nome_.c_str())) {
    errore_ = true;
    return false;
  }
  bool ok = ScriviGrezzo(buf_, pos_);
  pos_ = 0;
  if (!ok) return false;
  if (sincronizza) {
    if (Guastato(Passo::Sincronizzazione, nome_.c_str()) || ::fsync(fd_) != 0) {
      errore_ = true;
      return false;
    }
  }
  return true;
}

bool File::Chiudi(bool sincronizza) {
  if (fd_ < 0) {
    delete[] buf_;
    buf_ = nullptr;
    return !errore_;
  }
  bool ok = true;
  if (modo_ != Modo::Lettura) ok = Svuota(sincronizza);
  if (::close(fd_) != 0 && modo_ != Modo::Lettura) ok = false;
  fd_ = -1;
  delete[] buf_;
  buf_ = nullptr;
  pos_ = len_ = 0;
  if (!ok) errore_ = true;
  return ok && !errore_;
}

bool Esiste(const char* nome) {
  if (!NomeValido(nome)) return false;
  struct stat st;
  return ::stat(Percorso(nome).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long long Dimensione(const char* nome) {
  if (!NomeValido(nome)) return -1;
  struct stat st;
  if (::stat(Percorso(nome).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

bool Rimuovi(const char* nome) {
  if (!NomeValido(nome)) {
    errno = EINVAL;
    return false;
  }
  if (Guastato(Passo::Rimozione, nome)) return false;
  return ::unlink(Percorso(nome).c_str()) == 0;
}

bool Rinomina(const char* vecchio, const char* nuovo) {
  if (!NomeValido(vecchio) || !NomeValido(nuovo)) {
    errno = EINVAL;
    return false;
  }
  if (Guastato(Passo::Rinomina, vecchio)) return false;
  std::string da = Percorso(vecchio), a = Percorso(nuovo);
  if (::renameat2(AT_FDCWD, da.c_str(), AT_FDCWD, a.c_str(), RENAME_NOREPLACE) == 0) {
    SincronizzaDirectory();
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without RENAME_NOREPLACE: a new link fails when the
  // name is taken, so the old file is never replaced.
  if (::link(da.c_str(), a.c_str()) != 0) return false;
  if (::unlink(da.c_str()) != 0) {
    ::unlink(a.c_str());
    return false;
  }
  SincronizzaDirectory();
  return true;
}

bool Sostituisci(const char* provvisorio, const char* destinazione) {
  if (!NomeValido(provvisorio) || !NomeValido(destinazione)) {
    errno = EINVAL;
    return false;
  }
  if (Guastato(Passo::Rinomina, provvisorio)) return false;
  if (::rename(Percorso(provvisorio).c_str(), Percorso(destinazione).c_str()) != 0) return false;
  return SincronizzaDirectory();
}

void ImpostaGuasto(Guasto guasto) { g_guasto = guasto; }

}  // namespace dos
