// A pseudo-terminal line: the peer (a terminal program, velmo-receive, a
// Kermit client) opens the slave path.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "serial/fd_line.h"

namespace serial {

bool CreaPty(CoppiaPty* pty, std::string* errore) {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) {
    *errore = ErroreSistema("cannot create a pseudo-terminal");
    return false;
  }
  char nome[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, nome, sizeof nome) != 0) {
    *errore = ErroreSistema("cannot set up the pseudo-terminal");
    ::close(m);
    return false;
  }
  ::chmod(nome, 0600);
  int s = ::open(nome, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    *errore = ErroreSistema(std::string("cannot open ") + nome);
    ::close(m);
    return false;
  }
  termios t{};
  if (::tcgetattr(s, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(s, TCSANOW, &t);
  }
  if (!NonBloccante(m)) {
    *errore = ErroreSistema("cannot set up the pseudo-terminal");
    ::close(m);
    ::close(s);
    return false;
  }
  pty->master = m;
  pty->slave = s;
  pty->percorso = nome;
  return true;
}

namespace {

class LineaPty final : public LineaFd {
 public:
  explicit LineaPty(const CoppiaPty& p) : slave_(p.slave), percorso_(p.percorso) {
    fd_ = p.master;
  }
  ~LineaPty() override {
    if (InAttesa() > 0) Svuota(1000);
    Chiudi();
    ::close(slave_);
  }
  std::string Descrizione() const override { return "pty " + percorso_; }
  std::string Percorso() const override { return percorso_; }

 protected:
  // What waits in the slave's input queue has not been read by the peer.
  size_t InUscitaNelSistema() const override {
    int n = 0;
    if (::ioctl(slave_, FIONREAD, &n) != 0) return 0;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

 private:
  int slave_;
  std::string percorso_;
};

}  // namespace

std::unique_ptr<Linea> ApriPty(std::string* errore) {
  CoppiaPty p;
  if (!CreaPty(&p, errore)) return nullptr;
  return std::make_unique<LineaPty>(p);
}

}  // namespace serial
