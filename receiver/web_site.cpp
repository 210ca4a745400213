#include "receiver/web_site.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "receiver/report_output.h"
#include "receiver/web_assets.h"
#include "receiver/web_json.h"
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

}  // namespace

Site::Site(std::string database, const Book* book, size_t readers)
    : database_(std::move(database)), readers_(database_, readers) {
  if (book) book_ = ListBook(*book);
}

bool Site::Open(std::string* error) {
  std::unique_ptr<StockDatabase> db = StockDatabase::Open(database_, StockDatabase::Mode::ReadOnly, error);
  if (!db) return false;
  watch_ = std::make_unique<ChangeWatch>(std::move(db));
  watch_->Version();
  if (!readers_.Take(error)) return false;
  cache_ = std::make_unique<SnapshotCache>(readers_, *watch_, book_ ? &*book_ : nullptr);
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
  if (!s) Html(res, 503, MessagePage("Cannot read the database", error, 0, database_, book_.has_value()));
  return s;
}

void Site::Code(const httplib::Request& req, httplib::Response& res) {
  const std::string code = ParseCode(req.params);
  std::shared_ptr<const Snapshot> s = Current(res);
  if (!s) return;
  if (code.empty())
    return Html(res, 400, MessagePage("Which code?", "Give it as /code?c=CODE.", s->version, database_, s->withBook));
  std::string error;
  std::vector<CodeTransfer> transfers;
  ReadPool::Lease db = readers_.Take(&error);
  if (!db || !ReadCode(*db, code, &transfers, &error))
    return Html(res, 503, MessagePage("Cannot read the database", error, s->version, database_, s->withBook));
  int status = 200;
  std::string page = CodePage(*s, code, transfers, database_, &status);
  Html(res, status, page);
}

void Site::ReportCsv(httplib::Response& res) {
  std::string error;
  ReadPool::Lease db = readers_.Take(&error);
  Book book;
  if (book_)
    for (const auto& [code, q] : book_->lines) book.quantities.emplace_hint(book.quantities.end(), code, q.Value());
  ReportReader reader;
  std::ostringstream csv;
  CsvReportWriter writer(csv);
  if (!db || !reader.Open({{&*db, database_}}, book_ ? &book : nullptr, &error) ||
      !WriteReport(reader, {&writer}, &error))
    return Html(res, 503, MessagePage("Cannot make the report", error, 0, database_, book_.has_value()));
  res.set_header("Content-Disposition", "attachment; filename=\"" + DownloadName(database_, "-report.csv") + "\"");
  res.set_content(csv.str(), "text/csv; charset=utf-8");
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
  server.Get("/report.csv", [this](Req, Res res) { ReportCsv(res); });
  server.Get("/api/version", [this](Req, Res res) { res.set_content(VersionJson(watch_->Version()), kJson); });
  server.Get("/api/summary", [this](Req, Res res) {
    if (auto s = Current(res)) res.set_content(SummaryJson(*s, database_), kJson);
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
