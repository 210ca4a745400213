// The interactive terminal's status texts: the serial line, the clock and
// the Kermit hand-over's phase.
#pragma once
#include <ctime>
#include <string>

#include "vi630/terminal.h"

namespace host::ui {

// "57600 8N1", with the flow control when there is one ("9600 7E2 XON/XOFF").
std::string SettingsText(const vi630::PortSettings& s);
// "pty /dev/pts/4  57600 8N1  open  sent 12  received 0".
std::string SerialText(const vi630::SerialPort& p);
// "2024-06-01 14:03:22".
std::string TimeText(const std::tm& when);
// Whether a Kermit hand-over is being loaded: the terminal shows its Kermit
// screen and waits before it hands the line over, or the server is being
// started.
bool KermitLoading(const vi630::Terminal& t);
// The Kermit hand-over's phase, from the first instant: "Kermit server:
// loading…" (KermitLoading), "Kermit server: ready: start the PC's Kermit
// now" once the server takes the line, then "Kermit server: 1200 bytes,
// last packet 3 s ago" (the client's last byte). Empty when no hand-over is
// under way.
std::string KermitStatusText(const vi630::Terminal& t);

}  // namespace host::ui
