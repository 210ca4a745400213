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

// Turns off Nagle's algorithm, so that small writes are not held back to be joined with later
// ones. The result is ignored, as the connection works without it.
void SetNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

size_t UnsentInSocket(int fd) {
  int n = 0;
  // A listening line with no peer asks with fd -1, which counts as nothing unsent.
  if (fd < 0 || ::ioctl(fd, TIOCOUTQ, &n) != 0) return 0;
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool ParsePort(const std::string& text, bool zeroAllowed, unsigned* port) {
  // Five digits at most keep v at 99999 or less, so the sum cannot overflow before the range
  // check. Leading zeros pass: "00080" is 80.
  if (text.empty() || text.size() > 5) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535 || (v == 0 && !zeroAllowed)) return false;
  *port = v;
  return true;
}

class TcpLine final : public FdLine {
 public:
  TcpLine(int fd, std::string where) : where_(std::move(where)) { fd_ = fd; }
  ~TcpLine() override { DrainAndClose(); }
  std::string Description() const override { return "tcp " + where_; }

 protected:
  size_t InKernelQueue() const override { return UnsentInSocket(fd_); }

 private:
  std::string where_;
};

class TcpListenLine final : public FdLine {
 public:
  TcpListenLine(int listener, unsigned port) : listener_(listener), port_(port) {}
  ~TcpListenLine() override {
    DrainAndClose();
    ::close(listener_);
  }
  std::string Description() const override {
    return "tcp-listen 127.0.0.1:" + std::to_string(port_);
  }
  // Until a peer is accepted, poll() watches the listener, which turns readable when a connection
  // waits; afterwards it watches the peer.
  int Fd() const override { return fd_ >= 0 ? fd_ : listener_; }

 protected:
  void Connect() override {
    // The listener is non-blocking, so with nobody waiting this fails at once and fd_ stays as it
    // was. The flags are given again because an accepted socket does not inherit them on Linux.
    int c = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return;
    SetNoDelay(c);
    fd_ = c;
    Note("peer connected");
  }
  bool HoldsWithoutPeer() const override { return true; }
  size_t InKernelQueue() const override { return UnsentInSocket(fd_); }

 private:
  int listener_;
  unsigned port_;
};

}  // namespace

std::unique_ptr<Line> OpenTcp(const std::string& hostAndPort, std::string* error) {
  // The last colon splits host from port, so "[::1]:5000" gives "[::1]" and "5000".
  const size_t colon = hostAndPort.rfind(':');
  if (colon == std::string::npos) {
    *error = "expected tcp:HOST:PORT";
    return nullptr;
  }
  const std::string host = hostAndPort.substr(0, colon), port = hostAndPort.substr(colon + 1);
  unsigned p;
  if (host.empty() || !ParsePort(port, false, &p)) {
    *error = "expected tcp:HOST:PORT with a port from 1 to 65535";
    return nullptr;
  }
  std::string h = host;
  // getaddrinfo wants an IPv6 address without its brackets; host keeps them for the messages and
  // the description.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  int e = ::getaddrinfo(h.c_str(), port.c_str(), &hints, &addresses);
  if (e != 0) {
    *error = "cannot resolve " + host + ": " + ::gai_strerror(e);
    return nullptr;
  }
  std::string lastError = "no address";
  // Addresses are tried in the resolver's order and the first that connects wins. If none does,
  // the error tells the last recorded failure.
  for (addrinfo* a = addresses; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    // A non-blocking connect usually finishes later. Each address gets up to 5 seconds to become
    // writable, so two silent ones can take 10.
    if (r != 0 && errno == EINPROGRESS) {
      pollfd pf{fd, POLLOUT, 0};
      if (::poll(&pf, 1, 5000) == 1) {
        int err = 0;
        socklen_t l = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
        // Writable means only that the attempt ended; SO_ERROR tells how. It is put into errno
        // because the failure path below reads its message from there.
        errno = err;
        r = err == 0 ? 0 : -1;
      } else {
        errno = ETIMEDOUT;
      }
    }
    if (r == 0) {
      ::freeaddrinfo(addresses);
      SetNoDelay(fd);
      return std::make_unique<TcpLine>(fd, host + ":" + port);
    }
    lastError = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(addresses);
  *error = "cannot connect to " + host + ":" + port + ": " + lastError;
  return nullptr;
}

std::unique_ptr<Line> OpenTcpListen(const std::string& port, std::string* error) {
  unsigned p;
  if (!ParsePort(port, true, &p)) {
    *error = "expected tcp-listen:PORT with a port from 0 to 65535";
    return nullptr;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = SystemError("cannot create a socket");
    return nullptr;
  }
  // Lets a restarted program bind the port while old connections on it are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(p));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never every interface
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    *error = SystemError("cannot listen on 127.0.0.1:" + port);
    ::close(fd);
    return nullptr;
  }
  // Reads back the bound address: for port 0 the system has picked a free port, and the line must
  // describe itself with that number, not 0.
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return std::make_unique<TcpListenLine>(fd, ntohs(a.sin_port));
}

}  // namespace serial
