// The terminal's Kermit server mode on a PC: a real C-Kermit server, confined
// to the terminal's files, answers a Kermit client on the serial line.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serial/line.h"

namespace host {

// What the server has done so far, for the front end's status line.
struct KermitStatus {
  bool serving = false;             // the server runs: what the client sends reaches it
  uint64_t bytes = 0;               // bytes over the line, both ways
  std::optional<uint64_t> silence;  // microseconds since the client's last byte (none yet: empty)
};

// How a hand-over runs: its limits, and the front end's part in it.
struct KermitOptions {
  std::string program = "kermit";  // looked up in PATH unless it holds a "/"
  // Where the private directory of the served copy goes; empty: $TMPDIR
  // (when it is a plain path), else /tmp.
  std::string base;
  // The mode ends when no byte came from the client for this long
  // (microseconds; 0: no limit).
  uint64_t idleLimit = 10ull * 60 * 1'000'000;
  // Bounds of the served copy: its total size and its number of files.
  // Files beyond them are left out (and named in the note).
  uint64_t maxBytes = 64ull << 20;
  size_t maxFiles = 1000;
  // What the client sent before the hand-over began (it arrived while the
  // terminal was loading the mode): passed to the server first, as soon as
  // it runs, so that the client's first packet is answered and not retried.
  // C-Kermit takes what waits on its line even before it has opened it.
  std::vector<uint8_t> early;
  // The front end's input (keys, its signal pipe): the relay wakes when one
  // of them becomes readable.
  std::vector<int> inputFds;
  // Called once before the copy is made and then at least ten times a
  // second while the server runs; `input`: one of `inputFds` became
  // readable. True ends the server at once (ESC at the terminal). An
  // exception thrown here also ends it (child, copy and lock are cleaned up)
  // and goes on to the caller.
  std::function<bool(const KermitStatus&, bool input)> turn;
};

enum class KermitEnd {
  NotStarted,  // C-Kermit missing, or the copy or the pty could not be made
  Finish,      // the client's FINISH
  Esc,         // ESC at the terminal (`turn` returned true)
  Idle,        // the idle limit
  Signal,      // SIGINT, SIGTERM or SIGHUP
  Other,       // the server ended by itself otherwise
};

struct KermitOutcome {
  KermitEnd end = KermitEnd::NotStarted;
  int signal = 0;                  // KermitEnd::Signal: which one
  std::string note;                // what happened, for standard error
  std::vector<std::string> sent;   // files sent whole, in order, each once
};

// Serves the files of the directory `directory` (a descriptor, which stays
// the caller's: the terminal directory as the program took it at its start,
// never looked up again by its path) to the Kermit client on `line` until the
// client sends FINISH, ESC is pressed, the line stays idle past the limit, or
// a signal ends the program.
//
// The server is C-Kermit on a pty of its own whose bytes are relayed to and
// from `line`. It serves a private copy of the directory's plain files, made
// when the mode starts: no change of directory, no host commands, no
// deleting, no renaming, no receiving of files. Never copied, so never
// served: PASSWORD.TXT (the Tools password, in any letter case), symbolic
// links, files with other hard links, names with control characters, and
// everything that is not a regular file. The copy lives in a directory of
// mode 0700, named after this process, under the base; it is removed on
// every way out of this function, and RemoveOrphanSnapshots removes one left
// by a process that was killed. C-Kermit's transaction log goes into a pipe
// read here and kept only as the list of files sent; nothing of it is stored.
//
// The child has a process group of its own, dies with this process
// (PR_SET_PDEATHSIG) and is always ended before this function returns
// (SIGTERM, then SIGKILL after a short wait).
//
// While the server runs, SIGINT, SIGTERM and SIGHUP (each unless it was
// ignored) end it with KermitEnd::Signal, and the caller is to end the
// program; a SIGHUP sent by C-Kermit itself is ignored. The signal also goes
// on at once to the handler that was there before (the front end's, which
// may end the run from `turn`). The previous handlers are back in place on
// return.
KermitOutcome ServeKermit(serial::Line& line, int directory, const KermitOptions& options = {});

// Removes the private directories of hand-overs whose process no longer
// runs (killed before it could clean up) under `base` (empty: as above).
// Only directories owned by this user are touched.
void RemoveOrphanSnapshots(const std::string& base = "");

// The lock file C-Kermit keeps while it has the serial device `device` open
// (/var/lock/LCK.. and the device's last path component).
std::string KermitLockFile(const std::string& device);

}  // namespace host
