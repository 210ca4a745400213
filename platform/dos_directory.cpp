// The terminal directory: set once by its path and then held by one
// descriptor, every name taken relative to it; the lock that keeps a second
// program off it; its sync; and what its file system's times can tell.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos_interno.h"
#include "platform/dosfile.h"

namespace dos {
namespace {

int g_dirfd = -1;
bool g_dirAperta = false;  // the open of g_directory was made (g_dirfd, or g_erroreDir)
int g_erroreDir = 0;
interno::Tempi g_tempi = interno::Tempi::NonChiesti;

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

namespace interno {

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

Tempi TempiDellaDirectory() {
  if (g_tempi == Tempi::NonChiesti) {
    struct statfs fs{};
    const int d = Directory_fd();
    const bool noto = d >= 0 && ::fstatfs(d, &fs) == 0;
    const auto tipo = static_cast<unsigned long>(fs.f_type);
    const bool fini = noto && (tipo == EXT4_SUPER_MAGIC || tipo == XFS_SUPER_MAGIC || tipo == BTRFS_SUPER_MAGIC ||
                               tipo == TMPFS_MAGIC);
    struct utsname u{};
    int maggiore = 0, minore = 0;
    const bool recente = ::uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &maggiore, &minore) == 2 &&
                         (maggiore > 6 || (maggiore == 6 && minore >= 13));
    g_tempi = !fini ? Tempi::Grossi : recente ? Tempi::Multigrana : Tempi::Fini;
  }
  return g_tempi;
}

}  // namespace interno

using namespace interno;

void ImpostaDirectory(const std::string& percorso) {
  if (g_dirfd >= 0) ::close(g_dirfd);
  g_dirfd = -1;
  g_dirAperta = false;
  g_tempi = Tempi::NonChiesti;
  ++g_impostazione;
  g_directory = percorso.empty() ? std::string(".") : percorso;
  DimenticaProblemi();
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

bool SincronizzaDirectory() {
  int d = Directory_fd();
  if (d < 0) {
    ErroreDiSistema(Genere::Scrittura, ".");
    return false;
  }
  return Sincronizzato(d, ".");
}

}  // namespace dos
