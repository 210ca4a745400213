/*
 * Receives a transfer from the terminal and records it. FrameSession handles a transfer with a
 * count and a checksum, answering the terminal; RawCapture takes plain bytes until the line falls
 * idle. Both are driven from outside with the current time: Bytes for input, Tick for deadlines,
 * Wake for when the next Tick is due. They pass the data to a Recorder, which first spools it to a
 * file and, in Keep, reads it back into the database and the CSV. Once end_ is set, a session
 * ignores further input.
 */
#include "receiver/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace receiver {

namespace {

// The terminal's slowest pace: on its third attempt it waits 132 delay units
// of 60 us before every byte and once more after every record (CR LF), at
// most 1.5 waits a byte.
constexpr double kSlowestPacing = 1.5 * 132 * 60e-6;
constexpr double kSkipSilence = 0.3;  // the end of a malformed frame's rest

std::string Seconds(double s) {
  char t[32];
  std::snprintf(t, sizeof t, "%.1f s", s);
  return t;
}

// "a/x.db" gives "a" and "x.db" gives ".". "/x.db" is a case of its own, since cutting at the
// slash would leave an empty path.
std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The seconds allowed per byte: the slowest pacing plus ten bit times on the line, doubled for
// slack. At 9600 baud that is 2 x (0.01188 + 0.00104), about 0.026 s. The baud rate must not be 0.
double FrameByteAllowance(unsigned baud) { return 2 * (kSlowestPacing + 10.0 / baud); }

// ---- recorder

bool Recorder::Open(const RecorderSettings& settings, std::string* error) {
  s_ = settings;
  // A data file is opened in either case, because Keep parses from it. Without a named output it
  // is a scratch file in the database's own directory.
  if (!s_.out.empty()) {
    if (!data_.Open(s_.out, s_.force, error)) return false;
  } else if (s_.db || !s_.database.empty()) {
    const std::string database = s_.db ? s_.db->Path() : s_.database;
    if (!data_.OpenScratch(Directory(database), error)) {
      *error = "cannot open the database " + database + ": " + *error;  // its directory
      return false;
    }
  } else {
    *error = "nowhere to record the transfer";
    return false;
  }
  if (!s_.csv.empty() && !csv_.Open(s_.csv, s_.force, error)) return false;
  return true;
}

// Begins an attempt from nothing: bytes left by a rejected frame would otherwise stand in front of
// the next one in the file, the hash and the count.
bool Recorder::Start() {
  hash_.Reset();
  bytes_ = 0;
  bool ok = data_.Restart();
  // Restart comes before ok in the expression, so the CSV is restarted even when the data file
  // could not be.
  if (csv_.IsOpen()) ok = csv_.Restart() && ok;
  return ok;
}

void Recorder::Data(const uint8_t* p, size_t n) {
  // A failed write is not reported here; Keep looks at data_.Error() before it does anything else.
  data_.Write(p, n);
  if (s_.db) hash_.Add(p, n);  // the content hash is the database's
  bytes_ += n;
}

// Turns the spooled bytes into a record in three steps: Begin looks for the same content in the
// database, ReadReadings parses, Commit makes it lasting. A false return at any step ends it with
// *error set, and the caller must not tell the terminal that all went well.
bool Recorder::Keep(Kept* kept, std::string* error) {
  *kept = Kept{};
  kept->bytes = bytes_;
  if (!data_.Error().empty()) {
    *error = data_.Error();
    return false;
  }
  // Stays null without a database. The later steps take a null recording as "no database to
  // write", and still count the readings and write the CSV.
  std::unique_ptr<StockDatabase::Recording> recording;
  if (s_.db && !Begin(kept, &recording, error)) return false;
  const bool csv = csv_.IsOpen();
  if (!ReadReadings(recording.get(), csv, kept, error)) return false;
  return Commit(recording.get(), csv, kept, error);
}

// The transfer's recording in the database begins, unless the same content
// is there already (kept->duplicate, with the earlier transfer).
bool Recorder::Begin(Kept* kept, std::unique_ptr<StockDatabase::Recording>* recording,
                     std::string* error) {
  Transfer t;
  t.label = s_.label;
  t.method = s_.method;
  t.line = s_.line;
  t.bytes = bytes_;
  t.sha256 = hash_.Hex();
  std::optional<Transfer> earlier;
  *recording = s_.db->Begin(t, &earlier, error);
  // No recording is a failure only when no earlier transfer explains it. A duplicate returns true,
  // so the output files are still written.
  if (!*recording && !earlier) return false;
  if (earlier) {
    kept->duplicate = true;
    kept->transfer = earlier;
  }
  return true;
}

// One pass over the data: the readings into the database and the CSV, the
// total and the records counted.
bool Recorder::ReadReadings(StockDatabase::Recording* recording, bool csv, Kept* kept,
                            std::string* error) {
  if (csv) csv_.Write(std::string("code") + s_.dialect.delimiter + "quantity\r\n");
  std::string line;
  uint64_t notNumbers = 0;
  ReadingsParser parser(s_.separator);
  // Called for each reading; returning false reports that it could not be stored.
  auto sink = [&](const Reading& r) {
    if (recording && !recording->Add(r)) return false;
    // A quantity that is not a number stays out of the total, but the reading is still recorded
    // and written to the CSV.
    if (auto q = Decimal::Parse(r.quantity)) kept->total += *q;
    else ++notNumbers;
    if (csv) {
      line.clear();
      AppendCsvText(line, r.code, s_.dialect);
      line += s_.dialect.delimiter;
      // A quantity as a number; one that is not a number (a hand-edited
      // file) is text, and kept as it came.
      if (Decimal::Parse(r.quantity)) AppendCsvNumber(line, r.quantity, s_.dialect);
      else AppendCsvText(line, r.quantity, s_.dialect);
      line += "\r\n";
      if (!csv_.Write(line)) return false;
    }
    return true;
  };
  bool parsed = data_.ReadBack([&](const uint8_t* p, size_t n) { return parser.Feed(p, n, sink); }) &&
                parser.Finish(sink);
  kept->records = parser.Records();
  if (!parsed) {
    // Takes the first cause that has a text, storage before parsing: when a write failed, the
    // parser's own message would hide the reason.
    std::string why = !data_.Error().empty()      ? data_.Error()
                      : recording && !recording->Error().empty() ? recording->Error()
                      : !csv_.Error().empty()     ? csv_.Error()
                                                  : parser.Error();
    // Readings that stop halfway would leave the database or the CSV incomplete, so that is an
    // error. When only the raw bytes are kept they are whole regardless, and the parser's
    // complaint becomes a note.
    if (recording || csv || !data_.Error().empty()) {
      *error = "not recorded: " + why;
      return false;
    }
    kept->notes.push_back(why);
  }
  if (notNumbers > 0)
    kept->notes.push_back(std::to_string(notNumbers) +
                          " reading(s) with a quantity that is not a number, left out of the total" +
                          (recording ? ": the first is " + recording->FirstNotNumber() : ""));
  return true;
}

// Everything on disk before anything counts; the database first, so that a
// transfer the terminal is told succeeded is always in it. Then the output
// files take their names.
bool Recorder::Commit(StockDatabase::Recording* recording, bool csv, Kept* kept, std::string* error) {
  // Only a named output is synced; the scratch file is not a result and gets no name below either.
  if (!s_.out.empty() && !data_.Sync(error)) return false;
  if (csv && !csv_.Sync(error)) return false;
  if (recording) {
    Transfer recorded;
    if (!recording->Commit(&recorded, error)) return false;
    kept->transfer = recorded;
    // Equal readings under another label are recorded all the same, with a note, because only a
    // person can tell a second count from a repeat.
    if (recorded.sameAs != 0)
      kept->notes.push_back("the same readings came before under \"" + recorded.sameAsLabel + "\" as transfer " +
                            std::to_string(recorded.sameAs) + ": recorded, as they may be a second count; if they " +
                            "were sent twice, `velmo-receive drop --db " + s_.db->Path() + " " +
                            std::to_string(recorded.id) + "` takes this one back");
  }
  // Gives one file its name and extends the message, as in "wrote a.txt and a.csv".
  auto place = [&](OutputFile& f) {
    if (f.Commit(error)) {
      kept->written += (kept->written.empty() ? "wrote " : " and ") + f.Path();
      return true;
    }
    // By now the database has committed, so the error says where the readings are. For a duplicate
    // this is left out, since nothing new was recorded.
    if (kept->transfer && !kept->duplicate)
      *error += " (the readings are in the database as transfer " + std::to_string(kept->transfer->id) + ")";
    return false;
  };
  if (!s_.out.empty() && !place(data_)) return false;
  if (csv && !place(csv_)) return false;
  return true;
}

// ---- framed transfer

FrameSession::FrameSession(serial::Line& line, Recorder& recorder, const FrameSettings& settings,
                           Progress& progress, int slot, Say say)
    : line_(line),
      recorder_(recorder),
      s_(settings),
      progress_(progress),
      slot_(slot),
      say_(std::move(say)),
      reader_(settings.limit),
      allowance_(FrameByteAllowance(settings.baud)) {
  // The callback holds this, so the session must stay at the same address while the reader is in
  // use.
  reader_.data = [this](const uint8_t* p, size_t n) { recorder_.Data(p, n); };
}

void FrameSession::Reset() {
  // The new reader comes without the callback, so it has to be set again, or the data would not
  // reach the recorder.
  reader_ = FrameReader(s_.limit);
  reader_.data = [this](const uint8_t* p, size_t n) { recorder_.Data(p, n); };
  framing_ = toldReady_ = false;
  rejected_ = rejectedOnPurpose_ = 0;
  end_ = SessionEnd::None;
  kept_ = Kept{};
  why_.clear();
}

void FrameSession::Send(uint8_t b) { line_.Write(&b, 1); }

// Ends the session; apart from Reset, end_ is set nowhere else in this class. An empty reason says
// nothing, which suits an accepted frame that has already been reported.
void FrameSession::Finish(SessionEnd end, const std::string& why) {
  progress_.End(slot_);
  end_ = end;
  why_ = why;
  if (!why.empty()) say_(why);
}

// Answers a bad frame and counts it; the third ends the session. Rejections made on purpose come
// through here too and count towards the three.
void FrameSession::Reject(const std::string& reason) {
  Send(kRejected);
  ++rejected_;
  // The terminal asks again before its next attempt, and that answer is then reported anew.
  toldReady_ = false;
  say_(reason + "; answered \"k\" (attempt " + std::to_string(rejected_) + " of 3)");
  if (rejected_ >= 3) Finish(SessionEnd::GaveUp, "the terminal gives up after three attempts: nothing was received");
}

// One step of the transfer: the ready question, the count (the records
// follow into the recorder as they come), then the frame's check, answered.
void FrameSession::Event(FrameEvent e, double now) {
  switch (e) {
    case FrameEvent::None:
      return;
    case FrameEvent::Request:
      AnswerReady();
      return;
    case FrameEvent::TerminalEsc:
      StoppedAtTerminal();
      return;
    case FrameEvent::CountKnown:
      // Each attempt restarts the recorder before its records arrive, so a repeated frame replaces
      // the rejected one.
      recorder_.Start();
      progress_.Begin(slot_, now, reader_.Count());
      return;
    case FrameEvent::Wrong:
      progress_.End(slot_);
      Reject("frame rejected: " + reader_.Reason());
      return;
    case FrameEvent::Complete:
      progress_.End(slot_);
      Acknowledge();
      return;
  }
}

// Every request is answered, but only the first is reported until a rejection, so a terminal that
// keeps asking does not fill the log.
void FrameSession::AnswerReady() {
  Send(kReady);
  if (!toldReady_) say_("the terminal is ready to send; answered \"?\"");
  toldReady_ = true;
}

void FrameSession::StoppedAtTerminal() {
  // The terminal's ESC key counts once it is engaged with us; a byte 132
  // out of nowhere is line noise.
  if (!toldReady_ && rejected_ == 0) return;
  Finish(SessionEnd::TerminalStopped, "transfer stopped at the terminal (ESC); nothing was received");
}

// A frame whose count and checksum match: recorded, then answered "o"; or
// rejected on purpose (--reject); or, when it cannot be recorded, the
// terminal is told to stop.
void FrameSession::Acknowledge() {
  // With --reject 2 the first two good frames are refused and the third is kept; with 3 the
  // session gives up on the third.
  if (rejectedOnPurpose_ < s_.reject) {
    ++rejectedOnPurpose_;
    const std::string counts =
        std::to_string(reader_.Count()) + " bytes, checksum " + std::to_string(reader_.Checksum());
    Reject("frame received (" + counts + ") and rejected on purpose (--reject " + std::to_string(s_.reject) + ")");
    return;
  }
  std::string error;
  if (!recorder_.Keep(&kept_, &error)) {
    // The data did not reach the PC: stop the terminal, so that it does
    // not offer to clear its data.
    Send(kStop);
    Finish(SessionEnd::Failed, error + "; the terminal was told to stop");
    return;
  }
  // Sent only after Keep has returned true, when the database has committed and the files are in
  // place. Sent earlier, it could let the terminal offer to clear data that was not recorded.
  Send(kAccepted);
  say_(AcceptedMessage());
  for (const std::string& n : kept_.notes) say_("note: " + n);
  Finish(SessionEnd::Accepted);
}

// For a duplicate, kept_.transfer is the earlier transfer, so label, number and time are those of
// the first arrival.
std::string FrameSession::AcceptedMessage() const {
  std::string m = "frame received and checked (" + std::to_string(kept_.bytes) + " bytes, " +
                  std::to_string(kept_.records) + " records, total " + kept_.total.Text() + ", checksum " +
                  std::to_string(reader_.Checksum()) + "); answered \"o\"";
  if (!kept_.written.empty()) m += "; " + kept_.written;
  if (kept_.transfer) {
    const Transfer& t = *kept_.transfer;
    m += kept_.duplicate ? "; the same readings came before under \"" + t.label + "\" as transfer " +
                               std::to_string(t.id) + " (" + LocalTime(t.receivedAt) + "): recorded once"
                         : "; recorded as transfer " + std::to_string(t.id) + " under \"" + t.label + "\"";
  }
  return m;
}

void FrameSession::Bytes(const uint8_t* p, size_t n, double now) {
  if (end_ != SessionEnd::None) return;
  Tick(now);  // a deadline that passed before these bytes came
  // Set after Tick, which needs the time of the previous byte to see how long the line was silent.
  lastByte_ = now;
  // One read can hold the end of one thing and the start of the next, so Feed reports how many
  // bytes it took and the rest goes round again. An event that ends the session leaves the
  // remainder unread.
  while (n > 0 && end_ == SessionEnd::None) {
    if (!reader_.InFrame()) framing_ = false;
    FrameEvent e;
    size_t k = reader_.Feed(p, n, &e);
    // The start time is taken once per frame; framing_ remembers that it has been, and is cleared
    // when the reader is outside a frame.
    if (reader_.InFrame() && !framing_) {
      framing_ = true;
      frameStart_ = now;
    }
    p += k;
    n -= k;
    Event(e, now);
  }
  if (end_ == SessionEnd::None && reader_.CountKnown()) progress_.Update(slot_, now, reader_.Received());
}

void FrameSession::Tick(double now) {
  if (end_ != SessionEnd::None) return;
  // After a malformed frame its remaining bytes are passed over until the line has been quiet for
  // 0.3 s, so they are not taken for a new frame.
  if (reader_.Skipping() && now - lastByte_ >= kSkipSilence) reader_.Silence();
  if (!reader_.InFrame()) return;
  // Silence inside a frame means the terminal has stopped sending. The time counts from the last
  // byte, so a slow but steady frame is not caught here.
  if (now - lastByte_ >= s_.timeout) {
    FrameEvent e = reader_.Silence();
    if (e == FrameEvent::Wrong) {
      progress_.End(slot_);
      Reject("frame rejected: " + reader_.Reason() + " (no byte for " + Seconds(now - lastByte_) + ")");
    }
    return;
  }
  // A limit on the frame as a whole, for bytes that trickle in too often to count as silence. It
  // grows with the frame's size: at 9600 baud 1000 bytes get about 26 s on top of the timeout.
  if (now >= frameStart_ + s_.timeout + static_cast<double>(reader_.FrameBytes()) * allowance_) {
    char t[160];
    // The allowance is twice the slowest pace, so 2 / allowance_ is that pace itself: about 77
    // bytes a second at 9600 baud.
    std::snprintf(t, sizeof t,
                  "frame too slow: %llu bytes in %.1f s, where even the terminal's slowest attempt "
                  "sends %.0f bytes a second",
                  static_cast<unsigned long long>(reader_.FrameBytes()), now - frameStart_, 1 / allowance_ * 2);
    reader_.Cut(t);
    lastByte_ = now;  // what is left of it is skipped until the line falls silent from now
    progress_.End(slot_);
    Reject(std::string("frame rejected: ") + t);
  }
}

// Gives the earliest time at which Tick would act, so its cases have to follow those in Tick; a
// deadline missing here would be noticed only when more bytes come.
double FrameSession::Wake() const {
  if (end_ != SessionEnd::None) return kNever;
  if (reader_.Skipping()) return lastByte_ + kSkipSilence;
  if (!reader_.InFrame()) return kNever;
  return std::min(lastByte_ + s_.timeout,
                  frameStart_ + s_.timeout + static_cast<double>(reader_.FrameBytes()) * allowance_);
}

void FrameSession::Interrupt() {
  if (end_ != SessionEnd::None) return;
  Send(kStop);  // the terminal stops waiting for us
  Finish(SessionEnd::Interrupted, "interrupted: the terminal was told to stop; nothing was recorded");
}

// ---- raw capture

RawCapture::RawCapture(Recorder& recorder, const RawSettings& settings, Progress& progress, int slot,
                       Say say)
    : recorder_(recorder), s_(settings), progress_(progress), slot_(slot), say_(std::move(say)) {}

// The first bytes start the recorder and the clock. Before them there is no deadline, so the wait
// for a terminal can be as long as it takes.
void RawCapture::Bytes(const uint8_t* p, size_t n, double now) {
  if (end_ != SessionEnd::None || n == 0) return;
  // An idle time that ran out before these bytes arrived ends the capture first, and the bytes are
  // then not part of it.
  Tick(now);
  if (end_ != SessionEnd::None) return;
  if (bytes_ == 0) {
    recorder_.Start();
    first_ = now;
    say_("receiving");
    progress_.Begin(slot_, now, 0);
  }
  // Tested before the block is recorded; exactly maxBytes is still accepted. Going over drops the
  // whole capture, because Keep is never called.
  if (bytes_ + n > s_.maxBytes) {
    progress_.End(slot_);
    end_ = SessionEnd::Cut;
    why_ = "more than " + std::to_string(s_.maxBytes) + " bytes: the capture was cut; nothing was recorded";
    say_(why_);
    return;
  }
  recorder_.Data(p, n);
  bytes_ += n;
  // Records are counted by their end bytes as they pass, for the progress display; the parser
  // counts again in Keep.
  records_ += static_cast<uint64_t>(std::count(p, p + n, s_.endByte));
  // The byte's value, unlike the member of the same name in FrameSession, which is a time.
  lastByte_ = p[n - 1];
  last_ = now;
  progress_.Update(slot_, now, bytes_, records_);
}

void RawCapture::Tick(double now) {
  if (end_ != SessionEnd::None || bytes_ == 0) return;
  // Silence is the normal end of a capture. It is tested before the time limit, so a capture that
  // meets both is kept.
  if (now - last_ >= s_.idle) {
    Keep(SessionEnd::Done);
  } else if (now - first_ >= s_.maxTime) {
    progress_.End(slot_);
    end_ = SessionEnd::Cut;
    why_ = "the capture took longer than " + Seconds(s_.maxTime) + " (--max-time): cut after " +
           std::to_string(bytes_) + " bytes; nothing was recorded";
    say_(why_);
  }
}

double RawCapture::Wake() const {
  if (end_ != SessionEnd::None || bytes_ == 0) return kNever;
  return std::min(last_ + s_.idle, first_ + s_.maxTime);
}

// What has come so far is kept, unlike in FrameSession: raw data has no checksum to wait for.
void RawCapture::Interrupt() {
  if (end_ != SessionEnd::None) return;
  if (bytes_ == 0) {
    end_ = SessionEnd::Interrupted;
    why_ = "interrupted: nothing was received";
    say_(why_);
    return;
  }
  Keep(SessionEnd::Interrupted);
}

// Ends the capture by recording it. The given end is set only when that worked; otherwise the
// session ends as Failed, with the recorder's error as the reason.
void RawCapture::Keep(SessionEnd end) {
  progress_.End(slot_);
  std::string error;
  if (!recorder_.Keep(&kept_, &error)) {
    end_ = SessionEnd::Failed;
    why_ = error;
    say_(why_);
    return;
  }
  end_ = end;
  std::string m = std::to_string(records_) + " records (" + std::to_string(bytes_) + " bytes)" +
                  (end == SessionEnd::Interrupted ? ", interrupted before the line fell idle" : "");
  if (!kept_.written.empty()) m = kept_.written + ": " + m;
  if (kept_.transfer) {
    const Transfer& t = *kept_.transfer;
    m += kept_.duplicate ? "; the same capture came before under \"" + t.label + "\" as transfer " +
                               std::to_string(t.id) + ": recorded once"
                         : "; recorded as transfer " + std::to_string(t.id) + " under \"" + t.label + "\"";
  }
  say_(m);
  // Such a record is not in the number reported above: "A", end byte, "B" is reported as 1
  // records, followed by this message.
  if (lastByte_ != s_.endByte) say_("the last record has no end byte");
  for (const std::string& n : kept_.notes) say_("note: " + n);
}

}  // namespace receiver
