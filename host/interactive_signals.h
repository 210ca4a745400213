// The interactive terminal's signals and the user's terminal put back as it
// was: SIGINT, SIGTERM (and SIGHUP unless it is ignored) end the run at its
// next input point, a second one at once; a resize wakes the clock's sleep;
// a crash restores the window before the signal goes on. Signals wake the
// clock's sleep through a pipe.
#pragma once
#include <string>

namespace host::interactive {

// The pipe a signal wakes the clock's sleep through. False, with *error
// set, when it cannot be made.
bool OpenSignalPipe(std::string* error);
int SignalPipe();        // its read end (-1: not open)
void DrainSignalPipe();
int PendingSignal();     // the ending signal that came (0: none)

// The user's terminal modes, kept before ncurses starts.
void SaveTerminalModes();
// ncurses drives the window now: the sequences that leave its modes are
// kept for a restore from a signal handler, and it ends at exit.
void ScreenStarted();
bool ScreenActive();
// ncurses ends (endwin) if it still drives the window.
void EndScreen();

// Installs the handlers; true when SIGHUP's was (it was not ignored).
bool InstallSignals();
// Puts the previous actions back (SIGHUP's when `hup`) and closes the pipe.
void RestoreSignals(bool hup);

}  // namespace host::interactive
