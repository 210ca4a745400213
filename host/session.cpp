/*
 * Runs a program on a local terminal: callbacks append the screens, trace, notes and sent bytes to
 * the result as they come, and the display and clock are read once the program is over. The script
 * is parsed first, so a bad one returns before the default password or the dos directory is set.
 */
#include "host/session.h"

#include <cstring>

#include "host/run.h"
#include "host/script_driver.h"
#include "platform/dosfile.h"
#include "shell/velmo_ht.h"

namespace host {

SessionResult RunSession(const SessionOptions& o, std::function<int()> program) {
  SessionResult r;
  Script script;
  std::vector<std::string> errors;
  if (!ParseScript(o.script, o.scriptName, &script, &errors)) {
    for (const std::string& e : errors) r.error += (r.error.empty() ? "" : "\n") + e;
    r.status = 2;
    return r;
  }
  // PasswordPredefinita outlives the session, so its five bytes are kept here and copied back at
  // the end; otherwise a password given in these options would carry over into the next session.
  char previousPassword[5];
  std::memcpy(previousPassword, PasswordPredefinita, 5);
  if (!o.defaultPassword.empty() && !SetDefaultPassword(o.defaultPassword)) {
    r.status = 2;
    r.error = "the default password must be four digits";
    return r;
  }

  vi630::Terminal t;
  t.clock.Start(false);
  ScriptDriver driver(std::move(script), [&](const std::string& s) { r.screens += s; });
  driver.serialFromScript = o.serial != "none";
  t.source = &driver;
  if (o.trace)
    t.trace = [&](const std::string& l) {
      r.trace += l;
      r.trace += '\n';
    };
  t.note = [&](const std::string& n) {
    r.note += n;
    r.note += '\n';
  };
  t.port.onSent = [&](uint8_t b) { r.sent.push_back(b); };
  serial::NullLine line(o.serial);
  t.port.line = &line;
  dos::ImpostaDirectory(o.directory);

  std::string message;
  r.status = RunProgram(t, program, &message);
  if (!message.empty()) r.note += message + "\n";

  // RowUtf8 counts rows from 1 and cells from 0, so r.rows[0] and r.cells[0] both hold the top
  // row.
  for (int i = 0; i < 8; ++i) {
    r.rows[i] = t.display.RowUtf8(i + 1);
    for (int c = 0; c < 20; ++c) r.cells[i][c] = t.display.cells[i][c];
  }
  r.column = t.display.column;
  r.row = t.display.row;
  r.cursorVisible = t.display.cursorVisible;
  r.seconds = static_cast<double>(t.clock.now) / 1e6;
  std::memcpy(PasswordPredefinita, previousPassword, 5);
  return r;
}

}  // namespace host
