// For the web view's tests: a stock-take database made through the
// receiver's own recording, and the view served in the test's process on a
// free loopback port, asked through the HTTP library's client.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "receiver/book.h"
#include "receiver/database.h"
#include "receiver/web_site.h"
#include "tests/scratch_dir.h"
#include "tests/unit/database_support.h"

namespace test {

// A database in a scratch directory, and transfers recorded into it.
class StockFixture {
 public:
  StockFixture() : db_(NewDatabase(Path())) {}
  std::string Path() const { return dir_.File("count.db"); }
  const ScratchDir& Dir() const { return dir_; }
  receiver::StockDatabase& Db() { return *db_; }

  // Records `data` (export lines "CODE;QTY\r\n") under `label`; its id, or
  // 0 when the same content was there under that label.
  int64_t Record(const std::string& label, const std::string& data, const std::string& receivedAt = "") {
    return test::Record(*db_, label, data, nullptr, receivedAt).id;
  }

  // A book from CSV text.
  static receiver::Book BookOf(const std::string& csv) {
    receiver::BookReader reader("book.csv");
    receiver::Book book;
    EXPECT_TRUE(reader.Feed(csv.data(), csv.size()) && reader.Finish(&book)) << reader.Error();
    return book;
  }

 private:
  ScratchDir dir_{"velmo-web"};
  std::unique_ptr<receiver::StockDatabase> db_;
};

// The view of `database` served on 127.0.0.1 (any free port) while the
// object lives.
class ServedView {
 public:
  ServedView(const std::string& database, const receiver::Book* book, receiver::WebLimits limits = {},
             const std::string& token = "")
      : server_(limits), site_(database, book ? std::make_unique<receiver::Book>(*book) : nullptr, 2) {
    std::string e;
    EXPECT_TRUE(site_.Open(&e)) << e;
    receiver::ListenAddress a;
    EXPECT_TRUE(receiver::ParseListen("127.0.0.1:0", &a, &e)) << e;
    EXPECT_TRUE(server_.Bind(a, &e)) << e;
    receiver::GuardSettings g;
    g.hosts = receiver::LoopbackHosts("127.0.0.1", server_.Port());
    g.token = token;
    g.cookie = receiver::CookieName(server_.Port());
    server_.SetGuard(g);
    site_.Mount(server_);
    // Bound, it takes connections already; they are answered once it serves.
    thread_ = std::thread([this] { server_.Serve(); });
  }
  ~ServedView() {
    server_.Stop();
    thread_.join();
  }
  int Port() const { return server_.Port(); }
  size_t BusyWorkers() const { return server_.BusyWorkers(); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(Port()); }
  // A client of the view (keep-alive off unless asked).
  std::unique_ptr<httplib::Client> Client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", Port());
    c->set_read_timeout(30, 0);
    return c;
  }
  // GET `path`, the body and the status (-1 when there was no answer).
  std::pair<int, std::string> Get(const std::string& path, const httplib::Headers& headers = {}) const {
    auto r = Client()->Get(path, headers);
    return r ? std::make_pair(r->status, r->body) : std::make_pair(-1, std::string());
  }

 private:
  receiver::WebServer server_;
  receiver::Site site_;
  std::thread thread_;
};

}  // namespace test
