// The interactive terminal: a full-screen text UI (ncurses) that draws the
// simulated VI630 inside its bezel and feeds it from the PC keyboard, a scan
// prompt and a named pipe of scans, in real time.
//
// Input is taken only where the terminal looks for it (a poll, a key read,
// a sleep of the clock), never by a thread: keys, scans and signals all come
// through descriptors the clock's sleep waits on, so an idle program sleeps.
// A frame is drawn whole, when something shown changed, at most about 60
// times a second, and always before the program blocks or the clock sleeps.
#include "host/interactive.h"

#include <signal.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "host/front_end.h"
#include "host/recorder.h"
#include "host/run.h"

namespace host {

namespace {

using interactive::FrontEnd;

FrontEnd* g_frontEnd = nullptr;

}  // namespace

int RunInteractive(vi630::Terminal& t, const InteractiveOptions& o, std::string* message) {
  FrontEnd ui(o);
  std::string error;
  if (!ui.Open(t, &error)) {
    ui.Close();
    std::cerr << "velmo: " << error << "\n";
    return 2;
  }
  g_frontEnd = &ui;
  t.source = o.recorder ? o.recorder->Start(t, ui) : &ui;
  auto previousNote = t.note;
  t.note = [&t](const std::string& n) {
    if (g_frontEnd) g_frontEnd->ShowNote(t, n, false, true);
  };
  t.sound.onTone = [](const vi630::Tone&) {
    if (g_frontEnd) g_frontEnd->Bell();
  };

  int status = 0;
  std::string failure;
  try {
    status = RunProgram(t, {}, message);
  } catch (const std::exception& e) {
    failure = e.what();
    status = 70;
  } catch (...) {
    failure = "an unknown exception";
    status = 70;
  }
  int interrupted = ui.InterruptSignal();
  std::vector<std::string> note = ui.Note();
  ui.Close();
  g_frontEnd = nullptr;
  t.source = nullptr;
  t.note = previousNote;
  t.sound.onTone = nullptr;
  t.inputFds.clear();

  for (const std::string& n : note) std::cerr << "velmo: " << n << "\n";
  if (!failure.empty()) {
    vi630::InstallTerminal(nullptr);
    std::cerr << "velmo: the program failed: " << failure << "\n";
  } else if (interrupted) {
    std::cerr << "velmo: " << (interrupted == SIGHUP ? "the terminal was closed" : "interrupted")
              << "\n";
  }
  return status;
}

}  // namespace host