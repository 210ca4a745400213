#include "host/kermit.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "serial/linea_fd.h"

namespace host {

using serial::CoppiaPty;
using serial::CreaPty;
using serial::ErroreSistema;
using serial::Linea;

namespace {

std::string Trova(const std::string& programma) {
  if (programma.find('/') != std::string::npos)
    return ::access(programma.c_str(), X_OK) == 0 ? programma : "";
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string c = (j > i ? p.substr(i, j - i) : ".") + "/" + programma;
    struct stat st{};
    if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(c.c_str(), X_OK) == 0)
      return c;
    i = j + 1;
  }
  return "";
}

// A path Kermit's command line takes as it is: its commands are separated by
// commas and its words by blanks.
bool PercorsoSemplice(const std::string& p) {
  if (p.empty() || p[0] != '/') return false;
  for (char c : p)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

bool Copia(const std::string& da, const std::string& a, std::string* errore) {
  int in = ::open(da.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    *errore = ErroreSistema("cannot read " + da);
    return false;
  }
  struct stat st{};
  ::fstat(in, &st);
  int out = ::open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    *errore = ErroreSistema("cannot create " + a);
    ::close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    for (ssize_t fatto = 0; fatto < r;) {
      ssize_t w = ::write(out, buf + fatto, static_cast<size_t>(r - fatto));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      fatto += w;
    }
    if (!ok) break;
  }
  if (!ok) *errore = ErroreSistema("cannot copy " + da);
  timespec tempi[2] = {st.st_atim, st.st_mtim};
  ::futimens(out, tempi);
  ::close(in);
  if (::close(out) != 0) ok = false;
  return ok;
}

// Copies the regular files of `directory` into `copia`. Symbolic links are
// taken only when they lead to a regular file inside the directory; the
// names of the others go to *esclusi.
bool Istantanea(const std::string& directory, const std::string& copia,
                std::vector<std::string>* esclusi, std::string* errore) {
  char reale[PATH_MAX];
  if (!::realpath(directory.c_str(), reale)) {
    *errore = ErroreSistema("cannot read the directory " + directory);
    return false;
  }
  std::string radice = reale;
  DIR* d = ::opendir(radice.c_str());
  if (!d) {
    *errore = ErroreSistema("cannot read the directory " + directory);
    return false;
  }
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    std::string nome = e->d_name;
    if (nome == "." || nome == "..") continue;
    std::string percorso = radice + "/" + nome;
    struct stat st{};
    if (::lstat(percorso.c_str(), &st) != 0) continue;
    std::string sorgente = percorso;
    if (S_ISLNK(st.st_mode)) {
      char bersaglio[PATH_MAX];
      struct stat sb{};
      if (!::realpath(percorso.c_str(), bersaglio) ||
          std::string(bersaglio).rfind(radice + "/", 0) != 0 || ::stat(bersaglio, &sb) != 0 ||
          !S_ISREG(sb.st_mode)) {
        esclusi->push_back(nome);
        continue;
      }
      sorgente = bersaglio;
    } else if (!S_ISREG(st.st_mode)) {
      continue;  // subdirectories and special files are not the terminal's files
    }
    if (!Copia(sorgente, copia + "/" + nome, errore)) {
      ok = false;
      break;
    }
  }
  ::closedir(d);
  return ok;
}

void Rimuovi(const std::string& cartella) {
  DIR* d = ::opendir(cartella.c_str());
  if (d) {
    while (dirent* e = ::readdir(d)) {
      std::string nome = e->d_name;
      if (nome == "." || nome == "..") continue;
      std::string p = cartella + "/" + nome;
      struct stat st{};
      if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        Rimuovi(p);
      else
        ::unlink(p.c_str());
    }
    ::closedir(d);
  }
  ::rmdir(cartella.c_str());
}

std::string LockDi(const std::string& dispositivo) {
  size_t barra = dispositivo.rfind('/');
  return "/var/lock/LCK.." + dispositivo.substr(barra + 1);
}

std::string Comandi(const std::string& cartella, const std::string& registro) {
  return "set carrier-watch off, set flow none, set parity none, set exit warning off, "
         "set file collision reject, set transfer mode manual, set file type binary, "
         "log transactions " + registro + ", cd " + cartella + ", "
         "disable cd, disable delete, disable host, disable dir, disable mkdir, "
         "disable rmdir, disable rename, disable copy, disable set, disable assign, "
         "disable query, disable mail, disable print, disable who, disable space, "
         "disable type, disable exit, disable enable, disable send, enable get, "
         "enable finish, disable bye, server, exit 0";
}

}  // namespace

bool ServiKermit(Linea& linea, const std::string& directory, std::string* nota,
                 const std::string& programma, const std::function<bool()>& fermati) {
  std::string k = Trova(programma);
  if (k.empty()) {
    *nota = "C-Kermit is not installed (no " + programma +
            " command was found), so the Kermit server mode ended at once; install the "
            "Debian package ckermit to serve the terminal's files over the line";
    return false;
  }
  struct sigaction ignora{};
  ignora.sa_handler = SIG_IGN;
  sigemptyset(&ignora.sa_mask);
  ::sigaction(SIGHUP, &ignora, nullptr);

  // The served copy and the transaction log live in a private directory.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && PercorsoSemplice(tmp) ? tmp : "/tmp";
  std::string modello = base + "/velmo-kermit-XXXXXX";
  std::vector<char> m(modello.begin(), modello.end());
  m.push_back('\0');
  if (!::mkdtemp(m.data())) {
    *nota = ErroreSistema("Kermit server mode: cannot create a directory in " + base);
    return false;
  }
  std::string privata = m.data();
  std::string cartella = privata + "/files", registro = privata + "/transactions.log";
  std::vector<std::string> esclusi;
  std::string errore;
  if (::mkdir(cartella.c_str(), 0700) != 0) {
    *nota = ErroreSistema("Kermit server mode: cannot create " + cartella);
    Rimuovi(privata);
    return false;
  }
  if (!Istantanea(directory, cartella, &esclusi, &errore)) {
    *nota = "Kermit server mode: " + errore;
    Rimuovi(privata);
    return false;
  }
  CoppiaPty pty;
  if (!CreaPty(&pty, &errore)) {
    *nota = "Kermit server mode: " + errore;
    Rimuovi(privata);
    return false;
  }
  // The pty was free until now, so a lock naming it is stale.
  std::string lock = LockDi(pty.percorso);
  ::unlink(lock.c_str());

  std::string comandi = Comandi(cartella, registro);
  std::vector<std::string> argomenti = {k, "-Y", "-B", "-H", "-q", "-l", pty.percorso,
                                        "-b", "57600", "-C", comandi};
  std::vector<char*> argv;
  for (auto& a : argomenti) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t genitore = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    *nota = ErroreSistema("Kermit server mode: cannot start " + k);
    ::close(pty.master);
    ::close(pty.slave);
    Rimuovi(privata);
    return false;
  }
  if (pid == 0) {
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != genitore) ::_exit(1);
    int nul = ::open("/dev/null", O_RDWR);
    ::dup2(nul, 0);
    ::dup2(nul, 1);
    ::dup2(nul, 2);
    ::close_range(3, ~0u, 0);
    sigset_t vuoto;
    sigemptyset(&vuoto);
    ::sigprocmask(SIG_SETMASK, &vuoto, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  // Relay between the line and the server's pty until the server ends.
  std::vector<uint8_t> aKermit;
  uint8_t buf[4096];
  int stato = 0;
  bool finito = false, fermato = false;
  while (!finito) {
    if (::waitpid(pid, &stato, WNOHANG) == pid) {
      finito = true;
      break;
    }
    if (!fermato && fermati && fermati()) {
      fermato = true;
      ::kill(pid, SIGTERM);
    }
    // From the server to the line.
    for (;;) {
      ssize_t r = ::read(pty.master, buf, sizeof buf);
      if (r <= 0) break;
      linea.Scrivi(buf, static_cast<size_t>(r));
    }
    // From the line to the server, as much as its pty takes.
    while (aKermit.size() < Linea::kMassimoInAttesa) {
      size_t n = linea.Leggi(buf, std::min(sizeof buf, Linea::kMassimoInAttesa - aKermit.size()));
      if (n == 0) break;
      aKermit.insert(aKermit.end(), buf, buf + n);
    }
    if (!aKermit.empty()) {
      ssize_t w = ::write(pty.master, aKermit.data(), aKermit.size());
      if (w > 0) aKermit.erase(aKermit.begin(), aKermit.begin() + w);
    }
    pollfd p[2] = {{pty.master, static_cast<short>(POLLIN | (aKermit.empty() ? 0 : POLLOUT)), 0},
                   {linea.Fd(), POLLIN, 0}};
    int quanti = linea.Fd() >= 0 && aKermit.size() < Linea::kMassimoInAttesa ? 2 : 1;
    ::poll(p, static_cast<nfds_t>(quanti), 100);
  }
  // The server's last packet (its answer to FINISH) is still in the pty.
  for (;;) {
    ssize_t r = ::read(pty.master, buf, sizeof buf);
    if (r <= 0) break;
    linea.Scrivi(buf, static_cast<size_t>(r));
  }
  linea.Svuota(2000);
  ::close(pty.master);
  ::close(pty.slave);
  ::unlink(lock.c_str());
  Rimuovi(privata);

  std::string come;
  if (fermato)
    come = "was stopped";
  else if (WIFEXITED(stato) && WEXITSTATUS(stato) == 0)
    come = "ended after the client's FINISH";
  else if (WIFEXITED(stato) && WEXITSTATUS(stato) == 127)
    come = "could not be started (" + k + ")";
  else if (WIFEXITED(stato))
    come = "ended with status " + std::to_string(WEXITSTATUS(stato));
  else
    come = "was ended by signal " + std::to_string(WTERMSIG(stato));
  *nota = "Kermit server on " + linea.Descrizione() + " " + come;
  if (!esclusi.empty()) {
    *nota += "; not served (symbolic links leading outside the directory):";
    for (auto& e : esclusi) *nota += " " + e;
  }
  return true;
}

}  // namespace host
