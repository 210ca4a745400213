// Recording an interactive session as a script that replays it headless
// (velmo --record FILE).
//
// The recorder sits between the terminal and the front end that feeds it:
// it passes every call on and watches what comes in. Each key, scan and run
// of received serial bytes is written when it is done (a key when the
// program takes it, a scan when a scanner poll delivers it or the scanner
// drops it, serial bytes when they join the receive buffer), after a `wait`
// for the virtual time between the previous event being done and this one
// entering the terminal (the keypad buffer, the scanner, the receive
// buffer). A replay makes each event due one gap after the previous one was
// done, so it enters at the same virtual instant, and the program, which
// polls on the same virtual timeline, takes it at the same poll.
//
// The live terminal is made replayable for this (vi630::Terminal::
// replayable): time it cannot account for (the PC falling behind, a Kermit
// hand-over) holds the terminal instead of jumping its clock, and line bytes
// join the receive buffer only at receive polls. Its date starts at the PC's
// time in whole seconds, as a `clock` line sets it, and is set again, with
// another `clock` line, when it has drifted a second from the PC's.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "vi630/terminal.h"

namespace host {

class Recorder final : public vi630::Source {
 public:
  // The PC's local date and time now, in microseconds since 1970-01-01
  // 00:00:00 of the local calendar (the broken-down local time read as if it
  // were UTC, as the terminal's clock keeps it).
  using LocalClock = std::function<int64_t()>;

  Recorder();
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Creates `path` as a new file of mode 0600 (never through a link) and
  // writes the header: date, version and `commandLine`. Nothing already
  // there is ever written into: a file of that name is refused, or with
  // `replace` replaced by the new one (a rename once the header is written);
  // a symbolic link, anything but a regular file, and a file with other
  // hard links are refused even then. A path whose directory, or a directory
  // above it, is `terminalDirectory` (a descriptor; told by device and
  // inode, however the path is spelt) is refused: the recording would be one
  // of the terminal's files, which a Kermit client can fetch.
  bool Open(const std::string& path, int terminalDirectory, bool replace, const std::string& commandLine,
            std::string* error);

  // The session starts on `t` (its clock just started), fed by `inner`: the
  // terminal is made replayable and its date set, and the recorder becomes
  // the source that passes everything on to `inner`. Returns it.
  vi630::Source* Start(vi630::Terminal& t, vi630::Source& inner);

  // The session ended with `status`: a last `screen` and a comment are
  // written and the file is closed. Returns the status to report: `status`,
  // or 1 instead of 0 when the recording could not be written in full (a
  // message on standard error names the file).
  int Finish(vi630::Terminal& t, int status);

  // The PC's clock (tests give their own).
  LocalClock localClock;

  void Update(vi630::Terminal& t) override;
  void Poll(vi630::Terminal& t) override;
  void WaitForKey(vi630::Terminal& t) override;
  void KeyTaken(vi630::Terminal& t) override;
  void ScanFinished(vi630::Terminal& t, bool delivered) override;
  void PollDuringKermit(vi630::Terminal& t) override;
  void BeforeSleep(vi630::Terminal& t, std::optional<uint64_t> until) override;
  void ProgramEnded(vi630::Terminal& t) override;

 private:
  struct Key {
    int code;
    uint64_t entered;
  };
  struct Scan {
    std::string code;
    uint8_t bl, ah, bh;
    uint64_t entered;
    bool done;
  };

  // Passes a call on to the front end, then notes what it let in.
  template <typename F>
  void Forward(vi630::Terminal& t, F call);
  void Observe(vi630::Terminal& t);
  void ScanDone(vi630::Terminal& t);
  void Received(vi630::Terminal& t, const uint8_t* bytes, size_t n);
  // Writes `text` (one event) after the gap since the last event was done.
  void Event(vi630::Terminal& t, uint64_t entered, const std::string& text);
  // A `clock` line when the date drifted a second from the PC's.
  std::string Resync(vi630::Terminal& t, uint64_t now);
  std::string SetDate(vi630::Terminal& t, int64_t seconds, uint64_t at);
  void Write(vi630::Terminal* t, const std::string& text);

  int fd_ = -1;
  std::string path_;
  std::string error_;
  bool started_ = false;
  std::chrono::steady_clock::time_point startedAt_;  // the wall clock at virtual time 0
  vi630::Source* inner_ = nullptr;
  std::deque<Key> keys_;       // in the keypad buffer, as the program will take them
  std::optional<Scan> scan_;   // in the scanner
  uint8_t bl_ = 0x13, ah_ = 0x00, bh_ = 0x00;  // as the replay's scanner has them
  uint64_t lastDone_ = 0;
  uint64_t lastCall_ = 0;      // when the terminal last asked the front end for input
  int64_t dateSeconds_ = 0;    // the date at virtual instant dateAnchor_
  uint64_t dateAnchor_ = 0;
};

// Script tokens and texts, as the script parser reads them back.
std::string KeyToken(int code);                                // "ENT", "F3", "7", "#27"
std::string EscapeText(const std::string& bytes, bool lineEnds);  // for scan / serial
std::string DurationText(uint64_t us);                          // "1.25s", "56us"
std::string CommandLineText(int argc, char** argv);             // shell-quoted

}  // namespace host
