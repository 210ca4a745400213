// The interactive terminal (velmo hands an interactive run to this program,
// which alone links the text UI's libraries), and the reader of every form of
// velmo's command line (velmo hands it every one but a plain headless one).
// It goes by velmo's name.
#include <sys/prctl.h>

#include "host/command_line.h"
#include "host/interactive.h"
#include "host/velmo_command.h"

int main(int argc, char** argv) {
  ::prctl(PR_SET_NAME, "velmo", 0, 0, 0);
  return host::VelmoCommand(argc, argv, host::RunInteractive, host::ParseCommandLine);
}
