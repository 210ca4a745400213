// The interactive terminal: the simulated VI630 on the PC's screen, driven
// from the PC's keyboard in real time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vi630/terminal.h"

namespace host {

class Recorder;
class SerialScanner;

struct InteractiveOptions {
  std::string scanFifo;  // every line written to this named pipe is a scan
  bool mute = false;     // no terminal bell for tones
  Recorder* recorder = nullptr;  // --record: the session is written as a script
  // What the person at the PC must know for the whole run (a terminal
  // directory that cannot be written): shown on the note line whenever no
  // newer note is.
  std::vector<std::string> warnings;
  // --scanner: every code it sends is a scan.
  SerialScanner* scanner = nullptr;
  // --wedge: bursts of printable keys ended by Enter with no gap over this
  // (microseconds) are scans.
  std::optional<uint64_t> wedgeGap;
};

// Runs the whole program interactively; returns the exit status.
int RunInteractive(vi630::Terminal& t, const InteractiveOptions& o, std::string* message);

}  // namespace host
