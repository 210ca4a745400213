// The options of the velmo command line, as its two readers leave them: the
// full one (host/command_line.h, CLI11, in velmo-interactive) and the plain
// one velmo itself uses for a headless run (host/plain_command_line.h).
#pragma once
#include <string>

namespace host {

struct Options {
  std::string dir = ".";
  std::string script;
  std::string screens;
  std::string trace;
  bool traceNames = false;
  std::string serial;
  std::string serialOut;
  std::string password;
  std::string scanFifo;
  std::string record;
  bool force = false;
  bool mute = false;
  std::string kermitIdle;
  std::string scanner;
  std::string scannerBaud;
  std::string scannerEnd;
  bool wedge = false;
  std::string wedgeGap;

  bool operator==(const Options&) const = default;
};

// Reads the command line into `o`. Returns -1 to go on, or the exit status
// (0 after --help and --version, 2 after a usage error it has reported).
using CommandLineParser = int (*)(int argc, char** argv, Options* o);

inline constexpr int kUsageError = 2;

// A usage error on standard error: the message, then where to read more.
// Returns kUsageError.
int Usage(const std::string& message);

}  // namespace host
