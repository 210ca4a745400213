// Helpers of the reliability tests: runs of the real velmo executable with
// their exit status, outputs and peak memory, and a small file system of its
// own for the terminal directory (a tmpfs mount, when the tests run as root).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace affidabilita {

inline std::string Leggi(const std::string& percorso, bool* esiste = nullptr) {
  std::ifstream f(percorso, std::ios::binary);
  if (esiste) *esiste = static_cast<bool>(f);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void Scrivi(const std::string& percorso, const std::string& dati) {
  std::ofstream f(percorso, std::ios::binary);
  f << dati;
}

struct Esito {
  int stato = -1;         // exit status, or 128 + signal
  long rssMassimoKb = 0;  // the child's peak resident memory
  std::string uscita, errori;
};

// Starts `argomenti` (argv[0] first) with standard input from `ingresso`
// (or /dev/null), standard output and error into the files `uscita` and
// `err`, in the working directory `cwd` (when not empty) with HOME there.
inline pid_t Lancia(const std::vector<std::string>& argomenti, const std::string& ingresso,
                    const std::string& uscita, const std::string& err, const std::string& cwd) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(ingresso.empty() ? "/dev/null" : ingresso.c_str(), O_RDONLY);
    int out = ::open(uscita.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(e, 2);
    if (!cwd.empty()) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::setenv("HOME", cwd.c_str(), 1);
    }
    std::vector<char*> argv;
    for (const auto& a : argomenti) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Runs `argomenti` (argv[0] first) with standard input from `ingresso` (or
// /dev/null), in the working directory `cwd` (when not empty) and with HOME
// there. Standard output and error are kept.
inline Esito Esegui(const std::vector<std::string>& argomenti, const std::string& cwd = {},
                    const std::string& ingresso = {}) {
  char modello[] = "/tmp/velmo-esito-XXXXXX";
  if (::mkdtemp(modello) == nullptr) std::abort();
  const std::string tmp = modello;
  pid_t pid = Lancia(argomenti, ingresso, tmp + "/out", tmp + "/err", cwd);
  Esito e;
  int st = 0;
  rusage uso{};
  ::wait4(pid, &st, 0, &uso);
  e.stato = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  e.rssMassimoKb = uso.ru_maxrss;
  e.uscita = Leggi(tmp + "/out");
  e.errori = Leggi(tmp + "/err");
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  return e;
}

// A fresh directory under /tmp, removed at the end.
class Scratch {
 public:
  Scratch() {
    char modello[] = "/tmp/velmo-aff-XXXXXX";
    if (::mkdtemp(modello) == nullptr) std::abort();
    percorso_ = modello;
  }
  ~Scratch() {
    std::error_code e;
    std::filesystem::remove_all(percorso_, e);
  }
  const std::string& Percorso() const { return percorso_; }
  std::string operator/(const std::string& nome) const { return percorso_ + "/" + nome; }

 private:
  std::string percorso_;
};

// A tmpfs of `kb` KiB mounted on a fresh directory; Montato() is false when
// that is not possible (not root, no mount permission).
class DiscoPiccolo {
 public:
  explicit DiscoPiccolo(int kb = 64) {
    dir_ = base_ / "dir";
    ::mkdir(dir_.c_str(), 0755);
    if (::geteuid() != 0) return;
    std::string opzioni = "size=" + std::to_string(kb) + "k,mode=0755";
    montato_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opzioni.c_str()) == 0;
  }
  ~DiscoPiccolo() {
    if (montato_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Montato() const { return montato_; }
  const std::string& Dir() const { return dir_; }
  std::string File(const std::string& nome) const { return dir_ + "/" + nome; }
  const Scratch& Base() const { return base_; }

  // Bytes still free.
  long long Liberi() const {
    struct statvfs s{};
    ::statvfs(dir_.c_str(), &s);
    return static_cast<long long>(s.f_bavail) * static_cast<long long>(s.f_frsize);
  }
  // Fills the disk with FILLER.BIN until `lascia` bytes are left free.
  void Riempi(long long lascia) {
    long long da = Liberi() - lascia;
    std::ofstream f(File("FILLER.BIN"), std::ios::binary | std::ios::app);
    std::string blocco(4096, 'x');
    for (; da >= 4096; da -= 4096) f.write(blocco.data(), 4096);
    if (da > 0) f.write(blocco.data(), da);
  }
  void Libera() { std::filesystem::remove(File("FILLER.BIN")); }
  bool SolaLettura(bool si) {
    unsigned long flag = MS_REMOUNT | (si ? MS_RDONLY : 0);
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", flag, nullptr) == 0;
  }

 private:
  Scratch base_;
  std::string dir_;
  bool montato_ = false;
};

}  // namespace affidabilita

namespace affidabilita {

// A child left running: standard output and error go to files.
struct Figlio {
  pid_t pid = -1;
  std::string errori;  // path of its standard error
  ~Figlio() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  void Avvia(const std::vector<std::string>& argomenti, const std::string& uscita,
             const std::string& err, const std::string& cwd = {}) {
    errori = err;
    pid = Lancia(argomenti, {}, uscita, err, cwd);
  }
  // Waits until its standard error holds `testo` (up to `ms`); the text
  // from there to the end of that line.
  std::string AttendiMessaggio(const std::string& testo, int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
      std::string t = Leggi(errori);
      size_t p = t.find(testo);
      if (p != std::string::npos) {
        size_t fine = t.find('\n', p);
        if (fine != std::string::npos) return t.substr(p + testo.size(), fine - p - testo.size());
      }
      ::usleep(10000);
    }
    return {};
  }
  // Exit status, or -1 when it is still running after `ms`.
  int Attendi(int ms) {
    for (int i = 0; i <= ms / 10; ++i) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      ::usleep(10000);
    }
    return -1;
  }
};

}  // namespace affidabilita
