// The web view's addresses and what answers each: the pages, the
// downloads, the JSON for scripts and the assets, over one stock-take
// database opened read-only.
//
//   /                 the overview          /api/version   {"version":N}, polled by the pages
//   /differences      against the book      /api/summary   the overview's figures
//   /code?c=CODE      one code              /report.csv    the report, as `report --csv -`
//   /transfers        the transfers         /assets/...    style sheet, script, icon
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "receiver/report.h"
#include "receiver/web_readers.h"
#include "receiver/web_server.h"
#include "receiver/web_snapshot.h"
#include "receiver/web_watch.h"

namespace receiver {

class Site {
 public:
  // `book` may be null.
  Site(std::string database, const Book* book, size_t readers);
  // Opens the database (read-only): false, with *error, when it is not a
  // stock-take database.
  bool Open(std::string* error);
  void Mount(WebServer& server);
  ChangeWatch& Watch() { return *watch_; }

 private:
  void Html(httplib::Response& res, int status, std::string page) const;
  // The current snapshot, or nullptr after answering 503.
  std::shared_ptr<const Snapshot> Current(httplib::Response& res);
  void Code(const httplib::Request& req, httplib::Response& res);
  void ReportCsv(httplib::Response& res);

  const std::string database_;
  std::optional<BookList> book_;
  ReadPool readers_;
  std::unique_ptr<ChangeWatch> watch_;
  std::unique_ptr<SnapshotCache> cache_;
};

}  // namespace receiver
