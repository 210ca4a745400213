// Running the program logic on a simulated terminal: wires its serial line,
// installs the terminal behind the platform seams, runs the program, and
// turns the ways a run can end into the command's exit status.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vi630/terminal.h"

namespace host {

// What the terminal's serial port is wired to, from --serial SPEC: one of
// serial::kLineKinds, or "script" (a null line; the script feeds the port).
std::unique_ptr<vi630::Connection> OpenConnection(const std::string& spec,
                                                       std::string* error);

inline constexpr uint64_t kKermitIdleDefault = 10ull * 60 * 1'000'000;  // 10 minutes

// Wires the terminal's Kermit server mode: on a real line a confined Kermit
// server serves `directory` until the client's FINISH, ESC at the keypad, a
// signal (the program then ends), or `idleLimit` microseconds without a
// byte from the client (0: no limit); on a scripted or unconnected line the
// mode ends at once. Private copies that a killed run left behind are
// removed first, whatever the line.
void SetUpKermit(vi630::Terminal& t, vi630::Connection* line, const std::string& directory,
                 uint64_t idleLimit = kKermitIdleDefault);

// Runs `program` (the whole program when empty) on `t`, whose source and
// outputs are already wired. Returns the exit status: the program's own, 1
// when it ended because a file could not be written, 3 when the script ran
// out, 4 when an expectation of the script did not hold; *message then
// says why.
int RunProgram(vi630::Terminal& t, const std::function<int()>& program,
               std::string* message);

// Sets the installation's default Tools password for the run (4 digits).
bool SetDefaultPassword(const std::string& digits);

}  // namespace host
