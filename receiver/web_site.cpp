#include "receiver/web_site.h"

#include <cctype>
#include <filesystem>
#include <chrono>
#include <streambuf>

#include "receiver/report_output.h"
#include "receiver/web_assets.h"
#include "receiver/web_pages.h"
#include "receiver/web_query.h"

namespace receiver {

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json";

// The name a download is saved under: the database's, without what a file
// name should not hold.
std::string DownloadName(const std::string& database, const char* suffix) {
  std::string stem = std::filesystem::path(database).stem().string();
  for (char& c : stem)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
  return (stem.empty() ? std::string("stock-take") : stem) + suffix;
}

// An output stream onto the HTTP library's chunked answer, in blocks of
// 64 KiB rather than one chunk for each row.
class ChunkBuffer final : public std::streambuf {
 public:
  explicit ChunkBuffer(httplib::DataSink& sink) : sink_(sink) { block_.reserve(kBlock); }
  bool Flush() {
    if (!block_.empty() && ok_) ok_ = sink_.write(block_.data(), block_.size());
    block_.clear();
    return ok_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      const char ch = static_cast<char>(c);
      xsputn(&ch, 1);
    }
    return ok_ ? traits_type::not_eof(c) : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    block_.append(s, static_cast<size_t>(n));
    if (block_.size() >= kBlock) Flush();
    return ok_ ? n : 0;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  httplib::DataSink& sink_;
  std::string block_;
  bool ok_ = true;
};

// One report sent at a time: each holds a pass over the readings and its
// lists of differing codes, which is most of the view's memory.
class ReportTurn {
 public:
  explicit ReportTurn(std::counting_semaphore<1>& turns)
      : turns_(turns), held_(turns.try_acquire_for(std::chrono::seconds(20))) {}
  ~ReportTurn() {
    if (held_) turns_.release();
  }
  bool Held() const { return held_; }

 private:
  std::counting_semaphore<1>& turns_;
  const bool held_;
};

// What a report being sent holds until it is: its turn, its connection (and
// read transaction) and its reader.
struct ReportJob {
  explicit ReportJob(std::counting_semaphore<1>& turns) : turn(turns) {}
  ReportTurn turn;
  ReadPool::Lease db;
  ReportReader reader;
};

}  // namespace

Site::Site(std::string database, std::unique_ptr<Book> book, size_t readers)
    : database_(std::move(database)), book_(std::move(book)), readers_(database_, readers) {}

bool Site::Open(std::string* error) {
  std::unique_ptr<StockDatabase> db = StockDatabase::Open(database_, StockDatabase::Mode::ReadOnly, error);
  if (!db) return false;
  watch_ = std::make_unique<ChangeWatch>(std::move(db));
  watch_->Version();
  if (!readers_.Take(error)) return false;
  cache_ = std::make_unique<SnapshotCache>(readers_, *watch_, database_, book_.get());
  return true;
}

void Site::Html(httplib::Response& res, int status, std::string page) const {
  res.status = status;
  res.body = std::move(page);  // as set_content, without a copy of the page
  res.set_header("Content-Type", kHtml);
}

std::shared_ptr<const Snapshot> Site::Current(httplib::Response& res) {
  std::string error;
  std::shared_ptr<const Snapshot> s = cache_->Current(&error);
  if (!s) Html(res, 503, MessagePage("Cannot read the database", error, 0, database_, book_ != nullptr));
  return s;
}

void Site::Code(const httplib::Request& req, httplib::Response& res) {
  const std::string code = ParseCode(req.params);
  std::shared_ptr<const Snapshot> s = Current(res);
  if (!s) return;
  if (code.empty())
    return Html(res, 400, MessagePage("Which code?", "Give it as /code?c=CODE.", s->version, database_, s->WithBook()));
  std::string error;
  std::vector<CodeTransfer> transfers;
  ReadPool::Lease db = readers_.Take(&error);
  if (!db || !ReadCode(*db, code, &transfers, &error))
    return Html(res, 503, MessagePage("Cannot read the database", error, s->version, database_, s->WithBook()));
  int status = 200;
  std::string page = CodePage(*s, code, transfers, book_.get(), database_, &status);
  Html(res, status, std::move(page));
}

void Site::Report(httplib::Response& res, bool json, const std::string& download) {
  auto job = std::make_shared<ReportJob>(reportTurns_);
  if (!job->turn.Held()) {
    res.set_header("Retry-After", "5");
    return Html(res, 503, MessagePage("Busy", "Other reports are being sent: try again in a moment.", 0, database_,
                                      book_ != nullptr));
  }
  std::string error;
  job->db = readers_.Take(&error);
  // Opened here, so that a database that cannot be read is said before
  // anything is sent.
  if (!job->db || !job->reader.Open({{&*job->db, database_}}, book_.get(), &error))
    return Html(res, 503, MessagePage("Cannot make the report", error, 0, database_, book_ != nullptr));
  if (!download.empty()) res.set_header("Content-Disposition", "attachment; filename=\"" + download + "\"");
  res.set_chunked_content_provider(json ? kJson : "text/csv; charset=utf-8",
                                   [job, json](size_t, httplib::DataSink& sink) {
                                     ChunkBuffer buffer(sink);
                                     std::ostream out(&buffer);
                                     CsvReportWriter csv(out);
                                     JsonReportWriter whole(out);
                                     RowSink* writer = json ? static_cast<RowSink*>(&whole) : &csv;
                                     std::string failure;
                                     // A database that fails halfway cuts the answer
                                     // short: the client sees an unfinished download.
                                     if (!WriteReport(job->reader, {writer}, &failure) || !buffer.Flush())
                                       return false;
                                     sink.done();
                                     return true;
                                   });
}

void Site::Mount(WebServer& server) {
  using Req = const httplib::Request&;
  using Res = httplib::Response&;
  server.Get("/", [this](Req, Res res) {
    if (auto s = Current(res)) Html(res, 200, OverviewPage(*s, database_));
  });
  server.Get("/differences", [this](Req req, Res res) {
    if (auto s = Current(res)) Html(res, 200, DifferencesPage(*s, ParseDifferencesQuery(req.params), database_));
  });
  server.Get("/transfers", [this](Req, Res res) {
    if (auto s = Current(res)) Html(res, 200, TransfersPage(*s, database_));
  });
  server.Get("/code", [this](Req req, Res res) { Code(req, res); });
  server.Get("/report.csv", [this](Req, Res res) { Report(res, false, DownloadName(database_, "-report.csv")); });
  server.Get("/report.json", [this](Req, Res res) { Report(res, true, DownloadName(database_, "-report.json")); });
  server.Get("/api/report", [this](Req, Res res) { Report(res, true, ""); });
  server.Get("/api/version", [this](Req, Res res) {
    res.set_content("{\"version\":" + std::to_string(watch_->Version()) + "}\n", kJson);
  });
  server.Get("/api/summary", [this](Req, Res res) {
    // Sent from the snapshot itself (it can be megabytes), not a copy of it
    // for each request.
    if (auto s = Current(res))
      res.set_content_provider(s->summaryJson.size(), kJson,
                               [s](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(s->summaryJson.data() + offset, length);
                               });
  });
  server.Get("/assets/.*", [](Req req, Res res) {
    const Asset* a = FindAsset(req.path);
    if (!a) {
      res.status = 404;
      return;
    }
    res.set_content(std::string(a->body), a->type);
  });
}

}  // namespace receiver
