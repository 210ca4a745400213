// The web view's addresses and what answers each: the pages, the
// downloads, the JSON for scripts and the assets, over one stock-take
// database opened read-only.
//
//   /                 the overview          /api/version   {"version":N}, polled by the pages
//   /differences      against the book      /api/summary   the report's summary, as JSON
//   /code?c=CODE      one code              /api/report    the report, as `report --json -`
//   /transfers        the transfers         /report.csv, /report.json   the same, to download
//   /assets/...       style sheet, script, icon
#pragma once
#include <memory>
#include <semaphore>
#include <string>

#include "receiver/book.h"
#include "receiver/web_readers.h"
#include "receiver/web_server.h"
#include "receiver/web_snapshot.h"
#include "receiver/web_watch.h"

namespace receiver {

class Site {
 public:
  // `book` may be null.
  Site(std::string database, std::unique_ptr<Book> book, size_t readers);
  // Opens the database (read-only): false, with *error, when it is not a
  // stock-take database.
  bool Open(std::string* error);
  void Mount(WebServer& server);

 private:
  void Html(httplib::Response& res, int status, std::string page) const;
  // The current snapshot, or nullptr after answering 503.
  std::shared_ptr<const Snapshot> Current(httplib::Response& res);
  void Code(const httplib::Request& req, httplib::Response& res);
  // The report, as `report --csv -` or `--json -` writes it, sent as the
  // rows are read; `download` names the file to save it as.
  void Report(httplib::Response& res, bool json, const std::string& download);

  const std::string database_;
  std::unique_ptr<Book> book_;
  ReadPool readers_;
  std::unique_ptr<ChangeWatch> watch_;
  std::unique_ptr<SnapshotCache> cache_;
  std::counting_semaphore<1> reportTurns_{1};
};

}  // namespace receiver
