/*
 * Turns ending signals, window resizes and crashes into an orderly wake-up or an emergency
 * clean-up of the user's terminal. Handlers record what came in static state and write a byte to a
 * non-blocking pipe, which the clock's sleep waits on; normal code then drains the pipe and asks
 * for the pending signal. The terminal modes are saved before ncurses starts, and the restore
 * sequences are looked up once it runs, so that a handler only has to write ready bytes.
 */
#include "host/interactive_signals.h"

#include <curses.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace host::interactive {

namespace {

termios g_originalTermios;
bool g_haveTermios = false;
volatile sig_atomic_t g_screenActive = 0;
char g_restore[256];  // escape sequences that leave the UI's modes
size_t g_restoreLength = 0;
int g_signalPipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;
struct sigaction g_previousWinch, g_previousSegv, g_previousAbrt, g_previousBus, g_previousFpe;

void AddRestoreSequence(const char* capability) {
  char* s = tigetstr(const_cast<char*>(capability));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  size_t n = std::strlen(s);
  // A sequence that does not fit is skipped whole, never cut: with 250 bytes held, one of 6 is
  // refused.
  if (g_restoreLength + n >= sizeof g_restore) return;
  std::memcpy(g_restore + g_restoreLength, s, n);
  g_restoreLength += n;
}

// Async-signal-safe: puts the terminal back as it was without ncurses.
void EmergencyRestore() {
  if (!g_screenActive) return;
  // Cleared first, so a crash during the restore does not start it again and RestoreAtExit does
  // not call endwin afterwards.
  g_screenActive = 0;
  if (g_restoreLength) (void)!::write(STDOUT_FILENO, g_restore, g_restoreLength);
  (void)!::write(STDOUT_FILENO, "\r\n", 2);
  if (g_haveTermios) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_originalTermios);
}

void WakeSleep() {
  if (g_signalPipe[1] >= 0) {
    // The handler may interrupt code that is about to read errno, so the write must not change it.
    int e = errno;
    (void)!::write(g_signalPipe[1], "!", 1);
    errno = e;
  }
}

// The first signal is only recorded. g_signal is never reset, so a second one of either kind ends
// the process at once with 128 plus its number (130 for SIGINT).
void OnEndSignal(int s) {
  if (g_signal) {
    // A second signal: the program is not reaching its next input point.
    EmergencyRestore();
    const char m[] = "velmo: interrupted\n";
    (void)!::write(STDERR_FILENO, m, sizeof m - 1);
    ::_exit(128 + s);
  }
  g_signal = s;
  WakeSleep();
}

void OnResize(int s) {
  if (g_previousWinch.sa_handler != SIG_DFL && g_previousWinch.sa_handler != SIG_IGN) {
    if (g_previousWinch.sa_flags & SA_SIGINFO) g_previousWinch.sa_sigaction(s, nullptr, nullptr);
    else g_previousWinch.sa_handler(s);
  }
  WakeSleep();
}

struct sigaction* PreviousAction(int s) {
  switch (s) {
    case SIGSEGV: return &g_previousSegv;
    case SIGABRT: return &g_previousAbrt;
    case SIGBUS: return &g_previousBus;
    default: return &g_previousFpe;
  }
}

// A crash: the terminal is restored, then the signal goes on to whoever
// handled it before (the default action, or a sanitizer's report).
void OnCrash(int s) {
  EmergencyRestore();
  const char m[] = "velmo: the program crashed\n";
  (void)!::write(STDERR_FILENO, m, sizeof m - 1);
  ::sigaction(s, PreviousAction(s), nullptr);
  ::raise(s);
}

void InstallHandler(int s, void (*f)(int), struct sigaction* previous, int flag = 0) {
  struct sigaction a{};
  a.sa_handler = f;
  sigemptyset(&a.sa_mask);
  a.sa_flags = flag;
  ::sigaction(s, &a, previous);
}

void RestoreAtExit() {
  if (g_screenActive) {
    endwin();
    g_screenActive = 0;
  }
}

}  // namespace

bool OpenSignalPipe(std::string* error) {
  // Non-blocking at both ends: a full pipe cannot stall a handler, and draining stops when the
  // pipe is empty.
  if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return false;
  }
  return true;
}

int SignalPipe() { return g_signalPipe[0]; }

void DrainSignalPipe() {
  char discard[64];
  while (::read(g_signalPipe[0], discard, sizeof discard) > 0) {
  }
}

int PendingSignal() { return g_signal; }

void SaveTerminalModes() { g_haveTermios = ::tcgetattr(STDIN_FILENO, &g_originalTermios) == 0; }

void ScreenStarted() {
  g_screenActive = 1;
  std::atexit(RestoreAtExit);
  g_restoreLength = 0;
  AddRestoreSequence("sgr0");
  AddRestoreSequence("cnorm");
  AddRestoreSequence("rmkx");
  AddRestoreSequence("rmcup");
}

bool ScreenActive() { return g_screenActive; }

void EndScreen() { RestoreAtExit(); }

bool InstallSignals() {
  bool hupInstalled = false;
  // Signals wake the clock's sleep through a pipe; ncurses keeps its own
  // resize handling, chained.
  InstallHandler(SIGINT, OnEndSignal, nullptr);
  InstallHandler(SIGTERM, OnEndSignal, nullptr);
  // The window closed: the run ends (unless velmo was started to outlive it).
  struct sigaction hup{};
  if (::sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) {
    InstallHandler(SIGHUP, OnEndSignal, nullptr);
    hupInstalled = true;
  }
  InstallHandler(SIGWINCH, OnResize, &g_previousWinch, SA_RESTART);
  // SA_RESETHAND makes a second fault inside OnCrash take the default action instead of looping;
  // SA_NODEFER lets its raise act at once.
  InstallHandler(SIGSEGV, OnCrash, &g_previousSegv, SA_NODEFER | SA_RESETHAND);
  InstallHandler(SIGABRT, OnCrash, &g_previousAbrt, SA_NODEFER | SA_RESETHAND);
  InstallHandler(SIGBUS, OnCrash, &g_previousBus, SA_NODEFER | SA_RESETHAND);
  InstallHandler(SIGFPE, OnCrash, &g_previousFpe, SA_NODEFER | SA_RESETHAND);
  return hupInstalled;
}

// `hup` must be what InstallSignals returned, or an ignored SIGHUP would become deadly.
void RestoreSignals(bool hup) {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  if (hup) ::signal(SIGHUP, SIG_DFL);
  ::sigaction(SIGWINCH, &g_previousWinch, nullptr);
  for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) ::sigaction(s, PreviousAction(s), nullptr);
  // Closed only after the handlers are gone; -1 makes WakeSleep skip its write.
  for (int& fd : g_signalPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace host::interactive
