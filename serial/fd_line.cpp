/*
 * Carries bytes between a caller and a non-blocking descriptor. Write and Read first let a line
 * without a descriptor try Connect, then push the bytes left in pending_ ahead of new ones, which
 * keeps them in order. When the kernel takes no more, Write queues the rest up to kMaxPending and
 * counts what does not fit as dropped. A hard failure goes through PeerGone, which by default
 * closes fd_ and empties the queue, so code that follows a push has to test fd_ again.
 */
#include "serial/fd_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace serial {

bool MakeNonBlocking(int fd) {
  int f = ::fcntl(fd, F_GETFL);
  if (f < 0 || ::fcntl(fd, F_SETFL, f | O_NONBLOCK) < 0) return false;
  int d = ::fcntl(fd, F_GETFD);
  return d >= 0 && ::fcntl(fd, F_SETFD, d | FD_CLOEXEC) >= 0;
}

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Virtual calls made here reach FdLine's own InKernelQueue, which reports 0, so derived classes
// drain and close in their own destructors first. fd_ is then -1 and this Drain returns at once.
FdLine::~FdLine() {
  if (Pending() > 0) Drain(1000);
  Close();
}

void FdLine::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FdLine::PeerGone(const std::string& why) {
  Close();
  Note(why);
  DiscardPending("the peer is gone");
}

void FdLine::DiscardPending(const std::string& why) {
  size_t n = Pending();
  pending_.clear();
  pendingStart_ = 0;
  if (n > 0) {
    dropped_ += n;
    Note(why + ": " + std::to_string(n) + " byte(s) not delivered");
  }
}

void FdLine::DropBytes(size_t n) {
  if (n == 0) return;
  dropped_ += n;
  droppedInEpisode_ += n;
  if (!dropping_) {
    dropping_ = true;
    Note(fd_ < 0 ? "no peer: dropping what is sent"
                 : "the peer is not taking the bytes: dropping what is sent until it does");
  }
}

void FdLine::PushPending() {
  while (fd_ >= 0 && Pending() > 0) {
    ssize_t w = ::write(fd_, pending_.data() + pendingStart_, Pending());
    if (w > 0) {
      pendingStart_ += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    PeerGone(w < 0 ? SystemError("write failed") : "write failed");
    return;
  }
  if (pendingStart_ == pending_.size()) {
    pending_.clear();
    pendingStart_ = 0;
  } else if (pendingStart_ > pending_.size() / 2) {
    // Moving the rest forward only once more than half is sent spares a copy at each partial
    // write: of 100 bytes, 40 sent leaves the vector alone, 60 sent moves the last 40.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(pendingStart_));
    pendingStart_ = 0;
  }
}

void FdLine::Write(const uint8_t* data, size_t n) {
  if (fd_ < 0) Connect();
  PushPending();
  // Straight to the peer while nothing is queued before these bytes.
  while (fd_ >= 0 && Pending() == 0 && n > 0) {
    ssize_t w = ::write(fd_, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    PeerGone(w < 0 ? SystemError("write failed") : "write failed");
    break;
  }
  if (n == 0) {
    if (dropping_ && Pending() == 0) {
      Note(std::to_string(droppedInEpisode_) + " byte(s) were dropped");
      dropping_ = false;
      droppedInEpisode_ = 0;
    }
    return;
  }
  if (fd_ < 0 && !HoldsWithoutPeer()) {
    DropBytes(n);
    return;
  }
  size_t room = kMaxPending - Pending();
  // Waits once per episode: while dropping_ is set, a stuck peer does not cost each Write another
  // 20 ms.
  if (n > room && fd_ >= 0 && !dropping_) {
    // Give a slow peer a moment before anything is dropped.
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 20);
    PushPending();
    room = kMaxPending - Pending();
  }
  // The start of the data is kept and its end dropped: with 65000 bytes waiting, room is 536, so a
  // write of 1000 queues 536 and drops 464.
  size_t taken = std::min(n, room);
  pending_.insert(pending_.end(), data, data + taken);
  DropBytes(n - taken);
}

size_t FdLine::Read(uint8_t* data, size_t max) {
  if (fd_ < 0) Connect();
  // A read of 0 bytes would return 0 and pass for end of file below, so max == 0 leaves early.
  if (fd_ < 0 || max == 0) return 0;
  PushPending();
  if (fd_ < 0) return 0;
  for (;;) {
    ssize_t r = ::read(fd_, data, max);
    if (r > 0) return static_cast<size_t>(r);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (r == 0)
      EndOfFile();
    else
      PeerGone(SystemError("read failed"));
    return 0;
  }
}

void FdLine::EndOfFile() { PeerGone("the peer closed the connection"); }

bool FdLine::Drain(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    PushPending();
    if (fd_ < 0) return Pending() == 0;
    if (Pending() == 0 && InKernelQueue() == 0) {
      // The kernel hands written bytes on to the far side's queue a moment
      // later; empty twice in a row means they are through.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (InKernelQueue() == 0) return true;
    }
    // Tested after a push, so a timeout of 0 still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (Pending() > 0) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace serial
