// The firmware entry point: the table of interrupts and functions the
// simulated VI630 serves, the interrupt log, and the clock's pace.
#include <poll.h>

#include <algorithm>
#include <cstdio>

#include "vi630/terminal.h"

namespace vi630 {

namespace {

bool IsEmptyPoll(int number, const REGS& in, const REGS& out) {
  // Polls that come back empty are not logged.
  if (number == 0x21 && in.h.ah == 0x50) return out.h.al != 0;
  if (number == 0x33 && in.h.ah == 0x01) return out.h.ah != 0;
  return false;
}

bool IsPoll(int number, const REGS& in) {
  return (number == 0x21 && in.h.ah == 0x50) || (number == 0x33 && in.h.ah == 0x01);
}

}  // namespace

const char* OperationName(int number, const REGS& in) {
  const bool on = in.h.al == 1;
  switch (number) {
    case 0x21:
      switch (in.h.ah) {
        case 0x50: return "scanner read";
        case 0x51: return on ? "scanner on" : "scanner off";
        case 0x1A:
          switch (in.h.bh) {
            case 0x01: return on ? "buzzer on" : "buzzer off";
            case 0x03: return "beeper volume";
            case 0x0B: return "buzzer sound";
            default: return "sound: unknown sub-function";
          }
        case 0x1C:
          switch (in.h.bh) {
            case 0x01: return "serial line settings";
            case 0x02: return "serial flow control";
            case 0x04: return "serial port programmed";
            default: return "serial set-up: unknown sub-function";
          }
        case 0x1F: return on ? "barcode function on" : "barcode function off";
        default: return "unknown firmware call";
      }
    case 0x10:
      if (in.h.ah == 0x05) return on ? "cursor shown" : "cursor hidden";
      if (in.h.ah == 0x06) return "cursor type";
      return "unknown firmware call";
    case 0x09:
      if (in.h.ah == 0x00) return "large font loaded";
      if (in.h.ah == 0x01) return "small font loaded";
      if (in.h.ah == 0x02) return on ? "small font selected" : "large font selected";
      return "unknown firmware call";
    case 0x1F: return in.h.ah == 0x00 ? "Kermit server mode" : "unknown firmware call";
    case 0x31: return "beeper tone";
    case 0x33:
      switch (in.h.ah) {
        case 0x01: return "serial receive";
        case 0x02: return "serial send";
        case 0x03: return "serial open";
        case 0x04: return "serial close";
        default: return "unknown firmware call";
      }
    default: return "unknown firmware call";
  }
}

void Terminal::Trace(uint64_t when, int number, const REGS& in, const REGS* out) {
  if (!trace) return;
  char line[160];
  int n = std::snprintf(line, sizeof line, "t=%.6f INT %02X AX=%04X BX=%04X CX=%04X DX=%04X",
                        static_cast<double>(when) / 1e6, number, in.x.ax, in.x.bx,
                        in.x.cx, in.x.dx);
  if (out != nullptr)
    n += std::snprintf(line + n, sizeof line - n, " => AX=%04X BX=%04X", out->x.ax, out->x.bx);
  if (traceNames) std::snprintf(line + n, sizeof line - n, " ; %s", OperationName(number, in));
  trace(line);
}

void Terminal::Interrupt(int number, REGS& in, REGS& out, SREGS& seg) {
  quietUntil = 0;  // a poll works it out again at its end
  uint64_t start = clock.now;
  REGS regsIn = in;
  ServiceDevices();
  bool known = true;
  // The entry is logged before the call, with the time it was issued, so a
  // call that takes time (a tone, a full transmit buffer) is logged where it
  // starts; polls are logged after, once it is known they delivered.
  bool poll = IsPoll(number, in);
  if (!poll) Trace(start, number, regsIn, nullptr);
  switch (number) {
    case 0x21:
      switch (in.h.ah) {
        case 0x50: scanner.Read(*this, in, out, seg); break;
        case 0x51: out = in; scanner.Switch(*this, in.h.al == 1); break;
        case 0x1A:
          out = in;
          if (in.h.bh == 0x01) sound.buzzerOn = in.h.al == 1;
          else if (in.h.bh == 0x03) sound.volume = in.h.al <= 2 ? in.h.al : 0;
          else if (in.h.bh == 0x0B) sound.Beep(*this, REGS{});
          else known = false;
          break;
        case 0x1C: port.Configure(*this, in, out); break;
        case 0x1F: out = in; break;  // barcode function switch: accepted, nothing to simulate
        default: known = false; break;
      }
      break;
    case 0x10:
      out = in;
      if (in.h.ah == 0x05) { display.cursorVisible = in.h.al == 1; ++display.version; }
      else if (in.h.ah != 0x06) known = false;
      break;
    case 0x09:
      out = in;
      if (in.h.ah == 0x00 || in.h.ah == 0x01) display.fontLoaded = in.h.ah;
      else if (in.h.ah == 0x02) { display.smallFont = in.h.al == 1; ++display.version; }
      else known = false;
      break;
    case 0x1F:
      out = in;
      if (in.h.ah == 0x00) kermit.Run(*this);
      else known = false;
      break;
    case 0x31:
      out = in;
      sound.Beep(*this, in);
      break;
    case 0x33:
      port.Service(*this, in, out);
      if (in.h.ah < 0x01 || in.h.ah > 0x04) known = false;
      break;
    default:
      out = in;
      known = false;
      break;
  }
  if (poll && !IsEmptyPoll(number, regsIn, out)) Trace(start, number, regsIn, &out);
  if (!known && unknownCalls_.insert({number, regsIn.h.ah}).second) {
    char s[96];
    std::snprintf(s, sizeof s, "unknown firmware call INT %02Xh AH=%02Xh ignored", number,
                  regsIn.h.ah);
    Note(s);
  }
}

// Out of line, as the other full paths: the back-end's quiet clock read,
// inlined into the program's polling loops, keeps no frame of its own.
[[gnu::noinline]] const std::tm& Terminal::OraLocale() {
  source->Update(*this);
  RefreshQuiet();
  return clock.DateTime();
}

void Terminal::RefreshQuiet() {
  quietUntil = 0;
  // Only a null line is read in virtual time (a live one brings bytes at
  // any instant); the program must be the one that takes every key.
  if (clock.realTime || !source || (port.line && port.line->IsRealTime())) return;
  if (!keypad.queue.empty() || scanner.pending || !port.staged.empty()) return;
  uint64_t until = source->QuietUntil(*this);
  // A byte that leaves the transmit buffer goes to the line at the first
  // call after its departure.
  if (auto departure = port.NextDeparture()) until = std::min(until, *departure);
  quietUntil = until;
}

void Terminal::AttesaAttiva(uint64_t steps) { Advance(steps * kMicrosPerStep); }

void Terminal::ServiceDevices() {
  port.Transmit(*this);
  if (clock.realTime) port.ReadFromLine(*this);
}

void Terminal::Advance(uint64_t us) { AdvanceTo(clock.now + us); }

void Terminal::CatchUp(uint64_t wall) {
  if (wall <= clock.now) return;
  if (replayable) clock.Hold(wall - clock.now);
  else clock.now = wall;
}

void Terminal::AdvanceTo(uint64_t at) {
  if (at < clock.now) return;
  if (!clock.realTime) {
    // Bytes leave the transmit buffer on the way, in order.
    clock.now = at;
    return;
  }
  clock.now = at;
  uint64_t wall = clock.Wall();
  // Behind the wall clock by more than a few milliseconds: catch up. Ahead
  // by more: sleep until the wall clock is there. A sleep ends up to a
  // millisecond late; catching up that little would lengthen every paced
  // wait by it, so a small lag is left for the next waits to take back.
  constexpr uint64_t kSlack = 4000;
  if (wall > clock.now + kSlack) CatchUp(wall);
  else if (clock.now > wall + kSlack) {
    // Input that wakes the sleep is brought in and the sleep goes on: a wait
    // lasts its whole length, and unread input cannot turn it into a spin.
    for (;;) {
      Sleep(clock.now, inputFds);
      if (!inputReady || !source || clock.Wall() >= clock.now) break;
      source->Update(*this);
      if (inputReady) break;
    }
  }
}

void Terminal::Sleep(std::optional<uint64_t> at, const std::vector<int>& fds) {
  if (source) source->BeforeSleep(*this, at);
  for (;;) {
    uint64_t wall = clock.Wall();
    if (at && wall >= *at) break;
    // Wake for the deadline, for the next byte that leaves the transmit
    // buffer, and for input on `fds`.
    std::optional<uint64_t> wakeAt = at;
    if (auto departure = port.NextDeparture())
      wakeAt = wakeAt ? std::min(*wakeAt, *departure) : *departure;
    int timeoutMs = -1;
    if (wakeAt) timeoutMs = *wakeAt > wall ? static_cast<int>((*wakeAt - wall + 999) / 1000) : 0;
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    int r = ::poll(p.data(), p.size(), timeoutMs);
    wall = clock.Wall();
    clock.now = std::max(clock.now, at ? std::min(wall, *at) : wall);
    ServiceDevices();
    if (r > 0) {
      inputReady = true;
      return;
    }
  }
  clock.now = std::max(clock.now, *at);
  ServiceDevices();
}

}  // namespace vi630
