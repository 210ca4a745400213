// One transfer from a terminal on one serial line, as state machines that
// the caller feeds with the line's bytes and with the time (seconds on a
// steady clock), so that the same code serves one line or many at once and
// runs in tests on virtual time.
//
// Deadlines. Inside a frame, the k-th byte after its STX is due at most
// `timeout` + k x kFrameByteAllowance(baud) after that STX: at 57 600 baud
// 10 s plus 24.1 ms a byte, twice the slowest pace the terminal sends at (its
// third attempt waits 132 delay units of 60 us before every byte and after
// every record, 11.9 ms a byte at most, plus the byte's own time on the
// line). A frame of N data bytes therefore ends within timeout + (N + 50) x
// the allowance, and no byte may be more than `timeout` after the one before
// it. A frame that falls behind or falls silent is answered "k" with the
// reason. A raw capture ends after `idle` without a byte, and is cut at
// `maxBytes` or `maxTime` after its first byte.
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "receiver/csv.h"
#include "receiver/database.h"
#include "receiver/frame.h"
#include "receiver/output.h"
#include "receiver/progress.h"
#include "receiver/sha256.h"
#include "serial/line.h"

namespace receiver {

inline constexpr double kNever = std::numeric_limits<double>::infinity();
// Seconds a frame may take per byte: see the deadlines above.
double FrameByteAllowance(unsigned baud);

// Where a transfer goes: the scratch copy of its data, then the database,
// the output file and the CSV, in that order, once it is complete.
struct RecorderSettings {
  std::string out, csv;  // empty: none
  bool force = false;    // replace an existing --out or --csv
  StockDatabase* db = nullptr;
  // The path of the database to come when `db` is set later (SetDatabase):
  // the scratch copy goes beside it.
  std::string database;
  std::string label, line;
  std::string method = "frame";  // or "raw"
  uint8_t separator = '\n';      // what ends a record in the data
  CsvDialect dialect;            // of the CSV
};

// What was recorded.
struct Kept {
  uint64_t bytes = 0, records = 0;
  Decimal total;
  std::optional<Transfer> transfer;  // in the database
  bool duplicate = false;            // the same content was there already (transfer says which)
  std::vector<std::string> notes;
  std::string written;  // "wrote FILE and FILE"
};

class Recorder {
 public:
  // Makes every file the transfer will write (scratch copies included) now,
  // before the terminal is answered. False with *error otherwise.
  bool Open(const RecorderSettings& settings, std::string* error);
  // A new frame or capture: the scratch copy is emptied.
  bool Start();
  void Data(const uint8_t* p, size_t n);
  // Records the data that came since Start. False with *error when it could
  // not be recorded: nothing is then in the database.
  bool Keep(Kept* kept, std::string* error);
  // The database, when it is opened after the recorder (so that nothing is
  // made when a file of the recorder cannot be).
  void SetDatabase(StockDatabase* db) { s_.db = db; }
  // The label and the line's name, once the line is open.
  void SetLine(const std::string& label, const std::string& line) {
    s_.label = label;
    s_.line = line;
  }

 private:
  bool Begin(Kept* kept, std::unique_ptr<StockDatabase::Recording>* recording, std::string* error);
  bool ReadReadings(StockDatabase::Recording* recording, bool csv, Kept* kept, std::string* error);
  bool Commit(StockDatabase::Recording* recording, bool csv, Kept* kept, std::string* error);

  RecorderSettings s_;
  OutputFile data_, csv_;
  Sha256 hash_;
  uint64_t bytes_ = 0;
};

enum class SessionEnd {
  None,             // still going
  Accepted,         // checked and recorded, answered "o"
  TerminalStopped,  // ESC at the terminal
  GaveUp,           // three frames rejected: the terminal gives up
  Failed,           // could not be recorded: the terminal was told to stop
  Interrupted,      // stopped at the PC
  Done,             // raw: the capture is recorded
  Cut,              // raw: cut at its size or time limit, nothing recorded
};

using Say = std::function<void(const std::string&)>;

struct FrameSettings {
  unsigned baud = 57600;
  double timeout = 10;  // longest silence inside a frame, and the margin of its deadline
  int reject = 0;       // good frames to reject on purpose first (to try the retries)
  uint64_t limit = kMaxFrameData;
};

class FrameSession {
 public:
  FrameSession(serial::Line& line, Recorder& recorder, const FrameSettings& settings,
               Progress& progress, int slot, Say say);
  void Bytes(const uint8_t* p, size_t n, double now);
  void Tick(double now);
  // When Tick is due next (kNever when nothing is timed).
  double Wake() const;
  // Stop at the PC: the terminal is told to stop.
  void Interrupt();
  SessionEnd End() const { return end_; }
  const Kept& Result() const { return kept_; }
  const std::string& Why() const { return why_; }  // of a transfer that did not end Accepted
  // Waits for the next transfer (after one has ended).
  void Reset();
  // A terminal is on the line: it was answered "?" or is sending.
  bool Engaged() const { return toldReady_ || reader_.InFrame() || reader_.Skipping(); }

 private:
  void Send(uint8_t b);
  void Event(FrameEvent e, double now);
  void AnswerReady();
  void StoppedAtTerminal();
  void Acknowledge();
  std::string AcceptedMessage() const;
  void Reject(const std::string& reason);
  void Finish(SessionEnd end, const std::string& why = "");

  serial::Line& line_;
  Recorder& recorder_;
  FrameSettings s_;
  Progress& progress_;
  int slot_;
  Say say_;
  FrameReader reader_;
  double allowance_;
  double frameStart_ = 0, lastByte_ = 0;
  bool framing_ = false;  // a frame's first byte has come
  bool toldReady_ = false;
  int rejected_ = 0, rejectedOnPurpose_ = 0;
  SessionEnd end_ = SessionEnd::None;
  Kept kept_;
  std::string why_;
};

struct RawSettings {
  uint8_t endByte = 13;
  double idle = 5;
  uint64_t maxBytes = 64ull << 20;
  double maxTime = 24 * 3600;
};

class RawCapture {
 public:
  RawCapture(Recorder& recorder, const RawSettings& settings, Progress& progress, int slot, Say say);
  void Bytes(const uint8_t* p, size_t n, double now);
  void Tick(double now);
  double Wake() const;
  // Stop at the PC: what came so far is recorded (Interrupted), if anything.
  void Interrupt();
  SessionEnd End() const { return end_; }
  const Kept& Result() const { return kept_; }
  const std::string& Why() const { return why_; }
  uint64_t Size() const { return bytes_; }
  uint64_t Records() const { return records_; }  // end bytes seen

 private:
  void Keep(SessionEnd end);
  Recorder& recorder_;
  RawSettings s_;
  Progress& progress_;
  int slot_;
  Say say_;
  uint64_t bytes_ = 0, records_ = 0;
  uint8_t lastByte_ = 0;
  double first_ = 0, last_ = 0;
  SessionEnd end_ = SessionEnd::None;
  Kept kept_;
  std::string why_;
};

}  // namespace receiver
