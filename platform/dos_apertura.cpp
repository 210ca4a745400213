// The confined open and the other operations on names of the terminal
// directory. Every name is opened relative to the directory descriptor with
// openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), or with openat and
// O_NOFOLLOW on a kernel without it; names are single 8.3 components, so
// both confine the open to the directory. Opens are non-blocking and the
// name is looked at first, so a FIFO or a device is never opened and never
// holds the program up. The stamps (dos::Impronta) are taken here.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/dos_interno.h"
#include "platform/dosfile.h"

namespace dos {
namespace {

bool g_openat2 = true;

bool CarattereValido(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("_-$~!#%&@(){}'^", c) != nullptr && c != 0;
}

int64_t Nanosecondi(const statx_timestamp& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

}  // namespace

namespace interno {

bool Guarda(const char* nome, struct stat* st) {
  int d = Directory_fd();
  if (d < 0) return false;
  return ::fstatat(d, nome, st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The stamp of `nome` under `fd` (with AT_EMPTY_PATH: of `fd` itself), and
// what statx tells of it. The attributes come from the file system itself,
// never from a cache a network file system keeps.
bool Timbra(int fd, const char* nome, int flag, Impronta* impronta, struct statx* x) {
  // The file system's clock before the look: a change after it gets a time
  // at least this one.
  struct timespec ora{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ora);
  if (::statx(fd, nome, flag | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, x) != 0) return false;
  impronta->directory = g_impostazione;
  impronta->dispositivo = (static_cast<uint64_t>(x->stx_dev_major) << 32) | x->stx_dev_minor;
  impronta->inode = x->stx_ino;
  impronta->dimensione = static_cast<long long>(x->stx_size);
  impronta->modifica = Nanosecondi(x->stx_mtime);
  impronta->cambio = Nanosecondi(x->stx_ctime);
  impronta->visto = ora.tv_sec * 1'000'000'000LL + ora.tv_nsec;
  impronta->dubbia = false;
  return true;
}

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

}  // namespace interno

using namespace interno;

bool Impronta::Certa() const {
  if (dubbia || directory != g_impostazione) return false;
  // A ctime of a whole second is taken for one of a file system that keeps
  // seconds only (as ext4 does in small inodes). Otherwise, where the file
  // system keeps nanoseconds: certain at once where the look itself makes
  // the next change's time differ (multigrain); else once the clock's tick
  // has moved on from the ctime (a change from now on gets a later tick).
  // Elsewhere certain once the ctime lies so far back that no file
  // system's granularity (two seconds at most) gives a later change the
  // same time. (Multigrain rests on the kernel's mark that the times were
  // looked at, which lives as long as the inode stays in memory.)
  const Tempi tempi = TempiDellaDirectory();
  return tempi != Tempi::Grossi && cambio % 1'000'000'000 != 0 ? tempi == Tempi::Multigrana || cambio < visto
                                                                 : cambio + 2'000'000'000LL <= visto;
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

bool Esiste(const char* nome) {
  struct stat st;
  return NomeValido(nome) && Guarda(nome, &st) && S_ISREG(st.st_mode);
}

bool PrendiImpronta(const char* nome, Impronta* impronta) {
  struct statx x{};
  const int d = NomeValido(nome) ? Directory_fd() : -1;
  return d >= 0 && Timbra(d, nome, AT_SYMLINK_NOFOLLOW, impronta, &x) && S_ISREG(x.stx_mode);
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

namespace {

// The rename of Sostituisci, without the directory's sync.
bool RinominaSopra(const char* provvisorio, const char* destinazione) {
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
  return true;
}

}  // namespace

bool Sostituisci(const char* provvisorio, const char* destinazione) {
  return RinominaSopra(provvisorio, destinazione) && SincronizzaDirectory();
}

bool Sostituisci(File& provvisorio, const char* destinazione, Impronta* dopo) {
  const std::string nome = provvisorio.nome_;
  if (!provvisorio.Sincronizza() || !RinominaSopra(nome.c_str(), destinazione)) {
    provvisorio.Chiudi();
    Rimuovi(nome.c_str());
    return false;
  }
  // The new file's stamp from the file itself, so that whatever is put at
  // the name from now on is told apart from it; after the rename, which
  // changes its ctime.
  if (dopo != nullptr && !provvisorio.PrendiImpronta(dopo)) dopo->dubbia = true;
  const bool chiuso = provvisorio.Chiudi();
  return SincronizzaDirectory() && chiuso;
}

void UsaOpenat2(bool si) { g_openat2 = si; }

}  // namespace dos
