// The relay of a Kermit hand-over: the bytes between the client's line and
// the server's pty while the mode runs, the server's log, and the ways the
// mode ends.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/kermit.h"
#include "host/kermit_handover.h"
#include "host/kermit_log.h"
#include "serial/line.h"

namespace host::kermit {

// Turn by turn: bytes both ways, the log, then whether the mode ended, then
// a wait for the next work (at most a tenth of a second, so that the front
// end's turn comes often enough).
class Relay {
 public:
  Relay(Handover& h, serial::Line& line, const KermitOptions& o, LogReader& log);

  // Relays until the mode ends, and says how. `*signal`: the signal that
  // ended it; `*waitStatus`: the server's, when it ended by itself.
  KermitEnd Run(int* signal, int* waitStatus);

  // What the server still has for the client after it ended by itself (its
  // answer to FINISH) goes out.
  void LastPacket();

  // After the server was stopped: what it logged to its end.
  void RestOfLog();

 private:
  using Clock = std::chrono::steady_clock;

  void FromServer();
  // From the line, as much as fits.
  void FromLine();
  void ToServer();
  void ReadLog();
  // The server ended, the front end's turn ended the mode (ESC), a signal
  // came, or the client was silent past the idle limit; otherwise nothing.
  std::optional<KermitEnd> Ended(int* signal, int* waitStatus);
  // Until the pty, the line, the log, a signal or the front end's input has
  // something, the idle limit falls due, or the front end's turn is due.
  void WaitForWork();

  Handover& h_;
  serial::Line& line_;
  const KermitOptions& o_;
  LogReader& log_;
  const Clock::time_point start_;
  KermitStatus status_;
  std::vector<uint8_t> toKermit_;
  std::optional<Clock::time_point> lastFromClient_;
  uint64_t quiet_ = 0;  // microseconds since the client's last byte (or the start)
  bool input_ = false;  // one of the front end's input descriptors became readable
  uint8_t buf_[4096];
};

}  // namespace host::kermit
