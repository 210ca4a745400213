// Shared helpers of the download tests: a run of one piece of the download
// logic on the simulated terminal, and the bytes sent on the serial port as
// the trace shows them, with their times.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"
#include "tests/unit/session_support.h"

namespace download_test {

// Runs `piece` on a fresh terminal in `dir`. A final wait keeps the script
// from running out while the piece still polls the keyboard or the port.
inline host::SessionResult RunPiece(const test::ScratchDir& dir, const std::string& script,
                                    std::function<void()> piece) {
  return test::RunOnTerminal(dir, script + "\nwait 10m\n", [piece] {
    piece();
    return 0;
  });
}

// One byte put into the port's transmit buffer (INT 33h, AH 02h).
struct Sent {
  double t;
  uint8_t byte;
};

inline std::vector<Sent> SentBytes(const std::string& trace) {
  std::vector<Sent> sent;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    double t;
    unsigned ax;
    if (std::sscanf(line.c_str(), "t=%lf INT 33 AX=%4x", &t, &ax) == 2 && (ax >> 8) == 0x02)
      sent.push_back({t, static_cast<uint8_t>(ax & 0xFF)});
  }
  return sent;
}

inline int Occurrences(const std::string& trace, const std::string& text) {
  int n = 0;
  for (size_t p = trace.find(text); p != std::string::npos; p = trace.find(text, p + 1)) ++n;
  return n;
}

inline std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

}  // namespace download_test
