#pragma once
#include <string>

#include "host/interactive.h"
#include "host/velmo_options.h"

namespace host {

// What runs an interactive session in this program (RunInteractive), or
// none: an interactive run is then handed to the text UI's own program
// (host/text_ui_program.h) as soon as the options are read.
using InteractiveRun = int (*)(vi630::Terminal& t, const InteractiveOptions& o, std::string* message);

// The velmo command: options, headless or interactive run, exit status.
// `parse` reads the command line (host/command_line.h); none: only its plain
// headless form is read here (host/plain_command_line.h), and every other
// command line is handed to the text UI's program, which reads them all.
int VelmoCommand(int argc, char** argv, InteractiveRun interactive = nullptr, CommandLineParser parse = nullptr);

}  // namespace host
