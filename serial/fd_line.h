// Shared part of the lines that sit on a file descriptor (pty master, serial
// device, TCP socket): non-blocking reads, and writes whose remainder waits
// in a bounded buffer until the peer takes it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "serial/line.h"

namespace serial {

class FdLine : public Line {
 public:
  ~FdLine() override;
  void Write(const uint8_t* data, size_t n) override;
  size_t Read(uint8_t* data, size_t max) override;
  int Fd() const override { return fd_; }
  bool Drain(int timeoutMs) override;

 protected:
  // The peer went away (read gave end of file, or a write failed for good).
  // The default closes the descriptor; the line then drops what is sent.
  virtual void PeerGone(const std::string& why);
  // Read gave end of file. The default treats it as the peer leaving.
  virtual void EndOfFile();
  // No descriptor yet (tcp-listen before a peer): try to get one now.
  virtual void Connect() {}
  // Whether bytes written while there is no peer wait for one (up to the
  // bound) instead of being dropped.
  virtual bool HoldsWithoutPeer() const { return false; }
  // Bytes written but not yet taken by the peer, beyond our own buffer.
  virtual size_t InKernelQueue() const { return 0; }
  // Tries to pass the waiting bytes on; never blocks.
  void PushPending();
  size_t Pending() const { return pending_.size() - pendingStart_; }
  void DiscardPending(const std::string& why);
  void Close();
  // The line ends: what still waits has a second to leave, then the
  // descriptor is closed. Each derived line's destructor calls it first,
  // since only the derived line knows what its kernel queue holds.
  void DrainAndClose();

  int fd_ = -1;

 private:
  void DropBytes(size_t n);
  std::vector<uint8_t> pending_;
  size_t pendingStart_ = 0;
  bool dropping_ = false;
  uint64_t droppedInEpisode_ = 0;
};

// A new pseudo-terminal: master non-blocking, slave path readable and
// writable by its owner only, slave in raw mode (bytes pass unchanged) and
// kept open by us, so the master never sees a hang-up when the peer closes.
struct PtyPair {
  int master = -1, slave = -1;
  std::string path;
};
bool CreatePty(PtyPair* pty, std::string* error);

// Sets O_NONBLOCK and FD_CLOEXEC; false on failure.
bool MakeNonBlocking(int fd);
// "what: strerror(errno)".
std::string SystemError(const std::string& what);

}  // namespace serial
