#include "host/run.h"

#include <cctype>
#include <cstring>

#include "host/kermit.h"
#include "host/script_driver.h"
#include "platform/dosfile.h"
#include "shell/velmo_ht.h"

namespace host {

std::unique_ptr<vi630::Connection> OpenConnection(const std::string& spec, std::string* error) {
  return serial::OpenLine(spec, error, serial::LineKindsInWords(true, {&kScriptLine, 1}), {&kScriptLine, 1});
}

void Wire(vi630::Terminal& t, const RunWiring& w) {
  t.port.line = w.line;
  t.note = w.note;
  t.trace = w.trace;
  t.traceNames = w.traceNames;
  t.port.onSent = w.sent;
}

void SetUpKermit(vi630::Terminal& t, vi630::Connection* line, uint64_t idleLimit) {
  if (!line || !line->IsRealTime()) return;  // no client can reach a scripted or unconnected line
  line->note = [&t](const std::string& n) { t.Note(n); };
  t.kermit.serve = [line, idleLimit](vi630::Terminal& terminal) {
    KermitOptions o;
    o.idleLimit = idleLimit;
    o.inputFds = terminal.inputFds;
    o.early = std::move(terminal.kermit.arrived);
    o.turn = [&terminal](const KermitStatus& s, bool input) {
      terminal.kermit.serving = s.serving;
      terminal.kermit.bytes = s.bytes;
      terminal.kermit.silence = s.silence;
      if (input) terminal.inputReady = true;
      return terminal.kermit.Turn(terminal);
    };
    // The directory the file layer holds, never the --dir path again.
    KermitOutcome e = ServeKermit(*line, dos::DescrittoreDirectory(), o);
    terminal.Note(e.note);
    // SIGINT, SIGTERM or SIGHUP: the program ends now, its outputs closed.
    if (e.end == KermitEnd::Signal) throw vi630::ProgramEnd{128 + e.signal, "interrupted"};
  };
}

int RunProgram(vi630::Terminal& t, const std::function<int()>& program, std::string* message) {
  vi630::InstallTerminal(&t);
  int status = 0;
  try {
    status = program ? program() : VelmoMain();
  } catch (const vi630::ProgramEnd& end) {
    status = end.status;
    if (message) *message = end.message;
  }
  // What is still in the transmit buffer goes out before the run ends, and
  // the file layer's last notes with it.
  t.port.Drain(t);
  dos::ConsegnaNote();
  if (t.source) {
    // What the script still had to observe looks at the final display; an
    // expectation that fails there fails the run, unless it already failed.
    try {
      t.source->ProgramEnded(t);
    } catch (const vi630::ProgramEnd& end) {
      if (message) *message += (message->empty() ? "" : "\n") + end.message;
      if (status == 0) status = end.status;
    }
  }
  vi630::InstallTerminal(nullptr);
  return status;
}

int RunScript(vi630::Terminal& t, Script script, bool serialFromScript,
              const std::function<void(const std::string&)>& screen,
              const std::function<int()>& program, std::string* message) {
  t.clock.Start(t.port.line && t.port.line->IsRealTime());
  ScriptDriver driver(std::move(script), screen);
  driver.serialFromScript = serialFromScript;
  t.source = &driver;
  const int status = RunProgram(t, program, message);
  t.source = nullptr;
  return status;
}

bool SetDefaultPassword(const std::string& digits) {
  if (digits.size() != 4) return false;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  std::memcpy(PasswordPredefinita, digits.c_str(), 5);
  return true;
}

}  // namespace host
