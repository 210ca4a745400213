// The signals that end a Kermit hand-over while its server runs: SIGINT,
// SIGTERM and SIGHUP (each unless it was ignored) are noted and passed on at
// once to the handler that was there before; a SIGHUP that the server itself
// sends is ignored.
#pragma once
#include <sys/types.h>

#include <string>

namespace host::kermit {

// Installs the handlers and the pipe a signal wakes a poll() through.
// False, with *error set, when the pipe cannot be made.
bool InstallSignals(std::string* error);
// Puts the previous handlers back and closes the pipe.
void RestoreSignals();
// The signal that came since InstallSignals; 0: none.
int PendingSignal();
// The read end of the pipe: readable once a signal came (-1 when none is
// installed). DrainSignalPipe empties it.
int SignalPipe();
void DrainSignalPipe();
// The server's process, whose own SIGHUP is ignored (0: none).
void SetServerProcess(pid_t pid);
// In the forked child: the default actions for the signals installed.
void DefaultSignalsInChild();
// "SIGINT", "SIGTERM", "SIGHUP", or "a signal".
const char* SignalName(int s);

}  // namespace host::kermit
