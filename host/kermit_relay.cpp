/*
 * Runs the hand-over as one loop: a turn moves what is ready between the line and the pty, reads
 * the log, checks for an end and then sleeps in poll(). Client bytes queue in toKermit_ until the
 * pty takes them, while server bytes go straight to the line. Ended() leaves quiet_ for
 * WaitForWork(), which leaves input_ for the next Ended(), so their order matters.
 */
#include "host/kermit_relay.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "host/kermit_signals.h"

namespace host::kermit {

using serial::Line;

namespace {

constexpr int kMaxTurnGap = 100;  // ms between two turns of the front end

uint64_t Micros(std::chrono::steady_clock::duration d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

}  // namespace

Relay::Relay(Handover& h, Line& line, const KermitOptions& o, LogReader& log)
    : h_(h), line_(line), o_(o), log_(log), start_(Clock::now()), toKermit_(o.early) {
  status_.serving = true;
  status_.bytes = toKermit_.size();
  if (!toKermit_.empty()) lastFromClient_ = start_;
}

KermitEnd Relay::Run(int* signal, int* waitStatus) {
  for (;;) {
    FromServer();
    FromLine();
    ToServer();
    ReadLog();
    if (std::optional<KermitEnd> end = Ended(signal, waitStatus)) return *end;
    WaitForWork();
  }
}

void Relay::LastPacket() {
  for (;;) {
    // Relies on a non-blocking master: the read must fail, not wait, once the pty is empty.
    ssize_t r = ::read(h_.master, buf_, sizeof buf_);
    if (r <= 0) break;
    line_.Write(buf_, static_cast<size_t>(r));
  }
  line_.Drain(2000);
}

void Relay::RestOfLog() {
  // Gives up after 100 ms without new bytes, so a pipe still held open cannot stall the end.
  while (h_.log >= 0 && log_.Read(h_.log)) {
    pollfd p{h_.log, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) break;
  }
}

void Relay::FromServer() {
  for (;;) {
    ssize_t r = ::read(h_.master, buf_, sizeof buf_);
    if (r <= 0) break;
    line_.Write(buf_, static_cast<size_t>(r));
    status_.bytes += static_cast<uint64_t>(r);
  }
}

void Relay::FromLine() {
  while (toKermit_.size() < Line::kMaxPending) {
    size_t n = line_.Read(buf_, std::min(sizeof buf_, Line::kMaxPending - toKermit_.size()));
    if (n == 0) break;
    toKermit_.insert(toKermit_.end(), buf_, buf_ + n);
    status_.bytes += n;
    lastFromClient_ = Clock::now();
  }
}

void Relay::ToServer() {
  if (toKermit_.empty()) return;
  ssize_t w = ::write(h_.master, toKermit_.data(), toKermit_.size());
  // A short write keeps the rest, in order, for a later turn.
  if (w > 0) toKermit_.erase(toKermit_.begin(), toKermit_.begin() + w);
}

void Relay::ReadLog() {
  if (h_.log >= 0 && !log_.Read(h_.log)) {
    ::close(h_.log);
    h_.log = -1;
  }
}

std::optional<KermitEnd> Relay::Ended(int* signal, int* waitStatus) {
  const pid_t pid = h_.Child();
  // Asked first, so a server that ended by itself is reported as such even when a signal or the
  // idle limit falls in the same turn.
  if (::waitpid(pid, waitStatus, WNOHANG) == pid) {
    h_.Reaped();
    return WIFEXITED(*waitStatus) && WEXITSTATUS(*waitStatus) == 0 ? KermitEnd::Finish
                                                                    : KermitEnd::Other;
  }
  const auto now = Clock::now();
  if (lastFromClient_) status_.silence = Micros(now - *lastFromClient_);
  if (o_.turn && o_.turn(status_, input_)) return KermitEnd::Esc;
  input_ = false;
  if (int s = PendingSignal()) {
    *signal = s;
    return KermitEnd::Signal;
  }
  quiet_ = Micros(now - (lastFromClient_ ? *lastFromClient_ : start_));
  if (o_.idleLimit && quiet_ >= o_.idleLimit) return KermitEnd::Idle;
  return std::nullopt;
}

void Relay::WaitForWork() {
  int wait = kMaxTurnGap;
  // Ended() has returned already if quiet_ reached the limit, so the difference stays above zero.
  // It is rounded up: 1 microsecond left waits 1 ms, where 0 would spin.
  if (o_.idleLimit)
    wait = static_cast<int>(std::min<uint64_t>(wait, (o_.idleLimit - quiet_ + 999) / 1000));
  // poll() skips negative descriptors, so a closed log or a full queue drops out. POLLOUT is asked
  // for only with bytes queued, as a writable pty would end the wait at once.
  std::vector<pollfd> p = {
      {h_.master, static_cast<short>(POLLIN | (toKermit_.empty() ? 0 : POLLOUT)), 0},
      {SignalPipe(), POLLIN, 0},
      {h_.log, POLLIN, 0},
      {toKermit_.size() < Line::kMaxPending ? line_.Fd() : -1, POLLIN, 0}};
  for (int fd : o_.inputFds) p.push_back({fd, POLLIN, 0});
  ::poll(p.data(), p.size(), wait);
  for (size_t i = 4; i < p.size(); ++i)
    if (p[i].revents) input_ = true;
  DrainSignalPipe();
}

}  // namespace host::kermit
