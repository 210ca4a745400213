// The interactive terminal's own program, velmo-interactive: it alone links
// the text UI's libraries (ncurses), so that a headless run of velmo neither
// loads nor resolves them. velmo hands an interactive run to it.
#pragma once

namespace host {

// Starts the text UI's program in place of this process with the same
// arguments: the one beside this program (a build tree), else the installed
// one. Returns only when it cannot be started, with the exit status after
// saying why on standard error.
int RunTextUiProgram(char** argv);

}  // namespace host
