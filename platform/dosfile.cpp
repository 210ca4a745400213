// The terminal's DOS files on a POSIX file system, rooted at one descriptor
// of the terminal directory. Every File owns a 64 KiB buffer: reading fills
// it with one read() at a time, writing collects the text-mode bytes in it
// and hands them to the system when it is full, on Svuota and on Chiudi.
//
// Every name is opened relative to the directory descriptor with openat2
// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), or with openat and O_NOFOLLOW on
// a kernel without it; names are single 8.3 components, so both confine the
// open to the directory. Opens are non-blocking and checked with fstat
// before any byte moves, so a FIFO or a device never holds the program up.
#include "platform/dosfile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <vector>

#include "platform/backend.h"

namespace dos {
namespace {

constexpr size_t DIMENSIONE_BUFFER = 64 * 1024;

std::string g_directory = ".";
int g_dirfd = -1;
bool g_dirAperta = false;  // the open of g_directory was made (g_dirfd, or g_erroreDir)
int g_erroreDir = 0;
bool g_openat2 = true;
Guasto g_guasto = nullptr;

// What went wrong last, for the message at the end of the program.
enum class Genere { Nessuno, Rifiuto, Lettura, Scrittura };
struct Problema {
  Genere genere = Genere::Nessuno;
  std::string file, testo;  // testo: the whole sentence for a refusal, the cause otherwise
};
Problema g_problema;
std::vector<std::string> g_note;
std::set<std::string> g_dette;  // notes given out for this directory: each is said once
std::string g_motivoFine, g_fileFine;

// The directory is looked up by its path once (by ImpostaDirectory, or at
// the first use of "." without one); from then on every name is taken
// relative to that descriptor, whatever is later put at the path. A
// directory that could not be opened is not looked for again.
int Directory_fd() {
  if (!g_dirAperta) {
    g_dirfd = ::open(g_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    g_erroreDir = g_dirfd < 0 ? errno : 0;
    g_dirAperta = true;
  }
  if (g_dirfd < 0) errno = g_erroreDir;
  return g_dirfd;
}

// True when the fault hook wants this step to fail; errno is then set as a
// full disk (writes) or a failing one (reads) would set it.
bool Guastato(Passo passo, const char* nome) {
  if (g_guasto != nullptr && g_guasto(passo, nome)) {
    errno = passo == Passo::Lettura ? EIO : ENOSPC;
    return true;
  }
  return false;
}

std::string InDirectory(const char* nome) { return std::string(nome) + " in " + g_directory; }

void Registra(Genere genere, const char* nome, std::string testo) {
  g_problema = {genere, nome, std::move(testo)};
  std::string nota;
  switch (genere) {
    case Genere::Rifiuto: nota = g_problema.testo; break;
    case Genere::Lettura: nota = InDirectory(nome) + " could not be read: " + g_problema.testo; break;
    case Genere::Scrittura: nota = InDirectory(nome) + " could not be written: " + g_problema.testo; break;
    case Genere::Nessuno: return;
  }
  Annota(nota);
}

// An error of the system call just made (errno), reading or writing `nome`.
void ErroreDiSistema(Genere genere, const char* nome) {
  int e = errno;
  Registra(genere, nome, std::strerror(e));
  errno = e;
}

// ---- the commit path: the one fsync of the file layer
//
// Every sync of a file or of the directory is made here. The real call comes
// first, made again while a signal breaks it off; then the fault hook sees
// it, done, with its result in errno (0: it succeeded), and may still make
// it fail (with the error it leaves in errno, EINTR making the sync again,
// or ENOSPC). `nome` is the file, or "." for the directory, which some file
// systems cannot sync (EINVAL): nothing to wait for there.
bool Sincronizzato(int fd, const char* nome) {
  const bool directory = std::strcmp(nome, ".") == 0;
  for (;;) {
    int e = ::fsync(fd) == 0 ? 0 : errno;
    if (g_guasto != nullptr) {
      errno = e;
      if (g_guasto(Passo::Sincronizzazione, nome)) e = errno != 0 ? errno : ENOSPC;
    }
    if (e == EINTR) continue;
    if (e == 0 || (directory && e == EINVAL)) return true;
    errno = e;
    ErroreDiSistema(Genere::Scrittura, nome);
    return false;
  }
}

const char* CheCosE(mode_t m) {
  if (S_ISLNK(m)) return "a symbolic link";
  if (S_ISDIR(m)) return "a directory";
  if (S_ISFIFO(m)) return "a FIFO (named pipe)";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISSOCK(m)) return "a socket";
  return "not a regular file";
}

// `nome` is there but is no plain file: refused, with what it is.
bool Rifiuta(const char* nome, mode_t m) {
  Registra(Genere::Rifiuto, nome, InDirectory(nome) + " is " + CheCosE(m) + ", not a file");
  errno = S_ISDIR(m) ? EISDIR : EINVAL;
  return false;
}

bool RifiutaCollegamenti(const char* nome, nlink_t n) {
  std::string altri = std::to_string(n - 1) + (n == 2 ? " other hard link" : " other hard links");
  Registra(Genere::Rifiuto, nome,
           InDirectory(nome) + " has " + altri + ": writing it in place would change another file too");
  errno = EMLINK;
  return false;
}

// What the name is, without following it. False with errno when it cannot
// be told (ENOENT: there is nothing of that name).
bool Guarda(const char* nome, struct stat* st) {
  int d = Directory_fd();
  if (d < 0) return false;
  return ::fstatat(d, nome, st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens one name of the directory; links are never followed.
int ApriNome(const char* nome, int flag, mode_t permessi) {
  int d = Directory_fd();
  if (d < 0) return -1;
  flag |= O_CLOEXEC | O_NOFOLLOW;
  int fd;
  if (g_openat2) {
    open_how come{};
    come.flags = static_cast<uint64_t>(flag);
    come.mode = (flag & O_CREAT) ? permessi : 0;
    come.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    do {
      fd = static_cast<int>(::syscall(SYS_openat2, d, nome, &come, sizeof come));
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ENOSYS) return fd;
    g_openat2 = false;  // an older kernel: one name at a time with O_NOFOLLOW
  }
  do {
    fd = ::openat(d, nome, flag, permessi);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// An open that failed: the reason, told as a refusal when the name turned
// out to be no plain file.
bool AperturaFallita(const char* nome, Genere genere) {
  int e = errno;
  struct stat st;
  if ((e == ELOOP || e == EEXIST || e == ENXIO || e == EISDIR || e == ENOTDIR) && Guarda(nome, &st) &&
      !S_ISREG(st.st_mode))
    return Rifiuta(nome, st.st_mode);
  errno = e;
  if (e != ENOENT) ErroreDiSistema(genere, nome);
  return false;
}

bool CarattereValido(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("_-$~!#%&@(){}'^", c) != nullptr && c != 0;
}

// The process holding a lock on the directory (dev, inode), from /proc/locks.
std::string ChiTieneLaDirectory(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  char atteso[64];
  std::snprintf(atteso, sizeof atteso, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  for (std::string riga; std::getline(locks, riga);) {
    std::istringstream in(riga);
    std::string n, tipo, avviso, accesso, pid, chi;
    in >> n >> tipo;
    if (tipo == "->") in >> tipo;  // a waiter
    in >> avviso >> accesso >> pid >> chi;
    if (tipo != "FLOCK" || chi != atteso) continue;
    std::string nome;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, nome);
    return "process " + pid + (nome.empty() ? "" : " (" + nome + ")");
  }
  return "another process";
}

}  // namespace

void ImpostaDirectory(const std::string& percorso) {
  if (g_dirfd >= 0) ::close(g_dirfd);
  g_dirfd = -1;
  g_dirAperta = false;
  g_directory = percorso.empty() ? std::string(".") : percorso;
  g_problema = {};
  g_dette.clear();
  Directory_fd();
}

const std::string& Directory() { return g_directory; }

int DescrittoreDirectory() { return Directory_fd(); }

bool BloccaDirectory(std::string* errore) {
  int d = Directory_fd();
  if (d < 0) {
    if (errore) *errore = "the terminal directory " + g_directory + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  if (::flock(d, LOCK_EX | LOCK_NB) == 0) return true;
  if (errore) {
    struct stat st{};
    ::fstat(d, &st);
    *errore = errno == EWOULDBLOCK
                  ? "the terminal directory " + g_directory + " is in use by " + ChiTieneLaDirectory(st) +
                        "; only one program may work on it at a time"
                  : "the terminal directory " + g_directory + " cannot be locked: " + std::strerror(errno);
  }
  return false;
}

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
    identita_ = altro.identita_;
    dimensione_ = altro.dimensione_;
    scritti_ = altro.scritti_;
    nome_ = std::move(altro.nome_);
    buf_ = altro.buf_;
    pos_ = altro.pos_;
    len_ = altro.len_;
    altro.fd_ = -1;
    altro.buf_ = nullptr;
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
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (modo == Modo::Aggiunta && st.st_nlink != 1)) {
    bool regolare = S_ISREG(st.st_mode);
    ::close(fd);
    creato_ = false;
    return regolare ? RifiutaCollegamenti(nome, st.st_nlink) : Rifiuta(nome, st.st_mode);
  }
  // From here on the file blocks as any file does.
  ::fcntl(fd, F_SETFL, (modo == Modo::Aggiunta ? O_APPEND : 0));
  buf_ = new (std::nothrow) uint8_t[DIMENSIONE_BUFFER];
  if (buf_ == nullptr) {
    ::close(fd);
    creato_ = false;
    errno = ENOMEM;
    return false;
  }
  fd_ = fd;
  modo_ = modo;
  nome_ = nome;
  dimensione_ = static_cast<long long>(st.st_size);
  identita_ = (static_cast<uint64_t>(st.st_dev) << 40) ^ static_cast<uint64_t>(st.st_ino);
  return true;
}

bool File::Riempi() {
  if (fd_ < 0 || modo_ != Modo::Lettura || fineTesto_) return false;
  long n = LeggiGrezzo(buf_, DIMENSIONE_BUFFER);
  if (n <= 0) {
    // The end of the file; after a read error Errore() tells it apart.
    fineTesto_ = true;
    pos_ = len_ = 0;
    return false;
  }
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
    bool ok = Consegna(buf_, pos_);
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
        bool ok = Consegna(buf_, pos_);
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

bool File::ScriviGrezzo(const void* dati, size_t n) {
  if (fd_ < 0 || modo_ == Modo::Lettura || errore_) return false;
  if (pos_ > 0) {
    bool ok = Consegna(buf_, pos_);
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
  bool ok = Consegna(buf_, pos_);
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
    delete[] buf_;
    buf_ = nullptr;
    return !errore_;
  }
  bool ok = true;
  if (modo_ != Modo::Lettura) ok = Svuota();
  if (::close(fd_) != 0 && modo_ != Modo::Lettura) ok = false;
  fd_ = -1;
  delete[] buf_;
  buf_ = nullptr;
  pos_ = len_ = 0;
  if (!ok) errore_ = true;
  return ok && !errore_;
}

bool Esiste(const char* nome) {
  struct stat st;
  return NomeValido(nome) && Guarda(nome, &st) && S_ISREG(st.st_mode);
}

long long Dimensione(const char* nome) {
  struct stat st;
  if (!NomeValido(nome) || !Guarda(nome, &st) || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

namespace {

// What comes before a change of names in the directory: every name a plain
// 8.3 name (EINVAL otherwise), then the fault hook for `passo` on `nome`,
// whose failure is reported as a write error on `riportato`.
bool CambioConsentito(Passo passo, const char* nome, const char* altro, const char* riportato) {
  if (!NomeValido(nome) || (altro != nullptr && !NomeValido(altro))) {
    errno = EINVAL;
    return false;
  }
  if (Guastato(passo, nome)) {
    ErroreDiSistema(Genere::Scrittura, riportato);
    return false;
  }
  return true;
}

}  // namespace

bool Rimuovi(const char* nome) {
  if (!CambioConsentito(Passo::Rimozione, nome, nullptr, nome)) return false;
  struct stat st;
  if (!Guarda(nome, &st)) return false;
  if (!S_ISREG(st.st_mode)) return Rifiuta(nome, st.st_mode);
  if (::unlinkat(Directory_fd(), nome, 0) == 0) return true;
  ErroreDiSistema(Genere::Scrittura, nome);
  return false;
}

bool Rinomina(const char* vecchio, const char* nuovo) {
  if (!CambioConsentito(Passo::Rinomina, vecchio, nuovo, vecchio)) return false;
  struct stat st;
  if (!Guarda(vecchio, &st)) return false;
  if (!S_ISREG(st.st_mode)) return Rifiuta(vecchio, st.st_mode);
  const int d = Directory_fd();
  if (::renameat2(d, vecchio, d, nuovo, RENAME_NOREPLACE) == 0) return SincronizzaDirectory();
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without RENAME_NOREPLACE: a new link fails when the
  // name is taken, so the old file is never replaced.
  if (::linkat(d, vecchio, d, nuovo, 0) != 0) return false;
  if (::unlinkat(d, vecchio, 0) != 0) {
    ::unlinkat(d, nuovo, 0);
    return false;
  }
  return SincronizzaDirectory();
}

bool Sostituisci(const char* provvisorio, const char* destinazione) {
  if (!CambioConsentito(Passo::Rinomina, provvisorio, destinazione, destinazione)) return false;
  // Only a plain file is replaced: a link, a directory or a FIFO of that
  // name is no file of ours.
  struct stat st;
  if (Guarda(destinazione, &st) && !S_ISREG(st.st_mode)) return Rifiuta(destinazione, st.st_mode);
  const int d = Directory_fd();
  if (::renameat(d, provvisorio, d, destinazione) != 0) {
    ErroreDiSistema(Genere::Scrittura, destinazione);
    return false;
  }
  return SincronizzaDirectory();
}

bool Sostituisci(File& provvisorio, const char* destinazione) {
  const std::string nome = provvisorio.Nome();
  if (provvisorio.Sincronizza() && provvisorio.Chiudi() && Sostituisci(nome.c_str(), destinazione)) return true;
  provvisorio.Chiudi();
  Rimuovi(nome.c_str());
  return false;
}

bool SincronizzaDirectory() {
  int d = Directory_fd();
  if (d < 0) {
    ErroreDiSistema(Genere::Scrittura, ".");
    return false;
  }
  return Sincronizzato(d, ".");
}

void ImpostaGuasto(Guasto guasto) { g_guasto = guasto; }

void UsaOpenat2(bool si) { g_openat2 = si; }

void Annota(const std::string& testo) {
  if (g_dette.count(testo) == 0 && std::find(g_note.begin(), g_note.end(), testo) == g_note.end())
    g_note.push_back(testo);
}

namespace {
// What ConsegnaNote does when there is something to hand over, out of line:
// every key poll comes to ConsegnaNote, which is then a check and a return.
[[gnu::noinline]] void ConsegnaNoteInAttesa() {
  // A problem older than the last key read is no reason for a later end.
  g_problema = {};
  std::vector<std::string> note;
  note.swap(g_note);
  for (const auto& n : note) {
    g_dette.insert(n);
    platform::Nota(n);
  }
}
}  // namespace

void ConsegnaNote() {
  if (!g_note.empty() || g_problema.genere != Genere::Nessuno) ConsegnaNoteInAttesa();
}

void FissaMotivoFine(const char* nome) {
  const Problema& p = g_problema;
  const std::string n = nome ? nome : "";
  std::string motivo;
  switch (p.genere) {
    case Genere::Rifiuto: motivo = p.testo; break;
    case Genere::Lettura:
      motivo = "the file " + p.file + " could not be read: " + p.testo + " (in " + g_directory + ")";
      break;
    case Genere::Scrittura:
      motivo = "the file " + n + " could not be written: " +
               (p.file == n ? "" : p.file == "." ? "the directory: " : p.file + ": ") + p.testo + " (in " +
               g_directory + ")";
      break;
    case Genere::Nessuno: motivo = "the file " + n + " could not be written"; break;
  }
  // What the end message says is not given again as a note.
  std::string nota;
  switch (p.genere) {
    case Genere::Rifiuto: nota = p.testo; break;
    case Genere::Lettura: nota = InDirectory(p.file.c_str()) + " could not be read: " + p.testo; break;
    case Genere::Scrittura: nota = InDirectory(p.file.c_str()) + " could not be written: " + p.testo; break;
    case Genere::Nessuno: break;
  }
  if (!nota.empty()) g_note.erase(std::remove(g_note.begin(), g_note.end(), nota), g_note.end());
  g_motivoFine = motivo;
  g_fileFine = n;
  g_problema = {};
}

const std::string& NomeFileFine() { return g_fileFine; }

std::string MotivoFine(const std::string& nome) {
  if (!g_motivoFine.empty() && g_fileFine == nome) return g_motivoFine;
  return "the file " + nome + " could not be written";
}

}  // namespace dos
