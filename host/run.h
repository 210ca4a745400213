// Running the program logic on a simulated terminal: the one set-up of a run
// that the velmo command and the in-memory sessions of the tests share. It
// wires the terminal's serial line and outputs, installs the terminal behind
// the platform seams, runs the program (headless from a script, or under a
// source wired by the caller), and turns the ways a run can end into the
// command's exit status.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/script.h"
#include "vi630/terminal.h"

namespace host {

// The kind of line velmo knows beside serial::kLineKinds.
inline constexpr serial::LineKind kScriptLine = {
    "script", "no line: the script's serial lines bring what arrives, what is sent is dropped", "script",
    [](const std::string&, std::string*) -> std::unique_ptr<serial::Line> {
      return std::make_unique<serial::NullLine>("script");
    }};

// What the terminal's serial port is wired to, from the --serial argument: one of
// serial::kLineKinds, or kScriptLine (a null line named "script").
std::unique_ptr<vi630::Connection> OpenConnection(const std::string& spec, std::string* error);

// What a terminal is wired to for a run: its serial line and where its
// outputs go (each optional).
struct RunWiring {
  vi630::Connection* line = nullptr;
  std::function<void(const std::string&)> note;   // each note for the person at the PC
  std::function<void(const std::string&)> trace;  // each line of the interrupt trace
  bool traceNames = false;                         // trace lines name their operation
  std::function<void(uint8_t)> sent;               // each byte the terminal transmits
};
void Wire(vi630::Terminal& t, const RunWiring& w);

inline constexpr uint64_t kKermitIdleDefault = 10ull * 60 * 1'000'000;  // 10 minutes

// Wires the terminal's Kermit server mode: on a real line a confined Kermit
// server serves the terminal directory (the descriptor the file layer took
// at the start, dos::DescrittoreDirectory) until the client's FINISH, ESC at
// the keypad, a signal (the program then ends), or `idleLimit` microseconds
// without a byte from the client (0: no limit); on a scripted or unconnected
// line the mode ends at once. Private copies that a killed run left behind are
// removed when a hand-over starts (ServeKermit), not at every start: the
// sweep reads the whole temporary directory.
void SetUpKermit(vi630::Terminal& t, vi630::Connection* line, uint64_t idleLimit = kKermitIdleDefault);

// Runs `program` (the whole program when empty) on `t`, whose source and
// outputs are already wired. Returns the exit status: the program's own, 1
// when it ended because a file could not be written, 3 when the script ran
// out, 4 when an expectation of the script did not hold; *message then
// says why.
int RunProgram(vi630::Terminal& t, const std::function<int()>& program, std::string* message);

// A headless run: `program` (the whole program when empty) on `t`, wired
// already, driven by `script` in virtual time (kept in step with the wall
// clock when the line is a live peer); every screen dump goes to `screen`.
// `serialFromScript`: the script's serial lines bring bytes to the port
// (else they are dropped, with a note). Returns as RunProgram.
int RunScript(vi630::Terminal& t, Script script, bool serialFromScript,
              const std::function<void(const std::string&)>& screen,
              const std::function<int()>& program, std::string* message);

// Sets the installation's default Tools password for the run (4 digits).
bool SetDefaultPassword(const std::string& digits);

}  // namespace host
