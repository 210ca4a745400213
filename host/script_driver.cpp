/*
 * Feeds the events of a script into a simulated terminal as its virtual clock advances, and checks
 * or dumps the display when the program asks for input. `next_` is the position in the script and
 * `lastDone_` the instant from which the next due time is counted. InputRequest first lets Update
 * take what is due, then lets Observe work through the observations Update queued. A key or a scan
 * stays in progress until KeyTaken or ScanFinished reports it, or WaitForKey gives up on the scan,
 * and Update takes nothing further meanwhile. The run is ended by throwing vi630::ProgramEnd.
 */
#include "host/script_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/cp437.h"

namespace host {

using Kind = ScriptEvent::Kind;

namespace {

// A pause of the program shorter than this after an event is still part of
// the work the event started; the observations wait for it.
constexpr uint64_t kSettle = 1000;

std::string Utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) cp437::AggiungiUtf8(out, b);
  return out;
}

// Takes microseconds: 1500000 with 3 decimals gives "1.500".
std::string Seconds(uint64_t us, int decimals) {
  char s[32];
  std::snprintf(s, sizeof s, "%.*f", decimals, static_cast<double>(us) / 1e6);
  return s;
}

}  // namespace

ScriptDriver::ScriptDriver(Script script, std::function<void(const std::string&)> screen)
    : script_(std::move(script)), screen_(std::move(screen)) {}

std::string ScriptDriver::Dump(const vi630::Terminal& t, int number) {
  char header[96];
  std::snprintf(header, sizeof header, "--- screen %d t=%s cursor=%d,%d %s\n", number,
                Seconds(t.clock.now, 3).c_str(), t.display.column, t.display.row,
                t.display.cursorVisible ? "shown" : "hidden");
  std::string out = header;
  for (int r = 1; r <= vi630::Display::kRows; ++r) {
    out.push_back('|');
    out.append(t.display.RowUtf8(r));
    out.append("|\n");
  }
  return out;
}

void ScriptDriver::Done(uint64_t when) {
  inProgress_ = InProgress::Nothing;
  lastDone_ = when;
  const ScriptEvent& e = script_.events[next_];
  // A Keys event stays current until its last key is taken: "key ENT F1" needs two calls, and only
  // the second moves next_ on. `lastDone_` is set each time, so the pace also applies between the
  // keys of one line.
  if (e.kind == Kind::Keys && ++keysDone_ < e.text.length) return;
  keysDone_ = 0;
  ++next_;
}

void ScriptDriver::Apply(vi630::Terminal& t, const ScriptEvent& e) {
  switch (e.kind) {
    case Kind::Pace: pace_ = e.duration; break;
    case Kind::Scanner:
      t.scanner.bl = e.bl;
      t.scanner.ah = e.ah;
      t.scanner.bh = e.bh;
      break;
    case Kind::Clock: {
      std::time_t s = static_cast<std::time_t>(e.seconds);
      std::tm when{};
      gmtime_r(&s, &when);
      // The date is passed with the instant at which the previous event was done, not with the
      // clock's present reading.
      t.clock.SetDate(when, lastDone_);
      break;
    }
    default: break;
  }
}

bool ScriptDriver::Inject(vi630::Terminal& t, const ScriptEvent& e, uint64_t due) {
  // Index plus one, so that 0 means no input yet. Observe and QuietUntil compare it with an
  // observation's index plus one: for the observation at 3, input from event 4 gives 5 > 4, a
  // later input.
  injected_ = next_ + 1;
  std::string_view text = script_.Text(e);
  switch (e.kind) {
    case Kind::Keys:
      // One key at a time; the next goes in after KeyTaken has counted this one.
      t.keypad.queue.push_back(static_cast<uint8_t>(text[keysDone_]));
      inProgress_ = InProgress::Key;
      return false;
    case Kind::Serial:
      if (serialFromScript)
        t.port.Arrive(t, reinterpret_cast<const uint8_t*>(text.data()), text.size());
      else
        t.Note("line " + std::to_string(e.line) + ": serial bytes dropped, the port is wired to nothing");
      // Done at the due time, not at the time of the poll that noticed it, so delays do not add
      // up: with a pace of 100 ms, bytes due at 100 ms and delivered at 130 ms leave the next
      // event due at 200 ms.
      Done(due);
      return true;
    case Kind::Scan:
      // A dropped scan counts as done, otherwise the script would wait for a ScanFinished that has
      // no scan behind it.
      if (!t.scanner.isOn) {
        t.Note("line " + std::to_string(e.line) + ": scan dropped, the scanner is off");
        Done(due);
        return true;
      }
      t.scanner.pending = std::string(text);
      inProgress_ = InProgress::Scan;
      return false;
    default: Done(due); return true;
  }
}

void ScriptDriver::Update(vi630::Terminal& t) {
  const uint64_t now = t.clock.now;
  // Goes on through as many events as are due at `now`, and stops at one not yet due or one the
  // program has still to take.
  while (inProgress_ == InProgress::Nothing && next_ < script_.events.size()) {
    const ScriptEvent& e = script_.events[next_];
    switch (TimingOf(e.kind)) {
      case ScriptTiming::Observation:
        // Keeps the time of the event before it, from which Observe measures the settling time.
        ready_.push_back({next_, lastDone_});
        ++next_;
        continue;
      case ScriptTiming::Setting:
        Apply(t, e);
        ++next_;
        continue;
      case ScriptTiming::Wait:
        if (now < lastDone_ + e.duration) return;
        // Advances by the duration instead of jumping to `now`: after 200 ms a wait of 500 ms ends
        // at 700 ms, even if first noticed at 710 ms.
        lastDone_ += e.duration;
        ++next_;
        continue;
      case ScriptTiming::Input: {
        const uint64_t due = lastDone_ + pace_;
        if (now < due || !Inject(t, e, due)) return;
        continue;
      }
    }
  }
}

void ScriptDriver::Check(const vi630::Terminal& t, const ScriptEvent& e) {
  // Compared as the dump shows the cells: the byte 0 looks like a blank.
  auto AsShown = [](std::string_view bytes) {
    std::string s(bytes);
    for (char& c : s)
      if (cp437::kUnicode[static_cast<uint8_t>(c)] == U' ') c = ' ';
    return s;
  };
  const std::string want = AsShown(script_.Text(e));
  const int row = e.Row();
  std::string padded = want;
  // A named row is compared as a whole, so the text is filled with blanks to the row's width:
  // "expect @2 AB" fails if anything follows AB.
  padded.resize(vi630::Display::kColumns, ' ');
  bool held = false;
  for (int r = 1; r <= vi630::Display::kRows && !held; ++r) {
    const std::string cells =
        AsShown(std::string_view(reinterpret_cast<const char*>(t.display.cells[r - 1].data()),
                                 vi630::Display::kColumns));
    // Without a row, the text must lie within a single row; one that runs over into the next is
    // not found.
    held = row ? r == row && cells == padded : cells.find(want) != std::string::npos;
  }
  if (held) return;

  // Set before the throw, so that a later ProgramEnded returns at once and does not report a
  // second failure.
  stopped_ = true;
  std::string m = script_.name + ":" + std::to_string(e.line) + ": expect failed at t=" +
                  Seconds(t.clock.now, 3) + ": ";
  if (row) m += "row " + std::to_string(row) + " is not the expected one\n";
  else m += "no row shows \"" + Utf8(want) + "\"\n";
  m += "     display" + std::string(row ? 18 : 0, ' ') + (row ? "expected\n" : "\n");
  for (int r = 1; r <= vi630::Display::kRows; ++r) {
    m += "  " + std::to_string(r) + " |" + t.display.RowUtf8(r) + "|";
    if (r == row) m += "   |" + Utf8(padded) + "|  <- row " + std::to_string(r);
    m += "\n";
  }
  char cursor[64];
  std::snprintf(cursor, sizeof cursor, "     cursor=%d,%d %s", t.display.column, t.display.row,
                t.display.cursorVisible ? "shown" : "hidden");
  m += cursor;
  throw vi630::ProgramEnd{4, m};
}

void ScriptDriver::Observe(vi630::Terminal& t, bool blocking) {
  while (!ready_.empty() && !stopped_) {
    const Ready r = ready_.front();
    const bool laterInputWaiting = injected_ > r.index + 1;
    // After an event done at 500 ms, a poll at 500.4 ms leaves the observation queued and one at
    // 501 ms makes it. A blocking read or a later input already delivered does not wait for that.
    if (!blocking && !laterInputWaiting && t.clock.now < r.since + kSettle) return;
    // Removed before it is made, because Check may leave by throwing.
    ready_.pop_front();
    const ScriptEvent& e = script_.events[r.index];
    if (e.kind == Kind::Screen) screen_(Dump(t, ++screens_));
    else Check(t, e);
  }
}

void ScriptDriver::InputRequest(vi630::Terminal& t, bool blocking, bool mayEnd) {
  // Update must run first: it queues the observations that this same request may make. The test
  // for the end comes last, so the observations that close a script are made before the run ends.
  Update(t);
  Observe(t, blocking);
  if (mayEnd && Exhausted() && (blocking || t.clock.now >= lastDone_ + kSettle))
    throw vi630::ProgramEnd{3, "the script ran out while the program waited for input"};
}

void ScriptDriver::Poll(vi630::Terminal& t) { InputRequest(t, false); }

// The instants at which Update and a poll's InputRequest would first act.
uint64_t ScriptDriver::QuietUntil(const vi630::Terminal&) const {
  // 0 promises no quiet time, as what is in progress can be finished at any moment.
  if (inProgress_ != InProgress::Nothing) return 0;
  uint64_t until = lastDone_ + kSettle;  // the end of the script
  if (next_ < script_.events.size()) {
    const ScriptEvent& e = script_.events[next_];
    const ScriptTiming timing = TimingOf(e.kind);
    if (timing == ScriptTiming::Wait) until = lastDone_ + e.duration;
    else if (timing == ScriptTiming::Input) until = lastDone_ + pace_;
    else return 0;  // taken at the next Update, whenever it comes
  }
  if (!ready_.empty() && !stopped_) {
    const Ready& r = ready_.front();
    if (injected_ > r.index + 1) return 0;
    // The earlier instant wins: with an event due at 600 ms and an observation since 500 ms, the
    // answer is 501 ms.
    until = std::min(until, r.since + kSettle);
  }
  return until;
}

void ScriptDriver::PollDuringKermit(vi630::Terminal& t) { InputRequest(t, false, false); }

void ScriptDriver::WaitForKey(vi630::Terminal& t) {
  for (;;) {
    InputRequest(t, true);
    // The way out of the loop with a key; the other is the ProgramEnd thrown when the script is
    // exhausted or an expect fails.
    if (!t.keypad.queue.empty()) return;
    if (inProgress_ == InProgress::Scan) {
      // The program reads keys while a code waits in the scanner: the
      // scanner keeps it for its next poll, and the operator goes on.
      Done(t.clock.now);
      continue;
    }
    // The next event is a timed one that is not due yet: the clock moves on
    // to it.
    const ScriptEvent& e = script_.events[next_];
    const uint64_t when = lastDone_ + (TimingOf(e.kind) == ScriptTiming::Wait ? e.duration : pace_);
    t.AdvanceTo(std::max(when, t.clock.now));
  }
}

void ScriptDriver::KeyTaken(vi630::Terminal& t) {
  // Keys may still be queued; the press counts as taken once the queue is empty.
  if (inProgress_ != InProgress::Key || !t.keypad.queue.empty()) return;
  // The key was waiting when the program read it: a blocking read is an
  // input request like any other.
  Observe(t, true);
  // The pace runs from the moment of the read: a key taken at 730 ms with a pace of 100 ms leaves
  // the next event due at 830 ms.
  Done(t.clock.now);
}

void ScriptDriver::ScanFinished(vi630::Terminal& t, bool) {
  // Does nothing if WaitForKey has already counted the scan as done and no other is in progress.
  // Whether the code was delivered makes no difference.
  if (inProgress_ == InProgress::Scan) Done(t.clock.now);
}

void ScriptDriver::ProgramEnded(vi630::Terminal& t) {
  if (stopped_) return;
  // The observations right after the last event done are pending too.
  if (inProgress_ == InProgress::Nothing) {
    // Passes over settings without applying them and stops at the first wait or input. After "key
    // ENT", "expect A", "wait 1s", "expect B", a program that ends once the key is read has A
    // checked here and B reported below.
    for (; next_ < script_.events.size(); ++next_) {
      const ScriptEvent& e = script_.events[next_];
      const ScriptTiming timing = TimingOf(e.kind);
      if (timing == ScriptTiming::Observation) ready_.push_back({next_, lastDone_});
      else if (timing != ScriptTiming::Setting) break;
    }
  }
  // Counts as blocking, so the final display is looked at without the settling time.
  Observe(t, true);
  // Those after an event that never happened see nothing; an expect among
  // them is an expectation that did not hold.
  for (size_t i = next_; i < script_.events.size(); ++i) {
    const ScriptEvent& e = script_.events[i];
    // A `screen` that was never reached is skipped silently; the first such `expect` ends the run.
    if (e.kind != Kind::Expect) continue;
    stopped_ = true;
    throw vi630::ProgramEnd{
        4, script_.name + ":" + std::to_string(e.line) + ": expect not checked: the program ended at t=" +
               Seconds(t.clock.now, 3) + " before the events above it were done"};
  }
}

}  // namespace host
