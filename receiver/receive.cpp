#include "receiver/receive.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
#include "receiver/recount.h"
#include "receiver/report_output.h"
#include "receiver/report_table.h"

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

// Progress on standard error; on a terminal, within its width as it is at
// each redraw (it may be resized).
Progress StandardErrorProgress(double interval = 1) {
  return Progress([](const std::string& s) { std::cerr << s << std::flush; }, ::isatty(2) == 1,
                  "velmo-receive: ", interval, [] {
                    winsize w{};
                    return ::ioctl(2, TIOCGWINSZ, &w) == 0 ? static_cast<size_t>(w.ws_col) : size_t{0};
                  });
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

// One transfer on one line: the line, the recorder with its files, then the
// database, in this order, so that nothing is made (no empty database left)
// when one of them cannot be opened, and all before the terminal is answered,
// so that everything it sends can be kept.
struct OneLine {
  std::unique_ptr<StockDatabase> db;
  Recorder recorder;
  std::unique_ptr<serial::Line> line;

  // False, with the message said, when something cannot be opened.
  bool Open(const std::string& dbPath, RecorderSettings rs, const std::string& spec, unsigned baud,
            const std::string& label) {
    std::string error;
    if (!(line = OpenLine(spec, baud, &error))) {
      Message(error);
      return false;
    }
    rs.database = dbPath;
    if (!recorder.Open(rs, &error)) {
      Message(error);
      return false;
    }
    if (!dbPath.empty() && !(db = OpenDatabase(dbPath, StockDatabase::Mode::Create))) return false;
    recorder.SetDatabase(db.get());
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
  rs.dialect = o.dialect;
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

// The gather before the next poll once bytes came (see Stations::Turn).
constexpr int kGatherMs = 10;

// One line on standard output per transfer, with the status line on the
// terminal out of its way.
void PrintTransfer(const Station& st, Progress& progress) {
  const FrameSession& s = *st.session;
  std::string what;
  if (s.End() == SessionEnd::Accepted) {
    const Kept& k = s.Result();
    std::string figures = std::to_string(k.records) + " records, total " + k.total.Text();
    what = k.duplicate ? "same readings as transfer " + std::to_string(k.transfer->id) +
                             ", recorded once: " + figures
                       : "transfer " + std::to_string(k.transfer->id) + ": " + figures;
    // The same readings under another label are recorded (they may be a
    // real second count), and flagged at once.
    if (!k.duplicate && k.transfer->sameAs != 0)
      what += "; same readings as transfer " + std::to_string(k.transfer->sameAs) + " (" + k.transfer->sameAsLabel +
              ") \u2014 `drop " + std::to_string(k.transfer->id) + "` if sent twice";
  } else {
    what = "not recorded: " + s.Why();
  }
  const std::string line = LocalTime(UtcNow()) + "  " + st.label + "  " + what;
  progress.Above([&] { std::cout << line << std::endl; });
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

  // Opens every line; false, with the message said, when one cannot be
  // opened.
  bool OpenLines() {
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
      all_.push_back(std::move(st));
    }
    return true;
  }

  // Each line's recorder, into `db`.
  bool OpenRecorders(StockDatabase* db) {
    RecorderSettings rs;
    rs.db = db;
    rs.method = "frame";
    std::string error;
    for (auto& st : all_) {
      if (!st->recorder.Open(rs, &error)) {
        Message(error);
        return false;
      }
      st->recorder.SetLine(st->label, st->line->Description());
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

  // One turn: every line's deadlines, one poll for all the lines (at most a
  // second, or to the next deadline), and every byte waiting on each line
  // that has some. When bytes came, the next poll waits kGather first: at
  // line rate a wake-up then takes a batch of bytes rather than one or two,
  // as a UART's receive FIFO holds bytes before it raises its interrupt.
  // The frame's answers are never late for it: the terminal waits for "?"
  // for a good part of a second, and its deadlines are seconds.
  void Turn() {
    const double now = Now();
    double wake = now + 1;
    fds_.clear();
    polled_.clear();
    for (auto& st : all_) {
      Station& s = *st;
      if (s.line || Reopen(s, now)) {
        s.session->Tick(now);
        Ended(s);
      }
      if (!s.line || !Present(s)) {
        wake = std::min(wake, s.reopen);
        continue;
      }
      fds_.push_back({s.line->Fd(), POLLIN, 0});
      polled_.push_back(&s);
      wake = std::min(wake, s.session->Wake());
    }
    if (stopped) return;
    const double rest = std::min(1.0, wake - Now());
    const int ms = rest <= 0 ? 0 : static_cast<int>(std::ceil(rest * 1000));
    if (::poll(fds_.data(), fds_.size(), ms) <= 0) return;
    for (size_t i = 0; i < fds_.size(); ++i)
      if (fds_[i].revents != 0) Take(*polled_[i]);
    if (!stopped) ::poll(nullptr, 0, kGatherMs);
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

  // Every byte waiting on the line, to its session: a read at a time until
  // one comes back short (a few blocks at most, so that a flooded line never
  // starves the others).
  void Take(Station& s) {
    for (int k = 0; k < 16; ++k) {
      const size_t n = s.line->Read(buf_, sizeof buf_);
      if (n > 0) s.session->Bytes(buf_, n, Now());
      if (s.session->End() != SessionEnd::None) {
        Ended(s);
        return;  // what follows it waits for the next turn
      }
      if (n < sizeof buf_) return;
    }
  }

  // A transfer that ended is printed, and the line waits for the next.
  void Ended(Station& s) {
    if (s.session->End() == SessionEnd::None) return;
    PrintTransfer(s, *progress_);
    s.session->Reset();
  }

  // Whether the line is still there; when it went away it is tried again
  // every 2 s.
  bool Present(Station& s) {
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
  std::vector<pollfd> fds_;
  std::vector<Station*> polled_;
  uint8_t buf_[kBlock];
};

}  // namespace

int Serve(const ServeOptions& o) {
  // The lines first: a line that cannot be opened leaves nothing made.
  Stations stations(o);
  if (!stations.OpenLines()) return kExitUsage;
  std::unique_ptr<StockDatabase> db = OpenDatabase(o.db, StockDatabase::Mode::Create);
  if (!db || !stations.OpenRecorders(db.get())) return kExitUsage;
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

// The name each database's labels take when another database has the same
// label: its file's name, or the path as given where two share a name.
std::vector<std::string> SourceNames(const std::vector<std::string>& paths) {
  auto base = [](const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  };
  std::vector<std::string> names;
  for (const std::string& p : paths) {
    const std::string b = base(p);
    bool shared = std::count_if(paths.begin(), paths.end(), [&](const std::string& q) { return base(q) == b; }) > 1;
    names.push_back(shared ? p : b);
  }
  return names;
}

// Two --db that are one file would count it twice.
bool SameFileTwice(const std::vector<std::string>& paths, std::string* error) {
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const std::string& p : paths) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) continue;  // said when it is opened
    for (size_t i = 0; i < seen.size(); ++i)
      if (seen[i] == std::make_pair(st.st_dev, st.st_ino)) {
        *error = "--db " + paths[i] + " and --db " + p + " are the same database: it would be counted twice";
        return true;
      }
    seen.emplace_back(st.st_dev, st.st_ino);
  }
  return false;
}

}  // namespace

int MakeReport(const ReportOptions& o) {
  ReportOutput csv, json;
  std::string error;
  if (!csv.Open(o.csv, o.force, &error) || !json.Open(o.json, o.force, &error)) {
    Message(error);
    return kExitUsage;
  }
  RecountThreshold threshold;
  if (!o.recount.empty() && !ParseRecountThreshold(o.recount, &threshold)) {
    Message("--recount " + o.recount + ": expected a quantity or a percentage of the book, such as 2 or 10%");
    return kExitUsage;
  }
  Book book;
  if (!o.expected.empty() && !ReadBook(o.expected, &book, &error)) {
    Message(error);
    return kExitUsage;
  }
  for (const std::string& n : book.notes) Message("note: " + n);
  if (SameFileTwice(o.dbs, &error)) {
    Message(error);
    return kExitUsage;
  }
  std::vector<std::unique_ptr<StockDatabase>> dbs;
  std::vector<ReportSource> sources;
  const std::vector<std::string> names = SourceNames(o.dbs);
  for (size_t i = 0; i < o.dbs.size(); ++i) {
    dbs.push_back(OpenDatabase(o.dbs[i], StockDatabase::Mode::Existing));
    if (!dbs.back()) return kExitUsage;
    sources.push_back({dbs.back().get(), names[i]});
  }
  ReportReader reader;
  if (!reader.Open(sources, o.expected.empty() ? nullptr : &book, &error)) {
    Message(error);
    return kExitFailed;
  }
  // What the rows go to.
  const bool stdoutTaken = o.csv == "-" || o.json == "-";
  RowCount count;
  std::vector<RowSink*> outputs = {&count};
  std::unique_ptr<CsvReportWriter> csvWriter;
  std::unique_ptr<JsonReportWriter> jsonWriter;
  std::unique_ptr<TableWriter> table;
  if (!o.csv.empty()) outputs.push_back((csvWriter = std::make_unique<CsvReportWriter>(csv.Stream(), o.dialect)).get());
  if (!o.json.empty()) {
    jsonWriter = std::make_unique<JsonReportWriter>(json.Stream());
    if (!o.recount.empty()) jsonWriter->SetRecount(threshold.text);
    outputs.push_back(jsonWriter.get());
  }
  if (o.table) table = std::make_unique<TableWriter>(std::cout, o.dialect.decimalComma);
  std::vector<ReportRow> recount;
  if (!o.recount.empty()) {
    // The whole report is read once for the list; the list, sorted, is
    // what the outputs (and the table) get.
    RecountList list(threshold);
    if (!WriteReport(reader, {&list}, &error)) {
      Message(error);
      return kExitFailed;
    }
    recount = list.Sorted();
    if (table) {
      // Measured, then printed; no total row (the report's would not be the list's).
      for (int pass = 0; pass < 2; ++pass) {
        table->Begin(reader);
        for (const ReportRow& r : recount) table->Row(r);
        table->Print();
      }
    }
    for (RowSink* out : outputs) {
      out->Begin(reader);
      for (const ReportRow& r : recount) out->Row(r);
      out->End(reader.Summary());
    }
  } else {
    if (table) {
      // Measured first, printed on the second pass over the same figures.
      if (!WriteReport(reader, {table.get()}, &error) || !reader.Rewind()) {
        Message(error.empty() ? reader.Error() : error);
        return kExitFailed;
      }
      table->Print();
      outputs.push_back(table.get());
    }
    if (!WriteReport(reader, outputs, &error)) {
      Message(error);
      return kExitFailed;
    }
  }
  // Standard output holds the CSV or the JSON alone when it is theirs.
  std::ostream& summary = stdoutTaken ? std::cerr : std::cout;
  if (table) summary << "\n";
  WriteSummaryText(reader.Summary(), summary);
  if (!o.recount.empty()) WriteRecountText(threshold, recount, reader.WithCosts(), summary);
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
      {"id", "received", "label", "method", "records", "total", "sha256", "same readings as"}};
  for (const Transfer& t : all)
    rows.push_back({std::to_string(t.id), LocalTime(t.receivedAt), Shown(t.label), t.method,
                    std::to_string(t.records), t.total, t.sha256.substr(0, 16),
                    t.sameAs ? std::to_string(t.sameAs) + " (" + Shown(t.sameAsLabel) + ")" : ""});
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
    while (!line.empty() && line.back() == ' ') line.pop_back();  // an empty last column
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
