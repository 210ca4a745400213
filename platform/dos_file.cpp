// The buffered File of the DOS file layer. Every File owns a 64 KiB
// buffer: reading fills it with one read() at a time, writing collects the
// text-mode bytes in it and hands them to the system when it is full, on
// Svuota and on Chiudi. A file is opened through the confined open
// (dos_apertura.cpp) and checked with statx before any byte moves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/dos_interno.h"
#include "platform/dosfile.h"

namespace dos {

using namespace interno;

File::~File() { Chiudi(); }

File::File(File&& altro) noexcept { *this = std::move(altro); }

File& File::operator=(File&& altro) noexcept {
  if (this != &altro) {
    Chiudi();
    fd_ = altro.fd_;
    modo_ = altro.modo_;
    errore_ = altro.errore_;
    fineTesto_ = altro.fineTesto_;
    creato_ = altro.creato_;
    impronta_ = altro.impronta_;
    dimensione_ = altro.dimensione_;
    letti_ = altro.letti_;
    ultimaLetta_ = altro.ultimaLetta_;
    scritti_ = altro.scritti_;
    nome_ = std::move(altro.nome_);
    buf_ = std::move(altro.buf_);
    pos_ = altro.pos_;
    len_ = altro.len_;
    altro.fd_ = -1;
    altro.pos_ = altro.len_ = 0;
    altro.errore_ = altro.fineTesto_ = altro.creato_ = false;
  }
  return *this;
}

bool File::Apri(const char* nome, Modo modo) {
  Chiudi();
  errore_ = false;
  fineTesto_ = false;
  creato_ = false;
  letti_ = 0;
  ultimaLetta_ = false;
  pos_ = len_ = 0;
  if (!NomeValido(nome)) {
    errno = EINVAL;
    return false;
  }
  const Genere genere = modo == Modo::Lettura ? Genere::Lettura : Genere::Scrittura;
  if (Guastato(modo == Modo::Lettura ? Passo::Lettura : Passo::Apertura, nome)) {
    ErroreDiSistema(genere, nome);
    return false;
  }
  // A first look, so that a FIFO or a device is not even opened.
  struct stat st;
  bool c_e = Guarda(nome, &st);
  if (!c_e && errno != ENOENT) return AperturaFallita(nome, genere);
  if (c_e && !S_ISREG(st.st_mode)) return Rifiuta(nome, st.st_mode);

  int fd = -1;
  switch (modo) {
    case Modo::Lettura:
      if (!c_e) return false;  // a missing file, nothing to say
      fd = ApriNome(nome, O_RDONLY | O_NONBLOCK, 0);
      break;
    case Modo::Scrittura:
      // Always a new file: a stale one of that name (left by an interrupted
      // run, or linked to another name) is removed, never written through.
      // The removal reaches the disk before the new file is made: a power
      // cut could otherwise keep a later rename of the new name without the
      // removal and the create, and give the stale file the new one's place.
      if (c_e) {
        if (::unlinkat(Directory_fd(), nome, 0) != 0 && errno != ENOENT) {
          ErroreDiSistema(genere, nome);
          return false;
        }
        if (!SincronizzaDirectory()) return false;
      }
      fd = ApriNome(nome, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK, 0666);
      break;
    case Modo::Aggiunta:
      if (c_e && st.st_nlink > 1) return RifiutaCollegamenti(nome, st.st_nlink);
      fd = c_e ? ApriNome(nome, O_WRONLY | O_APPEND | O_NONBLOCK, 0)
               : ApriNome(nome, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NONBLOCK, 0666);
      creato_ = !c_e;
      break;
  }
  if (fd < 0) {
    creato_ = false;
    return AperturaFallita(nome, genere);
  }
  // What was opened is what was looked at: a plain file, and (written in
  // place) one with no other name.
  struct statx x{};
  Impronta impronta;
  if (!Timbra(fd, "", AT_EMPTY_PATH, &impronta, &x) || !S_ISREG(x.stx_mode) ||
      (modo == Modo::Aggiunta && x.stx_nlink != 1)) {
    bool regolare = S_ISREG(x.stx_mode);
    ::close(fd);
    creato_ = false;
    return regolare ? RifiutaCollegamenti(nome, x.stx_nlink) : Rifiuta(nome, x.stx_mode);
  }
  // O_NONBLOCK stays: it only kept the open of a FIFO from waiting, and a
  // plain file's reads and writes take no notice of it.
  try {
    buf_ = std::make_unique_for_overwrite<uint8_t[]>(DIMENSIONE_BUFFER);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    creato_ = false;
    errno = ENOMEM;
    return false;
  }
  fd_ = fd;
  modo_ = modo;
  nome_ = nome;
  dimensione_ = impronta.dimensione;
  impronta_ = impronta;
  return true;
}

bool File::PrendiImpronta(Impronta* impronta) const {
  struct statx x{};
  return fd_ >= 0 && Timbra(fd_, "", AT_EMPTY_PATH, impronta, &x);
}

bool File::Riempi() {
  if (fd_ < 0 || modo_ != Modo::Lettura || fineTesto_) return false;
  // A short read that brought the bytes up to the size the open found was
  // the last: no read is made to be told so. (A short read before that size
  // is no end: an I/O error may stop a read short, and the next one says so.)
  long n = ultimaLetta_ ? 0 : LeggiGrezzo(buf_.get(), DIMENSIONE_BUFFER);
  if (n <= 0) {
    // The end of the file; after a read error Errore() tells it apart.
    fineTesto_ = true;
    pos_ = len_ = 0;
    return false;
  }
  letti_ += n;
  ultimaLetta_ = static_cast<size_t>(n) < DIMENSIONE_BUFFER && letti_ == dimensione_;
  pos_ = 0;
  len_ = static_cast<size_t>(n);
  return true;
}

namespace {

// One read of an open file: the fault hook first, then `leggi` again while a
// signal breaks it off. An error marks the file and is reported.
template <typename Leggi>
long LetturaControllata(bool& errore, const std::string& nome, Leggi leggi) {
  if (Guastato(Passo::Lettura, nome.c_str())) {
    errore = true;
    ErroreDiSistema(Genere::Lettura, nome.c_str());
    return -1;
  }
  ssize_t n;
  do {
    n = leggi();
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    errore = true;
    ErroreDiSistema(Genere::Lettura, nome.c_str());
    return -1;
  }
  return static_cast<long>(n);
}

}  // namespace

long File::LeggiGrezzo(void* dati, size_t max) {
  if (fd_ < 0 || modo_ != Modo::Lettura || errore_) return errore_ ? -1 : 0;
  return LetturaControllata(errore_, nome_, [&] { return ::read(fd_, dati, max); });
}

long File::LeggiA(void* dati, size_t max, long long posizione) {
  if (fd_ < 0 || modo_ != Modo::Lettura || errore_) return errore_ ? -1 : 0;
  return LetturaControllata(errore_, nome_, [&] { return ::pread(fd_, dati, max, static_cast<off_t>(posizione)); });
}

size_t File::LeggiBlocco(uint8_t* dati, size_t max) {
  if (fd_ < 0 || modo_ != Modo::Lettura) return 0;
  size_t k = 0;
  while (k < max) {
    if (pos_ == len_ && !Riempi()) break;
    const uint8_t* p = buf_.get() + pos_;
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

// Hands n bytes to the system; each call is one write step of the file. A
// short write goes on with the rest; one that writes nothing is a full disk.
bool File::Consegna(const uint8_t* p, size_t n) {
  if (errore_) return false;
  if (n == 0) return true;
  if (Guastato(Passo::Scrittura, nome_.c_str())) {
    errore_ = true;
    ErroreDiSistema(Genere::Scrittura, nome_.c_str());
    return false;
  }
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      errore_ = true;
      ErroreDiSistema(Genere::Scrittura, nome_.c_str());
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      errore_ = true;
      ErroreDiSistema(Genere::Scrittura, nome_.c_str());
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    dimensione_ += w;
    scritti_ += w;
  }
  return true;
}

bool File::Scrivi(int carattere) {
  if (fd_ < 0 || modo_ == Modo::Lettura || errore_) return false;
  if (pos_ + 2 > DIMENSIONE_BUFFER) {
    bool ok = Consegna(buf_.get(), pos_);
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
        bool ok = Consegna(buf_.get(), pos_);
        pos_ = 0;
        if (!ok) return false;
      }
      size_t k = std::min(pezzo, DIMENSIONE_BUFFER - pos_);
      std::memcpy(buf_.get() + pos_, p, k);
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

bool File::ScriviGrezzo(const void* dati, size_t n) {
  if (fd_ < 0 || modo_ == Modo::Lettura || errore_) return false;
  if (pos_ > 0) {
    bool ok = Consegna(buf_.get(), pos_);
    pos_ = 0;
    if (!ok) return false;
  }
  return Consegna(static_cast<const uint8_t*>(dati), n);
}

bool File::ScriviA(const void* dati, size_t n, long long posizione) {
  if (fd_ < 0 || modo_ == Modo::Lettura || errore_ || pos_ > 0) return false;
  if (Guastato(Passo::Scrittura, nome_.c_str())) {
    errore_ = true;
    ErroreDiSistema(Genere::Scrittura, nome_.c_str());
    return false;
  }
  // A write at a place needs the file without O_APPEND, which would send it
  // to the end whatever the place.
  if (modo_ == Modo::Aggiunta) ::fcntl(fd_, F_SETFL, 0);
  const uint8_t* p = static_cast<const uint8_t*>(dati);
  off_t dove = static_cast<off_t>(posizione);
  while (n > 0) {
    ssize_t w = ::pwrite(fd_, p, n, dove);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      errore_ = true;
      ErroreDiSistema(Genere::Scrittura, nome_.c_str());
      if (modo_ == Modo::Aggiunta) ::fcntl(fd_, F_SETFL, O_APPEND);
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    dove += w;
    scritti_ += w;
  }
  if (dove > dimensione_) dimensione_ = dove;
  if (modo_ == Modo::Aggiunta) ::fcntl(fd_, F_SETFL, O_APPEND);
  return true;
}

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

long long File::DimensioneAttuale() const { return fd_ < 0 ? -1 : dimensione_; }

bool File::Tronca(long long dimensione) {
  if (fd_ < 0 || modo_ == Modo::Lettura) return false;
  if (Guastato(Passo::Troncamento, nome_.c_str())) {
    ErroreDiSistema(Genere::Scrittura, nome_.c_str());
    return false;
  }
  int r;
  do {
    r = ::ftruncate(fd_, static_cast<off_t>(dimensione));
  } while (r != 0 && errno == EINTR);
  if (r != 0) ErroreDiSistema(Genere::Scrittura, nome_.c_str());
  else dimensione_ = dimensione;
  return r == 0;
}

bool File::Svuota() {
  if (fd_ < 0 || modo_ == Modo::Lettura) return fd_ >= 0;
  if (errore_) return false;
  if (Guastato(Passo::Svuotamento, nome_.c_str())) {
    errore_ = true;
    ErroreDiSistema(Genere::Scrittura, nome_.c_str());
    return false;
  }
  bool ok = Consegna(buf_.get(), pos_);
  pos_ = 0;
  return ok;
}

bool File::Sincronizza() {
  if (fd_ < 0 || modo_ == Modo::Lettura || !Svuota()) return false;
  if (!Sincronizzato(fd_, nome_.c_str())) {
    errore_ = true;
    return false;
  }
  // A file this open created has a new name: that too must reach the disk.
  if (creato_ && !SincronizzaDirectory()) {
    errore_ = true;
    return false;
  }
  creato_ = false;
  return true;
}

bool File::Chiudi() {
  if (fd_ < 0) {
    buf_.reset();
    return !errore_;
  }
  bool ok = true;
  if (modo_ != Modo::Lettura) ok = Svuota();
  if (::close(fd_) != 0 && modo_ != Modo::Lettura) ok = false;
  fd_ = -1;
  buf_.reset();
  pos_ = len_ = 0;
  if (!ok) errore_ = true;
  return ok && !errore_;
}

}  // namespace dos
