#include "host/kermit_handover.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/kermit_copy.h"
#include "host/kermit_signals.h"

namespace host::kermit {

namespace {

using Clock = std::chrono::steady_clock;

// C-Kermit ends about 15 ms after SIGTERM (with `set exit hangup off`; it
// holds the line down for half a second otherwise). Past this it is killed.
constexpr auto kGrace = std::chrono::milliseconds(600);

}  // namespace

void Handover::StopChild() {
  if (pid_ <= 0) return;
  auto Signal = [&](int s) {
    if (::kill(-pid_, s) != 0) ::kill(pid_, s);
  };
  Signal(SIGTERM);
  auto limit = Clock::now() + kGrace;
  int st = 0;
  while (::waitpid(pid_, &st, WNOHANG) == 0) {
    if (Clock::now() >= limit) {
      Signal(SIGKILL);
      ::waitpid(pid_, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Reaped();
}

void Handover::Reaped() {
  pid_ = -1;
  SetServerProcess(0);
}

void Handover::Close() {
  StopChild();
  for (int* fd : {&master, &slave, &log})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  if (!lock.empty()) ::unlink(lock.c_str());
  lock.clear();
  if (!name.empty()) RemoveTree(base, name);
  name.clear();
  if (signals_) RestoreSignals();
  signals_ = false;
}

void Handover::SetChild(pid_t pid) {
  pid_ = pid;
  SetServerProcess(pid);
}

}  // namespace host::kermit
