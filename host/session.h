// One run of the program (or of any piece of the program logic) on a fresh
// simulated VI630, headless and in virtual time, driven by a script in the
// language of `velmo --script`. The velmo command and the unit tests both run
// through here.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

struct SessionOptions {
  std::string directory;                 // the terminal directory (must exist)
  std::string script;                    // script text
  std::string scriptName = "script";     // for messages
  std::string defaultPassword;           // empty: the build setting
  std::string serial = "script";         // none | script | pty | DEVICE | tcp:H:P | tcp-listen:P
  bool trace = true;                     // collect the interrupt trace
};

struct SessionResult {
  int status = 0;                         // the velmo command's exit status
  std::string error;                      // usage / script error message (status 2)
  std::string screens;                    // screen dumps, as --screens writes them
  std::string trace;                      // trace, as --trace writes it
  std::vector<uint8_t> sent;              // every byte transmitted on the serial port
  std::string note;                       // notes written to standard error
  std::array<std::string, 8> rows;        // the final display, UTF-8, 20 cells each
  std::array<std::array<uint8_t, 20>, 8> cells{};  // the final display, CP437 bytes
  int column = 1, row = 1;              // final cursor position
  bool cursorVisible = false;
  double seconds = 0;                     // virtual time at the end
};

// Runs `program` (by default the whole program) and returns what came out.
// A script that does not parse gives status 2 and nothing runs.
SessionResult RunSession(const SessionOptions& options,
                         std::function<int()> program = {});

}  // namespace host
