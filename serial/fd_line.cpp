#include "serial/fd_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace serial {

bool NonBloccante(int fd) {
  int f = ::fcntl(fd, F_GETFL);
  if (f < 0 || ::fcntl(fd, F_SETFL, f | O_NONBLOCK) < 0) return false;
  int d = ::fcntl(fd, F_GETFD);
  return d >= 0 && ::fcntl(fd, F_SETFD, d | FD_CLOEXEC) >= 0;
}

std::string ErroreSistema(const std::string& cosa) {
  return cosa + ": " + std::strerror(errno);
}

LineaFd::~LineaFd() {
  if (InAttesa() > 0) Svuota(1000);
  Chiudi();
}

void LineaFd::Chiudi() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LineaFd::PeerAndato(const std::string& perche) {
  Chiudi();
  Nota(perche);
  ScartaInAttesa("the peer is gone");
}

void LineaFd::ScartaInAttesa(const std::string& perche) {
  size_t n = InAttesa();
  attesa_.clear();
  inizio_ = 0;
  if (n > 0) {
    persi_ += n;
    Nota(perche + ": " + std::to_string(n) + " byte(s) not delivered");
  }
}

void LineaFd::Perdi(size_t n) {
  if (n == 0) return;
  persi_ += n;
  persiEpisodio_ += n;
  if (!perdendo_) {
    perdendo_ = true;
    Nota(fd_ < 0 ? "no peer: dropping what is sent"
                 : "the peer is not taking the bytes: dropping what is sent until it does");
  }
}

void LineaFd::Spingi() {
  while (fd_ >= 0 && InAttesa() > 0) {
    ssize_t w = ::write(fd_, attesa_.data() + inizio_, InAttesa());
    if (w > 0) {
      inizio_ += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    PeerAndato(w < 0 ? ErroreSistema("write failed") : "write failed");
    return;
  }
  if (inizio_ == attesa_.size()) {
    attesa_.clear();
    inizio_ = 0;
  } else if (inizio_ > attesa_.size() / 2) {
    attesa_.erase(attesa_.begin(), attesa_.begin() + static_cast<ptrdiff_t>(inizio_));
    inizio_ = 0;
  }
}

void LineaFd::Scrivi(const uint8_t* dati, size_t n) {
  if (fd_ < 0) Connetti();
  Spingi();
  // Straight to the peer while nothing is queued before these bytes.
  while (fd_ >= 0 && InAttesa() == 0 && n > 0) {
    ssize_t w = ::write(fd_, dati, n);
    if (w > 0) {
      dati += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    PeerAndato(w < 0 ? ErroreSistema("write failed") : "write failed");
    break;
  }
  if (n == 0) {
    if (perdendo_ && InAttesa() == 0) {
      Nota(std::to_string(persiEpisodio_) + " byte(s) were dropped");
      perdendo_ = false;
      persiEpisodio_ = 0;
    }
    return;
  }
  if (fd_ < 0 && !TrattieniSenzaPeer()) {
    Perdi(n);
    return;
  }
  size_t spazio = kMassimoInAttesa - InAttesa();
  if (n > spazio && fd_ >= 0 && !perdendo_) {
    // Give a slow peer a moment before anything is dropped.
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 20);
    Spingi();
    spazio = kMassimoInAttesa - InAttesa();
  }
  size_t presi = std::min(n, spazio);
  attesa_.insert(attesa_.end(), dati, dati + presi);
  Perdi(n - presi);
}

size_t LineaFd::Leggi(uint8_t* dati, size_t max) {
  if (fd_ < 0) Connetti();
  if (fd_ < 0 || max == 0) return 0;
  Spingi();
  if (fd_ < 0) return 0;
  for (;;) {
    ssize_t r = ::read(fd_, dati, max);
    if (r > 0) return static_cast<size_t>(r);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (r == 0)
      FineLettura();
    else
      PeerAndato(ErroreSistema("read failed"));
    return 0;
  }
}

void LineaFd::FineLettura() { PeerAndato("the peer closed the connection"); }

bool LineaFd::Svuota(int millisecondi) {
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(millisecondi);
  for (;;) {
    Spingi();
    if (fd_ < 0) return InAttesa() == 0;
    if (InAttesa() == 0 && InUscitaNelSistema() == 0) {
      // The kernel hands written bytes on to the far side's queue a moment
      // later; empty twice in a row means they are through.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (InUscitaNelSistema() == 0) return true;
    }
    if (std::chrono::steady_clock::now() >= limite) return false;
    if (InAttesa() > 0) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace serial
