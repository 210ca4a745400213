/*
 * Turns signals into something a poll() loop can wait for: the handler stores the number and
 * writes a byte to a pipe whose read end is polled. The state is global, since a handler is given
 * no object, so it serves one hand-over at a time.
 */
#include "host/kermit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "serial/fd_line.h"

namespace host::kermit {

using serial::SystemError;

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kNumSignals = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_previous[kNumSignals];
bool g_installed[kNumSignals];
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_child = 0;
int g_signalPipe[2] = {-1, -1};

void OnSignal(int s, siginfo_t* info, void* context) {
  // C-Kermit hangs up its parent on BYE (refused here, but the server is
  // not trusted to keep to that).
  if (s == SIGHUP && info && g_child > 0 && info->si_pid == g_child) return;
  int e = errno;
  // The first signal is kept; later ones are still passed on below.
  if (!g_signal) g_signal = s;
  // A full pipe makes this fail without blocking, which loses nothing, as the pipe is readable
  // already.
  if (g_signalPipe[1] >= 0) (void)!::write(g_signalPipe[1], "!", 1);
  for (size_t i = 0; i < kNumSignals; ++i) {
    if (kSignals[i] != s) continue;
    const struct sigaction& p = g_previous[i];
    if (p.sa_flags & SA_SIGINFO) {
      if (p.sa_sigaction) p.sa_sigaction(s, info, context);
    } else if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
      p.sa_handler(s);
    }
  }
  errno = e;
}

}  // namespace

bool InstallSignals(std::string* error) {
  if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = SystemError("cannot create a pipe");
    return false;
  }
  g_signal = 0;
  for (size_t i = 0; i < kNumSignals; ++i) {
    g_installed[i] = false;
    if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0) continue;
    if (!(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction a{};
    a.sa_sigaction = OnSignal;
    sigemptyset(&a.sa_mask);
    // Each of the three blocks the others while the handler runs, so none interrupts the test and
    // set of g_signal on the same thread.
    for (int t : kSignals) sigaddset(&a.sa_mask, t);
    a.sa_flags = SA_SIGINFO | SA_RESTART;
    g_installed[i] = ::sigaction(kSignals[i], &a, nullptr) == 0;
  }
  return true;
}

void RestoreSignals() {
  // The handlers go back before the pipe closes, so that OnSignal does not write to a closed
  // descriptor.
  for (size_t i = 0; i < kNumSignals; ++i)
    if (g_installed[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  for (int& fd : g_signalPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

const char* SignalName(int s) {
  switch (s) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

int PendingSignal() { return g_signal; }

int SignalPipe() { return g_signalPipe[0]; }

void DrainSignalPipe() {
  char drain[64];
  while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
  }
}

void SetServerProcess(pid_t pid) { g_child = pid; }

void DefaultSignalsInChild() {
  // Until it execs, the child would otherwise run OnSignal and wake the parent through the shared
  // pipe. Signals that were ignored stay ignored.
  for (size_t i = 0; i < kNumSignals; ++i)
    if (g_installed[i]) ::signal(kSignals[i], SIG_DFL);
}

}  // namespace host::kermit
