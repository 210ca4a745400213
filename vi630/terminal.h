// The simulated VI630: its devices, its clock and the interrupt dispatcher
// that serves the firmware entry point. Each device lives in a file of its
// own; the dispatcher's table (interrupts.cpp) maps every firmware function
// to the device that serves it.
//
// Time is virtual: polls and waits advance the terminal's clock by fixed
// costs. In real-time mode (interactive, or a real serial peer) the clock is
// kept in step with the wall clock by sleeping, never by spinning.
#pragma once
#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/regs.h"
#include "serial/line.h"

namespace vi630 {

class Terminal;

// Costs in virtual microseconds.
inline constexpr uint64_t kPollCost = 28;        // scanner read, key test, serial receive
inline constexpr uint64_t kMicrosPerStep = 1;  // one empty loop step of a busy wait
inline constexpr uint64_t kToneStep = 50'000;  // one length step of a tone

// ---- clock (clock.cpp)
class Clock {
 public:
  uint64_t now = 0;  // virtual microseconds since the terminal started
  bool realTime = false;

  void Start(bool inRealTime);
  // The terminal's date and time at virtual time `at` reads `when`.
  void SetDate(const std::tm& when, uint64_t at);
  // Local broken-down time now, kept for the second it stands for (the
  // reference stays good until the next call).
  const std::tm& DateTime() const;
  // The date last worked out, while it still stands for now; else none.
  const std::tm* Shown() const { return now >= shownFrom_ && now < shownTo_ ? &shown_ : nullptr; }
  // Real time: microseconds since Start on the wall clock.
  uint64_t Wall() const;
  // Real time: the wall clock ran `us` past virtual time in work the
  // terminal cannot account for; virtual time stays where it is and the
  // wall clock's origin moves on, as if the terminal had been held that long.
  void Hold(uint64_t us);
  // The virtual microsecond, modulo one second, at which the date's seconds
  // tick.
  uint64_t Phase() const;

 private:
  int64_t baseSeconds_ = 946684800;  // 2000-01-01 00:00:00 at now == 0
  int64_t baseMicroRemainder_ = 0;
  int64_t wallStart_ = 0;
  // The last date worked out, and the virtual times [from, to) it holds for.
  mutable std::tm shown_{};
  mutable uint64_t shownFrom_ = 1, shownTo_ = 0;
};

// ---- display (display.cpp)
struct Display {
  static constexpr int kColumns = 20, kRows = 8;
  std::array<std::array<uint8_t, kColumns>, kRows> cells;
  int column = 1, row = 1;  // cursor, from 1
  bool cursorVisible = true;
  bool smallFont = true;
  int fontLoaded = 1;
  uint64_t version = 0;  // changes whenever anything visible changes

  Display();
  void Gotoxy(int c, int r);
  // Output at the cursor: CR to column 1, LF to the next row, BS one column
  // back, BEL sounds; every other byte is a glyph. After column 20 the cursor
  // goes to column 1 of the next row; past row 8 the display scrolls.
  void Putch(uint8_t b, Terminal& t);
  void NewLine();
  std::string RowUtf8(int r) const;  // r from 1
};

// ---- keypad (keypad.cpp)
struct Keypad {
  std::deque<int> queue;
  bool reported = false;  // the first key was already reported by a key test
};

// ---- scanner (scanner.cpp)
struct Scanner {
  bool isOn = false;
  std::optional<std::string> pending;  // decoded code waiting for the next poll
  uint8_t bl = 0x13, ah = 0x00, bh = 0x00;  // status bytes of the pending code
  void Read(Terminal& t, REGS& in, REGS& out, SREGS& seg);
  void Switch(Terminal& t, bool isOn);
};

// ---- beeper, buzzer, volume (beeper.cpp)
struct Tone {
  int pitch = 0;    // pitch step AX (0 high .. 9 low)
  int length = 0;   // length step BX
  uint64_t at = 0;
  bool audible = true;
};
struct Sound {
  bool buzzerOn = true;
  int volume = 2;
  std::optional<Tone> lastTone;
  uint64_t tones = 0;
  std::function<void(const Tone&)> onTone;  // the front end's bell, when any
  void Beep(Terminal& t, const REGS& in);
};

// ---- serial port (serial.cpp)
// The port's line settings, with the settings byte as last programmed.
struct PortSettings : serial::Settings {
  uint8_t byte = 0xA1;
};

// What the port is wired to: a serial line of the PC side (none, script, a
// pty, a device, a TCP peer).
using Connection = serial::Line;

struct SerialPort {
  static constexpr size_t kTransmitBuffer = 16;
  static constexpr size_t kReceiveBuffer = 64 * 1024;

  PortSettings settings;
  bool isOpen = false;
  Connection* line = nullptr;
  std::deque<std::pair<uint8_t, uint64_t>> transmitQueue;  // byte, when it has left
  double lastByteEnd = 0;  // when the last queued byte leaves the line (exact, in us)
  std::deque<uint8_t> receiveBuffer;
  uint64_t sent = 0, received = 0, dropped = 0;
  std::function<void(uint8_t)> onSent;  // --serial-out and tests
  // Every run of bytes that joins the receive buffer, in order (the session
  // recorder).
  std::function<void(const uint8_t*, size_t)> recordReceived;
  // A replayable run: bytes read from the line while the port is open, kept
  // until the program's next receive poll.
  std::deque<uint8_t> staged;

  void Configure(Terminal& t, REGS& in, REGS& out);  // INT 21h function 1Ch
  void Service(Terminal& t, REGS& in, REGS& out);    // INT 33h
  void Send(Terminal& t, uint8_t b);
  // Bytes that have left the transmit buffer by now go to the line.
  void Transmit(Terminal& t);
  // Everything still buffered goes out (end of the run).
  void Drain(Terminal& t);
  // Bytes from the line join the receive buffer (dropped while closed).
  void Arrive(Terminal& t, const uint8_t* data, size_t n);
  // Reads what the line has: into the receive buffer, or in a replayable
  // run into `staged`.
  void ReadFromLine(Terminal& t);
  // A replayable run's receive poll: the staged bytes join the receive
  // buffer (while the port is open).
  void Admit();
  // Virtual time at which the next queued byte leaves, if any.
  std::optional<uint64_t> NextDeparture() const;
};

// ---- Kermit server mode (kermit.cpp)
inline constexpr int kKeyEsc = 132;  // the keypad's ESC key

struct KermitServer {
  // Serves the line until the client ends the mode; empty: no client can
  // reach the terminal, and the mode ends at once.
  std::function<void(Terminal&)> serve;
  // While the mode runs: what the server has done so far, for the front
  // end's status line.
  bool active = false;
  bool serving = false;                 // the server has been started and takes the line
  uint64_t bytes = 0;                   // over the line, both ways
  std::optional<uint64_t> silence;      // microseconds since the client's last byte
  // Bytes that reached the port before the mode and that the program never
  // read (a client started while the terminal was still loading the mode):
  // taken from the port when the mode starts, they go to the server first.
  std::vector<uint8_t> arrived;
  // The display's version when the last mode ended: the screen it left is
  // no longer that of a mode being loaded.
  std::optional<uint64_t> endedAtDisplay;
  void Run(Terminal& t);
  // The server's poll of the terminal while the mode runs (the server calls
  // it at least ten times a second): the clock catches up with the wall
  // clock, the front end brings its input in and draws, and the keypad is
  // looked at. True when ESC was pressed: it ends the mode. Other keys stay
  // in the keypad for the program.
  bool Turn(Terminal& t);
};

// What drives the terminal from outside: the script of a headless run or the
// person at the PC.
class Source {
 public:
  virtual ~Source() = default;
  // Brings in every event due by now.
  virtual void Update(Terminal& t) = 0;
  // The program polls (scanner read, key test, serial receive).
  virtual void Poll(Terminal& t) = 0;
  // The program blocks for a key: on return a key is waiting (or the call
  // does not return).
  virtual void WaitForKey(Terminal& t) = 0;
  virtual void KeyTaken(Terminal&) {}
  virtual void ScanFinished(Terminal&, bool delivered) { (void)delivered; }
  // Real time: the clock is about to sleep until `until` (none: until input).
  // A front end shows what is pending before the wait.
  virtual void BeforeSleep(Terminal&, std::optional<uint64_t> until) { (void)until; }
  // The program ends (a pending screen is written).
  virtual void ProgramEnded(Terminal&) {}
  // The Kermit server mode polls the keypad (it is not waiting for input:
  // the mode ends on its own). By default, as Update.
  virtual void PollDuringKermit(Terminal& t) { Update(t); }
  // The virtual time before which Update and Poll, called now or at any
  // later instant before it, would do nothing (bring nothing in, observe
  // nothing, end nothing). 0 (the default): no such promise.
  virtual uint64_t QuietUntil(const Terminal&) const { return 0; }
};

class Terminal {
 public:
  Clock clock;
  Display display;
  Keypad keypad;
  Scanner scanner;
  Sound sound;
  SerialPort port;
  KermitServer kermit;
  Source* source = nullptr;
  // Real time: the front end's input (keys, scans) that wakes the clock's
  // sleeps; `inputReady` is set when one of them became readable.
  std::vector<int> inputFds;
  bool inputReady = false;
  // A live run recorded for a headless replay (velmo --record): virtual time
  // never jumps ahead to catch up with the wall clock (the terminal is held
  // instead), and bytes from the line join the receive buffer only at the
  // program's receive polls, so that the run's virtual timeline is the one a
  // scripted run of the same events follows.
  bool replayable = false;

  // The interrupt log and notes for the person running the simulator.
  std::function<void(const std::string&)> trace;
  bool traceNames = false;  // each line of the log also names the operation ("; serial send")
  std::function<void(const std::string&)> note;

  // A headless run between events: polls (scanner read, key test, serial
  // receive) and clock reads that start before `quietUntil` find nothing
  // and change nothing but the clock, so they are answered here at once,
  // as the full path would answer them (Quiet... below). Worked out at the
  // end of every poll that took the full path (RefreshQuiet); every other
  // call into the terminal but the display and the busy wait withdraws it.
  uint64_t quietUntil = 0;
  void RefreshQuiet();
  // What a quiet poll gives back: `out = in` with the bits of AX outside
  // `keep` set from `set`. `in` and `out` may be one block; then only AX is
  // written. A load that spans several stores still in flight stalls until
  // they reach the cache, and a polling loop does this thousands of times a
  // second: the caller has just written `in` a register at a time over a
  // zeroed block, so it is read a register at a time (the compiler, seeing
  // both sides, mostly answers without reading at all); `out` is read back
  // in two 8-byte halves (a block returned by value), so it is written so.
  static void Answer(const REGS& in, REGS& out, uint16_t keep, uint16_t set) {
    static_assert(std::endian::native == std::endian::little, "AL is the low byte of AX's word");
    const uint16_t ax = static_cast<uint16_t>((in.x.ax & keep) | set);
    if (&in == &out) {
      out.x.ax = ax;
      return;
    }
    auto Half = [](uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
      return uint64_t{a} | uint64_t{b} << 16 | uint64_t{c} << 32 | uint64_t{d} << 48;
    };
    const uint64_t w[2] = {Half(ax, in.x.bx, in.x.cx, in.x.dx), Half(in.x.si, in.x.di, in.x.cflag, in.x.flags)};
    std::memcpy(&out, w, sizeof w);
  }
  bool QuietScannerRead(const REGS& in, REGS& out) {
    if (clock.now >= quietUntil || scanner.pending) return false;
    Answer(in, out, 0xFF00, 0x01);  // AL 01h: no code yet
    clock.now += kPollCost;
    return true;
  }
  bool QuietReceive(const REGS& in, REGS& out) {
    if (clock.now >= quietUntil || !port.receiveBuffer.empty()) return false;
    Answer(in, out, 0x0000, 0x0100);  // AH 01h, AL 0: nothing received
    clock.now += kPollCost;
    return true;
  }
  bool QuietKbhit() {
    if (clock.now >= quietUntil || !keypad.queue.empty()) return false;
    clock.now += kPollCost;
    return true;
  }
  const std::tm* QuietDateTime() const { return clock.now < quietUntil ? clock.Shown() : nullptr; }

  // Firmware entry point.
  void Interrupt(int number, REGS& in, REGS& out, SREGS& seg);
  // Console.
  void Gotoxy(int c, int r) { display.Gotoxy(c, r); }
  void Putch(uint8_t b) { display.Putch(b, *this); }
  int Getch();
  int Kbhit();
  const std::tm& OraLocale();
  void AttesaAttiva(uint64_t steps);

  // Advances the clock by `us` (a cost or a wait); in real time sleeps to
  // keep in step with the wall clock.
  void Advance(uint64_t us);
  void AdvanceTo(uint64_t at);
  // Real time: sleeps until `at` (none: without a limit) or until input
  // arrives on one of `fds`, sending what leaves the transmit buffer on the
  // way.
  void Sleep(std::optional<uint64_t> at, const std::vector<int>& fds);
  // Work that must happen whenever the clock moves: transmit buffer, line.
  void ServiceDevices();
  // Real time: virtual time is behind the wall clock at `wall`; it jumps
  // there, or in a replayable run the terminal is held.
  void CatchUp(uint64_t wall);

  void Note(const std::string& text) {
    if (note) note(text);
  }

 private:
  void Trace(uint64_t when, int number, const REGS& in, const REGS* out);
  std::set<std::pair<int, int>> unknownCalls_;
  friend struct Scanner;
};

}  // namespace vi630

namespace vi630 {

// Thrown through the program logic to end a run from inside it: the program
// could not write a file (status 1), or the script ran out while the program
// waited for input (status 3). Only the run's outermost frame catches it.
struct ProgramEnd {
  int status;
  std::string message;
};

// What a firmware call does, in a few words ("serial send", "scanner on"),
// from its interrupt number and the registers going in.
const char* OperationName(int number, const REGS& in);

// The platform back-end served by a simulated terminal.
class SimulatedBackend;
void InstallTerminal(Terminal* t);

}  // namespace vi630
