// Drives a simulated terminal from a script, like an operator at the keypad:
// each key press, scan or serial arrival is due one pace after the previous
// event was done. The observations (`screen`, `expect`) look at the display
// once every earlier event was done and the program asks for input again;
// they are not events, so they never delay one: a later event that falls due
// first waits in its buffer, and a script runs the same with or without
// them.
//
// "The program asks for input" means: a blocking key read, or a poll
// (scanner read, key test, serial receive) at least 1 ms of virtual time
// after the last event was done, so that what an event started (a scan
// stored and drawn) is finished first. A poll that would find a later
// event's input already waiting counts too. The end of the script is met in
// the same way: at such an input request with every event done, the run ends
// with status 3.
#pragma once
#include <deque>
#include <functional>
#include <string>

#include "host/script.h"
#include "vi630/terminal.h"

namespace host {

class ScriptDriver final : public vi630::Source {
 public:
  ScriptDriver(Script script, std::function<void(const std::string&)> screen);

  void Update(vi630::Terminal& t) override;
  void Poll(vi630::Terminal& t) override;
  void WaitForKey(vi630::Terminal& t) override;
  void KeyTaken(vi630::Terminal& t) override;
  void ScanFinished(vi630::Terminal& t, bool delivered) override;
  // The program ended: the observations whose events were all done look at
  // the final display; an `expect` that never could ends the run with
  // status 4 (thrown as vi630::ProgramEnd).
  void ProgramEnded(vi630::Terminal& t) override;
  // The Kermit server mode polls the keypad: due keys are pressed as at any
  // poll (an ESC ends the mode, another key waits in the keypad until the
  // mode has ended), observations are made, and the end of the script does
  // not end the run, since the mode ends on its own.
  void PollDuringKermit(vi630::Terminal& t) override;
  // Until the next event falls due, the next observation is made or the end
  // of the script is met, a poll does nothing.
  uint64_t QuietUntil(const vi630::Terminal& t) const override;

  // False when the port is wired to nothing: `serial` lines then bring
  // nothing in.
  bool serialFromScript = true;

  // The display as a dump, numbered as the next screen.
  static std::string Dump(const vi630::Terminal& t, int number);

 private:
  enum class InProgress { Nothing, Key, Scan };
  struct Ready {
    size_t index;    // of the observation in the script
    uint64_t since;  // when the event before it was done
  };

  // The program asks for input (blocking: a key read); `mayEnd`: the end of
  // the script ends the run here.
  void InputRequest(vi630::Terminal& t, bool blocking, bool mayEnd = true);
  // Writes or checks the observations that are due at this input request.
  void Observe(vi630::Terminal& t, bool blocking);
  void Check(const vi630::Terminal& t, const ScriptEvent& e);
  // A setting (pace, scanner, clock) takes effect.
  void Apply(vi630::Terminal& t, const ScriptEvent& e);
  // An input event that is due goes in; true when it is done at once (the
  // next event may follow), false while the program is yet to take it.
  bool Inject(vi630::Terminal& t, const ScriptEvent& e, uint64_t due);
  void Done(uint64_t when);
  bool Exhausted() const { return inProgress_ == InProgress::Nothing && next_ >= script_.events.size(); }

  Script script_;
  size_t next_ = 0;          // the first event not yet done
  uint32_t keysDone_ = 0;    // keys of events[next_] already taken
  size_t injected_ = 0;      // the last event whose input went in (0: none yet, or the first)
  uint64_t lastDone_ = 0;
  uint64_t pace_ = 100'000;
  InProgress inProgress_ = InProgress::Nothing;
  std::deque<Ready> ready_;  // observations whose events are done, not yet made
  int screens_ = 0;
  bool stopped_ = false;     // an expect failed: nothing more is observed
  std::function<void(const std::string&)> screen_;
};

}  // namespace host
