/*
 * Formats the live state of the terminal as short texts, without changing it. SerialText builds on
 * SettingsText; KermitStatusText asks KermitLoading first and looks at the server's byte count and
 * silence only after that.
 */
#include "host/terminal_ui_status.h"

#include <cstdio>

namespace host::ui {

std::string SettingsText(const vi630::PortSettings& s) {
  char text[64];
  std::snprintf(text, sizeof text, "%u %d%c%d%s", s.baud, s.dataBits, s.parity, s.stopBits,
                s.flow == 1 ? " XON/XOFF" : s.flow == 2 ? " RTS/CTS" : "");
  return text;
}

std::string SerialText(const vi630::SerialPort& p) {
  std::string s = p.line ? p.line->Description() : "not connected";
  s += "  " + SettingsText(p.settings);
  s += p.isOpen ? "  open" : "  closed";
  s += "  sent " + std::to_string(p.sent) + "  received " + std::to_string(p.received);
  return s;
}

namespace {

// The download chooser's Kermit screen ("Caricamento" / "Kermit Server
// Mode"), which stays up through the loading delay and the hand-over.
bool ShowsKermitScreen(const vi630::Display& d) {
  return d.RowUtf8(6) == " Caricamento        " && d.RowUtf8(7) == " Kermit Server Mode ";
}

}  // namespace

// An active server is loading until it serves. Without one, the Kermit screen means loading,
// unless the display version is still the one in endedAtDisplay: that screen is left from a
// finished hand-over.
bool KermitLoading(const vi630::Terminal& t) {
  const vi630::KermitServer& k = t.kermit;
  if (k.active) return !k.serving;
  return ShowsKermitScreen(t.display) && k.endedAtDisplay != t.display.version;
}

std::string KermitStatusText(const vi630::Terminal& t) {
  const vi630::KermitServer& k = t.kermit;
  if (KermitLoading(t)) return "Kermit server: loading\u2026";
  if (!k.active) return "";
  if (k.bytes == 0) return "Kermit server: ready: start the PC's Kermit now";
  std::string s = "Kermit server: " + std::to_string(k.bytes) + " bytes, ";
  if (!k.silence) return s + "no packet yet";
  // Whole seconds, rounded down: 3,900,000 microseconds give 3.
  return s + "last packet " + std::to_string(*k.silence / 1'000'000) + " s ago";
}

std::string TimeText(const std::tm& q) {
  char text[80];
  // std::tm counts years from 1900 and months from 0: 124 and 5 give 2024-06.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", q.tm_year + 1900,
                q.tm_mon + 1, q.tm_mday, q.tm_hour, q.tm_min, q.tm_sec);
  return text;
}

}  // namespace host::ui
