// Runs of program pieces on a fresh simulated terminal, and the trace lines
// they leave.
#pragma once
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/session.h"
#include "tests/scratch_dir.h"

namespace test {

// Runs `piece` (or the whole program) on a fresh terminal in `dir` with the
// script `script`.
inline host::SessionResult RunOnTerminal(const ScratchDir& dir, const std::string& script,
                                         std::function<int()> piece = {}) {
  host::SessionOptions o;
  o.directory = dir.Path();
  o.script = script;
  return host::RunSession(o, std::move(piece));
}

// The trace lines without their time ("INT 31 AX=0009 BX=0001 CX=0000 DX=0000").
inline std::vector<std::string> TraceCalls(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  std::string l;
  while (std::getline(in, l)) {
    size_t sp = l.find(' ');
    out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
  }
  return out;
}

}  // namespace test
