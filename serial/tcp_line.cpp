// TCP lines: a connection to HOST:PORT, or a listening socket on the
// loopback interface that takes one peer at a time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/fd_line.h"

namespace serial {

namespace {

void SenzaRitardo(int fd) {
  int uno = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
}

size_t NonInviatiSocket(int fd) {
  int n = 0;
  if (fd < 0 || ::ioctl(fd, TIOCOUTQ, &n) != 0) return 0;
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool Porta(const std::string& testo, bool zeroAmmesso, unsigned* porta) {
  if (testo.empty() || testo.size() > 5) return false;
  unsigned v = 0;
  for (char c : testo) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535 || (v == 0 && !zeroAmmesso)) return false;
  *porta = v;
  return true;
}

class LineaTcp final : public LineaFd {
 public:
  LineaTcp(int fd, std::string dove) : dove_(std::move(dove)) { fd_ = fd; }
  ~LineaTcp() override {
    if (InAttesa() > 0) Svuota(1000);
    Chiudi();
  }
  std::string Descrizione() const override { return "tcp " + dove_; }

 protected:
  size_t InUscitaNelSistema() const override { return NonInviatiSocket(fd_); }

 private:
  std::string dove_;
};

class LineaTcpAscolto final : public LineaFd {
 public:
  LineaTcpAscolto(int ascolto, unsigned porta) : ascolto_(ascolto), porta_(porta) {}
  ~LineaTcpAscolto() override {
    if (InAttesa() > 0) Svuota(1000);
    Chiudi();
    ::close(ascolto_);
  }
  std::string Descrizione() const override {
    return "tcp-listen 127.0.0.1:" + std::to_string(porta_);
  }
  int Fd() const override { return fd_ >= 0 ? fd_ : ascolto_; }

 protected:
  void Connetti() override {
    int c = ::accept4(ascolto_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return;
    SenzaRitardo(c);
    fd_ = c;
    Nota("peer connected");
  }
  bool TrattieniSenzaPeer() const override { return true; }
  size_t InUscitaNelSistema() const override { return NonInviatiSocket(fd_); }

 private:
  int ascolto_;
  unsigned porta_;
};

}  // namespace

std::unique_ptr<Linea> ApriTcp(const std::string& host, const std::string& porta,
                               std::string* errore) {
  unsigned p;
  if (host.empty() || !Porta(porta, false, &p)) {
    *errore = "expected tcp:HOST:PORT with a port from 1 to 65535";
    return nullptr;
  }
  std::string h = host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  addrinfo suggerimenti{};
  suggerimenti.ai_family = AF_UNSPEC;
  suggerimenti.ai_socktype = SOCK_STREAM;
  addrinfo* elenco = nullptr;
  int e = ::getaddrinfo(h.c_str(), porta.c_str(), &suggerimenti, &elenco);
  if (e != 0) {
    *errore = "cannot resolve " + host + ": " + ::gai_strerror(e);
    return nullptr;
  }
  std::string ultimo = "no address";
  for (addrinfo* a = elenco; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd pf{fd, POLLOUT, 0};
      if (::poll(&pf, 1, 5000) == 1) {
        int err = 0;
        socklen_t l = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
        errno = err;
        r = err == 0 ? 0 : -1;
      } else {
        errno = ETIMEDOUT;
      }
    }
    if (r == 0) {
      ::freeaddrinfo(elenco);
      SenzaRitardo(fd);
      return std::make_unique<LineaTcp>(fd, host + ":" + porta);
    }
    ultimo = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(elenco);
  *errore = "cannot connect to " + host + ":" + porta + ": " + ultimo;
  return nullptr;
}

std::unique_ptr<Linea> ApriTcpAscolto(const std::string& porta, std::string* errore) {
  unsigned p;
  if (!Porta(porta, true, &p)) {
    *errore = "expected tcp-listen:PORT with a port from 0 to 65535";
    return nullptr;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *errore = ErroreSistema("cannot create a socket");
    return nullptr;
  }
  int uno = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(p));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never every interface
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    *errore = ErroreSistema("cannot listen on 127.0.0.1:" + porta);
    ::close(fd);
    return nullptr;
  }
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return std::make_unique<LineaTcpAscolto>(fd, ntohs(a.sin_port));
}

}  // namespace serial
