// What enters the stock-take database, from any input: line bytes into a
// framed session, data that the harness wraps in a correct frame (so that
// mutations reach the database, not only the checksum), a raw capture, and
// a book (the --expected CSV, in either dialect, with or without unit costs)
// for the report, which must also read back the same when written again in
// each dialect. After every input the
// database must pass PRAGMA integrity_check, and its report must agree with
// its transfers: the sum of the transfers' totals is the report's total, and
// each transfer holds as many readings as it says.
//
// The first byte picks the kind of input (its value % 4); the rest is read
// in pieces: a byte with the high bit set lets (its low bits) x 0.5 s of
// virtual time pass, any other byte n is followed by a piece of n bytes.
// A raw capture takes its end byte first.
#include <sstream>
#include <string>

#include "receiver/report_output.h"
#include "receiver/session.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/frame_support.h"

namespace {

using test::Frame;
using test::MemoryLine;

receiver::StockDatabase& Database() {
  static std::unique_ptr<receiver::StockDatabase> db = [] {
    std::string error;
    auto d = receiver::StockDatabase::Open(fuzz::Dirs().dir + "/count.db",
                                           receiver::StockDatabase::Mode::Create, &error);
    if (!d) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return d;
  }();
  return *db;
}

// Feeds the pieces of data[0, n) to a session (frame or raw) on virtual time.
template <typename Session>
void Feed(Session& s, const uint8_t* data, size_t n, bool restart) {
  double now = 0;
  size_t i = 0;
  while (i < n) {
    uint8_t b = data[i++];
    if (b & 0x80) {
      now += (b & 0x7F) * 0.5;
      s.Tick(now);
    } else {
      size_t k = std::min<size_t>(b, n - i);
      s.Bytes(data + i, k, now);
      i += k;
    }
    if (s.End() != receiver::SessionEnd::None) {
      if (!restart) return;
      if constexpr (requires { s.Reset(); }) s.Reset();
    }
  }
  // The line falls silent for good.
  s.Tick(now + 3600);
}

// The report of the database, every row read and written as CSV and JSON:
// the rows come in code order, the book's quantities are the book's, and
// the writers take every row. The reader (and its read transaction) is gone
// when it returns.
receiver::Summary ReportOf(receiver::StockDatabase& db, const receiver::Book* book) {
  receiver::ReportReader reader;
  std::string error;
  if (!reader.Open({{&db, "count.db"}}, book, &error)) fuzz::Finding("no report of the database");
  std::ostringstream csv, json;
  receiver::CsvReportWriter csvWriter(csv, {';', true, true});
  receiver::JsonReportWriter jsonWriter(json);
  struct Order : receiver::RowSink {
    void Row(const receiver::ReportRow& row) override {
      if (any && !(last < row.code)) fuzz::Finding("the report's rows are not in code order");
      any = true;
      last = row.code;
      if (row.expected) expected += *row.expected;
    }
    bool any = false;
    std::string last;
    receiver::Decimal expected;
  } order;
  if (!receiver::WriteReport(reader, {&order, &csvWriter, &jsonWriter}, &error)) fuzz::Finding("the report stops short");
  const receiver::Summary& s = reader.Summary();
  if (book && !(order.expected == s.book->total)) fuzz::Finding("the rows' book quantities are not the book's total");
  if (json.str().empty() || json.str().back() != '\n') fuzz::Finding("the JSON document is not whole");
  return s;
}

void Check(receiver::StockDatabase& db, const receiver::Book* book) {
  std::string check = db.IntegrityCheck();
  if (check != "ok") fuzz::Finding("the database fails its integrity check");
  const receiver::Summary report = ReportOf(db, book);
  std::string error;
  std::vector<receiver::Transfer> all;
  if (!db.Transfers(&all, &error)) fuzz::Finding("no list of the transfers");
  receiver::Decimal total;
  uint64_t records = 0;
  for (const receiver::Transfer& t : all) {
    auto d = receiver::Decimal::Parse(t.total);
    if (!d) fuzz::Finding("a transfer's total is not a decimal number");
    total += *d;
    records += t.records;
  }
  if (!(total == report.all.total)) fuzz::Finding("the report's total is not the sum of the transfers' totals");
  if (records != report.all.readings) fuzz::Finding("the transfers' records do not add up to their readings");
  // Keep the database small: the oldest transfers go.
  for (size_t i = 0; i + 20 < all.size(); ++i) {
    receiver::Transfer gone;
    if (!db.Drop(all[i].id, &gone, &error)) fuzz::Finding("a transfer could not be dropped");
  }
}

// A book that was read, written again in each dialect (the header, then
// code, quantity and the cost where it has one) and read back, is the same
// book: the dialects are told apart, numbers read in theirs, costs kept.
void RoundTrip(const receiver::Book& book) {
  for (char delimiter : {',', ';'}) {
    const receiver::CsvDialect dialect{delimiter, delimiter == ';', false};
    std::string text = std::string("code") + delimiter + "quantity" + (book.withCosts ? std::string(1, delimiter) + "cost" : "") + "\r\n";
    for (const auto& [code, q] : book.quantities) {
      receiver::AppendCsvText(text, code, dialect);
      text += delimiter;
      receiver::AppendCsvNumber(text, q, dialect);
      if (book.withCosts) {
        text += delimiter;
        if (auto c = book.costs.find(code); c != book.costs.end()) receiver::AppendCsvNumber(text, c->second, dialect);
      }
      text += "\r\n";
    }
    receiver::BookReader reader("again");
    receiver::Book again;
    if (!reader.Feed(text.data(), text.size()) || !reader.Finish(&again))
      fuzz::Finding("a book written again is refused");
    if (again.delimiter != delimiter) fuzz::Finding("a book written again is taken for the other dialect");
    if (again.quantities != book.quantities) fuzz::Finding("a book written again has other quantities");
    if (again.costs != book.costs || again.withCosts != book.withCosts)
      fuzz::Finding("a book written again has other unit costs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  if (n == 0) return 0;
  receiver::StockDatabase& db = Database();
  int kind = data[0] % 4;
  const uint8_t* rest = data + 1;
  size_t left = n - 1;
  receiver::RecorderSettings rs;
  rs.db = &db;
  rs.label = "L" + std::to_string(n % 3);
  rs.line = "memory";
  MemoryLine line;
  receiver::Progress progress([](const std::string&) {}, false, "");
  auto quiet = [](const std::string&) {};
  receiver::Book book;
  bool withBook = false;
  if (kind == 0 || kind == 1) {
    receiver::Recorder recorder;
    std::string error;
    if (!recorder.Open(rs, &error)) fuzz::Finding("the recorder does not open");
    receiver::FrameSettings fs;
    fs.timeout = 2;
    fs.limit = 1 << 16;
    receiver::FrameSession session(line, recorder, fs, progress, progress.Add(""), quiet);
    if (kind == 0) {
      Feed(session, rest, left, true);
    } else {
      std::string framed = "\x03" + Frame(std::string(reinterpret_cast<const char*>(rest), left));
      session.Bytes(reinterpret_cast<const uint8_t*>(framed.data()), framed.size(), 0);
      session.Tick(3600);
    }
  } else if (kind == 2) {
    rs.method = "raw";
    rs.separator = left > 0 ? rest[0] : '\r';
    receiver::Recorder recorder;
    std::string error;
    if (!recorder.Open(rs, &error)) fuzz::Finding("the recorder does not open");
    receiver::RawSettings raw;
    raw.endByte = rs.separator;
    raw.idle = 5;
    raw.maxBytes = 1 << 16;
    raw.maxTime = 60;
    receiver::RawCapture capture(recorder, raw, progress, progress.Add(""), quiet);
    if (left > 0) Feed(capture, rest + 1, left - 1, false);
  } else {
    std::string text(reinterpret_cast<const char*>(rest), left);
    receiver::BookReader reader("book");
    withBook = reader.Feed(text.data(), text.size()) && reader.Finish(&book);
    if (!withBook && reader.Error().empty()) fuzz::Finding("a book refused without a reason");
    if (withBook) RoundTrip(book);
  }
  Check(db, withBook ? &book : nullptr);
  return 0;
}
