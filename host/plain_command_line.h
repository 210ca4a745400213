// velmo's own reader of a headless command line in its plain form: only
// the options of a headless run, each as `--name VALUE` (a value that does
// not start with "-", or "-" itself) or `--trace-names`, with --script among
// them. Whatever it takes, the full reader (host/command_line.h) reads the
// same way; everything else (an interactive run, --help, --version, another
// form, a mistake) is left to the full reader, in velmo-interactive.
#pragma once
#include "host/velmo_options.h"

namespace host {

// True with `o` filled in when the command line is in that form.
bool ParsePlainCommandLine(int argc, char** argv, Options* o);

}  // namespace host
