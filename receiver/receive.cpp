#include "receiver/receive.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "receiver/report.h"
#include "receiver/report_output.h"

namespace receiver {

namespace {

volatile sig_atomic_t stopped = 0;
void OnStop(int) { stopped = 1; }

void CatchStop() {
  stopped = 0;
  struct sigaction sa{};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);  // no SA_RESTART: poll() returns at once
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Message(const std::string& text) { std::cerr << "velmo-receive: " << text << "\n"; }

Progress StandardErrorProgress(double interval = 1) {
  return Progress([](const std::string& s) { std::cerr << s << std::flush; }, ::isatty(2) == 1,
                  "velmo-receive: ", interval);
}

// Waits up to `until` (capped at a second) for any of `fds` to be readable.
void Wait(const std::vector<int>& fds, double until) {
  std::vector<pollfd> p;
  for (int fd : fds)
    if (fd >= 0) p.push_back({fd, POLLIN, 0});
  double rest = std::min(1.0, until - Now());
  int ms = rest <= 0 ? 0 : static_cast<int>(std::ceil(rest * 1000));
  ::poll(p.data(), p.size(), ms);
}

// Opens a line the terminal can be on.
std::unique_ptr<serial::Line> OpenLine(const std::string& spec, unsigned baud, std::string* error) {
  // What velmo-receive takes: every kind but none (a line nobody is on).
  const std::string kinds = serial::LineKindsInWords(false);
  if (spec == "none" || spec == "script") {
    *error = "--serial " + spec + " has no terminal on it (velmo-receive takes " + kinds +
             ", or the path of a serial device)";
    return nullptr;
  }
  std::string e;
  std::unique_ptr<serial::Line> line = serial::OpenLine(spec, &e, kinds);
  if (!line) {
    *error = "--serial " + spec + ": " + e;
    return nullptr;
  }
  line->note = [](const std::string& n) { Message(n); };
  // The terminal's settings for each download: 57600 8N1 for the framed
  // transfer, 19200 8N1 for the raw download, unless told otherwise.
  serial::Settings s;
  s.baud = baud;
  line->Apply(s);
  return line;
}

// The line's name as a label: the --serial argument as given, or the path
// of a new pty.
std::string DefaultLabel(const std::string& spec, const serial::Line& line) {
  return spec == "pty" ? line.Path() : spec;
}

std::unique_ptr<StockDatabase> OpenDatabase(const std::string& path, StockDatabase::Mode mode) {
  std::string error;
  auto db = StockDatabase::Open(path, mode, &error);
  if (!db) Message(error);
  return db;
}

constexpr size_t kBlock = 64 * 1024;

}  // namespace

bool KnownBaud(unsigned baud) {
  std::istringstream all(kBauds);
  unsigned b;
  while (all >> b)
    if (b == baud) return true;
  return false;
}

namespace {

// One transfer on one line: the database, the recorder with its files, then
// the line, in this order, so that the terminal is not answered before
// everything it sends can be kept.
struct OneLine {
  std::unique_ptr<StockDatabase> db;
  Recorder recorder;
  std::unique_ptr<serial::Line> line;

  // False, with the message said, when something cannot be opened.
  bool Open(const std::string& dbPath, RecorderSettings rs, const std::string& spec, unsigned baud,
            const std::string& label) {
    if (!dbPath.empty() && !(db = OpenDatabase(dbPath, StockDatabase::Mode::Create))) return false;
    rs.db = db.get();
    std::string error;
    if (!recorder.Open(rs, &error) || !(line = OpenLine(spec, baud, &error))) {
      Message(error);
      return false;
    }
    if (spec == "pty") Message("serial line: " + line->Description());
    recorder.SetLine(label.empty() ? DefaultLabel(spec, *line) : label, line->Description());
    CatchStop();
    return true;
  }

  // Feeds the session until it ends; false when the line went away first.
  template <typename Session>
  bool Run(Session& session) {
    uint8_t buf[kBlock];
    while (session.End() == SessionEnd::None) {
      if (stopped) {
        session.Interrupt();
        break;
      }
      size_t n = line->Read(buf, sizeof buf);
      if (n > 0) {
        session.Bytes(buf, n, Now());
        continue;
      }
      session.Tick(Now());
      if (session.End() != SessionEnd::None) break;
      if (line->Fd() < 0) return false;
      Wait({line->Fd()}, session.Wake());
    }
    return true;
  }
};

}  // namespace

int ReceiveFrame(const FrameOptions& o) {
  RecorderSettings rs;
  rs.out = o.out;
  rs.csv = o.csv;
  rs.force = o.force;
  rs.method = "frame";
  OneLine one;
  if (!one.Open(o.db, rs, o.serial, o.baud, o.label)) return kExitUsage;
  Progress progress = StandardErrorProgress();
  FrameSettings fs;
  fs.baud = o.baud;
  fs.timeout = o.timeout;
  fs.reject = o.reject;
  FrameSession session(*one.line, one.recorder, fs, progress, progress.Add(""),
                       [&](const std::string& m) { progress.Say(m); });
  progress.Say("waiting for the terminal's transfer on " + one.line->Description());
  if (!one.Run(session)) {
    progress.Say("the line " + one.line->Description() + " is gone; nothing was received");
    return kExitFailed;
  }
  switch (session.End()) {
    case SessionEnd::Accepted:
      if (!one.line->Drain(10000)) Message("the terminal has not read the answer yet");
      return kExitDone;
    case SessionEnd::Interrupted:
      one.line->Drain(2000);
      return kExitInterrupted;
    default:
      one.line->Drain(session.End() == SessionEnd::GaveUp ? 10000 : 2000);
      return kExitFailed;
  }
}

int ReceiveRaw(const RawOptions& o) {
  RecorderSettings rs;
  rs.out = o.out;
  rs.force = o.force;
  rs.method = "raw";
  rs.separator = static_cast<uint8_t>(o.endByte);
  OneLine one;
  if (!one.Open(o.db, rs, o.serial, o.baud, o.label)) return kExitUsage;
  Progress progress = StandardErrorProgress();
  RawSettings settings;
  settings.endByte = static_cast<uint8_t>(o.endByte);
  settings.idle = o.idle;
  settings.maxBytes = o.maxBytes;
  settings.maxTime = o.maxTime;
  RawCapture capture(one.recorder, settings, progress, progress.Add(""),
                     [&](const std::string& m) { progress.Say(m); });
  progress.Say("waiting for the terminal's download on " + one.line->Description());
  if (!one.Run(capture)) {
    if (capture.Size() == 0) {
      progress.Say("the line " + one.line->Description() + " is gone; nothing was received");
      return kExitFailed;
    }
    capture.Tick(kNever);  // the line hung up: what came is all there is
  }
  SessionEnd end = capture.End();
  if (end == SessionEnd::Done || (end == SessionEnd::Interrupted && capture.Size() > 0))
    std::cout << capture.Records() << " records, " << capture.Size() << " bytes" << std::endl;
  if (end == SessionEnd::Done) return kExitDone;
  if (end == SessionEnd::Interrupted) return kExitInterrupted;
  return kExitFailed;
}

// ---- serve

namespace {

struct Station {
  std::string spec, label;
  std::unique_ptr<serial::Line> line;
  Recorder recorder;
  std::unique_ptr<FrameSession> session;
  int slot = 0;
  double reopen = kNever;  // when to try the line again after it went away
};

// One line on standard output per transfer.
void PrintTransfer(const Station& st) {
  const FrameSession& s = *st.session;
  std::string what;
  if (s.End() == SessionEnd::Accepted) {
    const Kept& k = s.Result();
    std::string figures = std::to_string(k.records) + " records, total " + k.total.Text();
    what = k.duplicate ? "same readings as transfer " + std::to_string(k.transfer->id) +
                             ", recorded once: " + figures
                       : "transfer " + std::to_string(k.transfer->id) + ": " + figures;
  } else {
    what = "not recorded: " + s.Why();
  }
  std::cout << LocalTime(UtcNow()) << "  " << st.label << "  " << what << std::endl;
}

}  // namespace

namespace {

// The lines serve listens on, each with its recorder and, while the line is
// there, its session.
class Stations {
 public:
  explicit Stations(const ServeOptions& o) : o_(o) {
    fs_.baud = o.baud;
    fs_.timeout = o.timeout;
  }

  // Opens every line and its recorder; false, with the message said, when
  // one cannot be opened.
  bool Open(StockDatabase* db) {
    RecorderSettings rs;
    rs.db = db;
    rs.method = "frame";
    std::string error;
    for (size_t i = 0; i < o_.serials.size(); ++i) {
      auto st = std::make_unique<Station>();
      st->spec = o_.serials[i];
      st->line = OpenLine(st->spec, o_.baud, &error);
      if (!st->line) {
        Message(error);
        return false;
      }
      st->label = i < o_.labels.size() ? o_.labels[i] : DefaultLabel(st->spec, *st->line);
      if (!st->recorder.Open(rs, &error)) {
        Message(error);
        return false;
      }
      st->recorder.SetLine(st->label, st->line->Description());
      all_.push_back(std::move(st));
    }
    return true;
  }

  // Each line gets its progress line and its session.
  void Listen(Progress& progress) {
    progress_ = &progress;
    for (auto& st : all_) {
      st->slot = progress.Add(st->label);
      Start(*st);
      progress.Say("listening on " + st->line->Description() + " as \"" + st->label + "\"");
    }
  }

  // One turn over every line, then a wait (at most a second) for the next
  // work.
  void Turn() {
    double now = Now(), wake = now + 1;
    std::vector<int> fds;
    for (auto& st : all_) {
      Station& s = *st;
      if ((!s.line && !Reopen(s, now)) || !Service(s)) {
        wake = std::min(wake, s.reopen);
        continue;
      }
      fds.push_back(s.line->Fd());
      wake = std::min(wake, s.session->Wake());
    }
    if (!stopped) Wait(fds, wake);
  }

  // Stop at the PC: the terminals in the middle of a transfer are told to stop.
  void Stop() {
    for (auto& st : all_)
      if (st->session && st->session->Engaged()) {
        st->session->Interrupt();
        st->line->Drain(2000);
      }
  }

 private:
  void Start(Station& st) {
    Station* p = &st;
    Progress* progress = progress_;
    st.line->note = [progress, p](const std::string& n) { progress->Say(p->label + ": " + n); };
    st.session = std::make_unique<FrameSession>(*st.line, st.recorder, fs_, *progress, st.slot,
                                                [progress, p](const std::string& m) {
                                                  progress->Say(p->label + ": " + m);
                                                });
  }

  // A line that went away, tried again when it is due; whether it is back.
  bool Reopen(Station& s, double now) {
    if (now >= s.reopen) {
      std::string error;
      s.line = OpenLine(s.spec, o_.baud, &error);
      if (s.line) {
        s.recorder.SetLine(s.label, s.line->Description());
        Start(s);
        progress_->Say(s.label + ": the line is back: " + s.line->Description());
      } else {
        s.reopen = now + 2;
      }
    }
    return s.line != nullptr;
  }

  // What came on the line goes to its session, and a transfer that ended is
  // printed; false when the line went away.
  bool Service(Station& s) {
    // A few blocks at a time, so that a flooded line never starves the others.
    for (int k = 0; k < 16; ++k) {
      size_t n = s.line->Read(buf_, sizeof buf_);
      if (n == 0) break;
      s.session->Bytes(buf_, n, Now());
      if (s.session->End() != SessionEnd::None) break;
    }
    s.session->Tick(Now());
    if (s.session->End() != SessionEnd::None) {
      PrintTransfer(s);
      s.session->Reset();
    }
    if (s.line->Fd() >= 0) return true;
    progress_->Say(s.label + ": the line " + s.line->Description() +
                   " is gone; trying to open it again every 2 s");
    s.session.reset();
    s.line.reset();
    s.reopen = Now() + 2;
    return false;
  }

  const ServeOptions& o_;
  FrameSettings fs_;
  Progress* progress_ = nullptr;
  std::vector<std::unique_ptr<Station>> all_;
  uint8_t buf_[kBlock];
};

}  // namespace

int Serve(const ServeOptions& o) {
  std::unique_ptr<StockDatabase> db = OpenDatabase(o.db, StockDatabase::Mode::Create);
  if (!db) return kExitUsage;
  Stations stations(o);
  if (!stations.Open(db.get())) return kExitUsage;
  CatchStop();
  Progress progress = StandardErrorProgress();
  stations.Listen(progress);
  progress.Say("recording into " + db->Path() + "; Ctrl-C ends");
  while (!stopped) stations.Turn();
  stations.Stop();
  progress.Say("stopped");
  return kExitDone;
}

// ---- the database's commands

namespace {

// Counts the rows, for the message that says what was written.
struct RowCount : RowSink {
  void Row(const ReportRow&) override { ++rows; }
  uint64_t rows = 0;
};

// A report output: standard output for "-", else a file written whole at
// the end (or not at all).
struct ReportOutput {
  std::string path;
  OutputFile file;
  std::unique_ptr<OutputFileStream> stream;

  bool Open(const std::string& p, bool force, std::string* error) {
    path = p;
    if (path.empty() || path == "-") return true;
    if (!file.Open(path, force, error)) return false;
    stream = std::make_unique<OutputFileStream>(file);
    return true;
  }
  std::ostream& Stream() { return stream ? *stream : std::cout; }
  bool Finish(std::string* error) {
    if (!stream) {
      std::cout.flush();
      if (std::cout) return true;
      *error = "cannot write the standard output";
      return false;
    }
    stream->flush();
    if (!*stream || !file.Error().empty()) {
      *error = file.Error().empty() ? "cannot write " + path : file.Error();
      return false;
    }
    return file.Commit(error);
  }
};

}  // namespace

int MakeReport(const ReportOptions& o) {
  ReportOutput csv, json;
  std::string error;
  if (!csv.Open(o.csv, o.force, &error) || !json.Open(o.json, o.force, &error)) {
    Message(error);
    return kExitUsage;
  }
  Book book;
  if (!o.expected.empty() && !ReadBook(o.expected, &book, &error)) {
    Message(error);
    return kExitUsage;
  }
  for (const std::string& n : book.notes) Message("note: " + n);
  std::unique_ptr<StockDatabase> db = OpenDatabase(o.db, StockDatabase::Mode::Existing);
  if (!db) return kExitUsage;
  ReportReader reader;
  if (!reader.Open({{db.get(), o.db}}, o.expected.empty() ? nullptr : &book, &error)) {
    Message(error);
    return kExitFailed;
  }
  std::vector<RowSink*> sinks;
  RowCount count;
  sinks.push_back(&count);
  std::unique_ptr<CsvReportWriter> csvWriter;
  std::unique_ptr<JsonReportWriter> jsonWriter;
  if (!o.csv.empty()) sinks.push_back((csvWriter = std::make_unique<CsvReportWriter>(csv.Stream())).get());
  if (!o.json.empty()) sinks.push_back((jsonWriter = std::make_unique<JsonReportWriter>(json.Stream())).get());
  if (!WriteReport(reader, sinks, &error)) {
    Message(error);
    return kExitFailed;
  }
  // Standard output holds the CSV or the JSON alone when it is theirs.
  const bool stdoutTaken = o.csv == "-" || o.json == "-";
  std::ostream& summary = stdoutTaken ? std::cerr : std::cout;
  WriteSummaryText(reader.Summary(), summary);
  summary.flush();
  for (ReportOutput* out : {&csv, &json}) {
    if (out->path.empty()) continue;
    if (!out->Finish(&error)) {
      Message(error);
      return kExitFailed;
    }
    if (out->path != "-")
      Message("wrote " + out->path + " (" + std::to_string(count.rows) + " codes, " +
              std::to_string(reader.Labels().size()) + " labels)");
  }
  return kExitDone;
}

int ListTransfers(const std::string& path) {
  std::unique_ptr<StockDatabase> db = OpenDatabase(path, StockDatabase::Mode::Existing);
  if (!db) return kExitUsage;
  std::vector<Transfer> all;
  std::string error;
  if (!db->Transfers(&all, &error)) {
    Message(error);
    return kExitFailed;
  }
  std::vector<std::vector<std::string>> rows = {
      {"id", "received", "label", "method", "records", "total", "sha256"}};
  for (const Transfer& t : all)
    rows.push_back({std::to_string(t.id), LocalTime(t.receivedAt), Shown(t.label), t.method,
                    std::to_string(t.records), t.total, t.sha256.substr(0, 16)});
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
  for (const auto& r : rows) {
    std::string line;
    for (size_t c = 0; c < r.size(); ++c) {
      bool right = c == 0 || c == 4;  // numbers
      std::string pad(width[c] - r[c].size(), ' ');
      line += right ? pad + r[c] : r[c] + (c + 1 < r.size() ? pad : "");
      if (c + 1 < r.size()) line += "  ";
    }
    std::cout << line << "\n";
  }
  std::cout << std::flush;
  return kExitDone;
}

int DropTransfer(const std::string& path, int64_t id) {
  std::unique_ptr<StockDatabase> db = OpenDatabase(path, StockDatabase::Mode::Existing);
  if (!db) return kExitUsage;
  Transfer t;
  std::string error;
  if (!db->Drop(id, &t, &error)) {
    Message(error);
    return kExitFailed;
  }
  std::cout << "dropped transfer " << t.id << " (" << Shown(t.label) << ", received "
            << LocalTime(t.receivedAt) << ", " << t.records << " records, total " << t.total << ")"
            << std::endl;
  return kExitDone;
}

}  // namespace receiver
