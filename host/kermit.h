// The terminal's Kermit server mode on a PC: a real C-Kermit server, confined
// to the terminal's files, answers a Kermit client on the serial line.
#pragma once
#include <functional>
#include <string>

#include "serial/linea.h"

namespace host {

// Serves the files of `directory` to the Kermit client on `linea` until the
// client sends FINISH (BYE is refused; the client's FINISH ends the mode).
//
// The server is C-Kermit (`programma`, looked up in PATH unless it holds a
// "/") on a pty of its own whose bytes are relayed to and from `linea`. It
// serves a private snapshot of the directory's regular files (symbolic links
// only when they lead to a regular file inside the directory; the others are
// left out and named in the note), so nothing outside the directory can be
// reached and nothing in it can be changed: no change of directory, no host
// commands, no deleting, no renaming, no receiving of files.
//
// Returns true once the server has run and ended; false when it could not
// run (C-Kermit is not installed, the snapshot or the pty could not be
// made). *nota then says what happened, for standard error. `fermati`, when
// given, is asked about ten times a second; true stops the server at once.
// SIGHUP is ignored from the first call on (C-Kermit hangs up its parent on
// BYE).
bool ServiKermit(serial::Linea& linea, const std::string& directory, std::string* nota,
                 const std::string& programma = "kermit",
                 const std::function<bool()>& fermati = {});

}  // namespace host
