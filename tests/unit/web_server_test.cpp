// The web view over HTTP, served in the test's process on a free loopback
// port (receiver/web_server.h, web_site.h): every page and asset with the
// safety headers, the refusals (405, 421, 401), the token's cookie, the
// bounds that keep a slow or idle client from holding the workers, many
// clients at once, and a change showing in the next answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/unit/web_support.h"

namespace {

using test::ServedView;
using test::StockFixture;

// A raw connection to the view, for what the library's client never sends.
class RawClient {
 public:
  // A failed connection is kept for Connected() to report instead of ending the test here. Port
  // and address go into the structure in network byte order.
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // Each object closes its own descriptor, so there must be one object per connection; the tests
  // keep them in place or behind a unique_ptr.
  ~RawClient() { ::close(fd_); }
  bool Connected() const { return connected_; }
  // Without MSG_NOSIGNAL, writing to a connection the view has closed would raise SIGPIPE and end
  // the whole test process. With it the call fails and this returns false, as it does after a
  // partial write.
  bool Send(const std::string& s) { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
  // What the view sends until it closes the connection (or `ms` pass).
  std::string ReadAll(int ms = 20000) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      // Waiting in slices of 50 ms lets the loop look at its deadline again, and recv is called
      // only once there is something to read, so a silent peer cannot block it.
      if (::poll(&p, 1, 50) <= 0) continue;
      char b[4096];
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      // An orderly end and a reset both count as closed. Running out of time leaves the flag
      // false, and that is how a test tells a cut connection from one still open.
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(b, static_cast<size_t>(n));
    }
    return out;
  }
  bool Closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false, closed_ = false;
};

class WebServer : public ::testing::Test {
 protected:
  // A1 is counted 5 + 1 = 6 and matches the book, A2 is under, <b> is not expected and N is not
  // counted. That makes three differing codes, and four readings with a total of 9.
  void SetUp() override {
    f_.Record("T1", "A1;5\r\nA2;1\r\n<b>;2\r\n");
    f_.Record("T2", "A1;1\r\n");
    book_ = StockFixture::BookOf("A1,6\nA2,4\nN,1\n");
  }
  StockFixture f_;
  // Views are given a pointer to this book. As a member of the fixture it outlives the view each
  // test makes.
  receiver::Book book_;
};

void ExpectSafetyHeaders(const httplib::Result& r, const std::string& what) {
  // A failed ASSERT leaves only this helper, not the test that called it, so callers check the
  // result again before using it.
  ASSERT_TRUE(r) << what;
  // Under this policy a browser loads scripts and styles only from the view itself, runs no inline
  // script and shows the page in no frame.
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'") << what;
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer") << what;
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << what;
}

TEST_F(WebServer, EveryAddressAnswersWithTheSafetyHeaders) {
  ServedView view(f_.Path(), &book_);
  const struct {
    const char* path;
    int status;
    const char* type;
    // A fragment the body must hold; null in this or the type column means not checked. The CSV
    // fragment also fixes the row order, with <b> sorted before A1, and the empty cells: no count
    // in T2 and no expected quantity.
    const char* holds;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "data-figure=\"transfers\">2<"},
      {"/differences", 200, "text/html; charset=utf-8", "data-figure=\"matched\">3<"},
      {"/differences?kind=under&sort=code", 200, "text/html; charset=utf-8", "/code?c=A2"},
      {"/transfers", 200, "text/html; charset=utf-8", "data-transfer=\"2\""},
      {"/code?c=A1", 200, "text/html; charset=utf-8", "data-figure=\"counted\">6<"},
      {"/code?c=%3Cb%3E", 200, "text/html; charset=utf-8", "&lt;b&gt;"},
      {"/code?c=nowhere", 404, "text/html; charset=utf-8", "No transfer holds this code"},
      {"/code", 400, "text/html; charset=utf-8", "Which code?"},
      {"/api/version", 200, "application/json", "{\"version\":1}"},
      {"/api/summary", 200, "application/json", "\"transfers\":2,\"codes\":3,\"readings\":4,\"total\":9"},
      {"/report.csv", 200, "text/csv; charset=utf-8", "code,total,T1,T2,expected,difference\r\n<b>,2,2,,,2\r\n"},
      {"/report.json", 200, "application/json", "{\"labels\":[\"T1\",\"T2\"],\"book\":true"},
      {"/api/report", 200, "application/json", "\"code\":\"A2\""},
      {"/assets/style.css", 200, "text/css; charset=utf-8", "font-variant-numeric"},
      {"/assets/live.js", 200, "text/javascript; charset=utf-8", "/api/version"},
      {"/assets/icon.svg", 200, "image/svg+xml", "<svg"},
      {"/assets/other.js", 404, nullptr, nullptr},
      {"/nope", 404, nullptr, nullptr},
      {"/../count.db", 404, nullptr, nullptr},
  };
  auto client = view.Client();
  for (const auto& c : cases) {
    auto r = client->Get(c.path);
    ExpectSafetyHeaders(r, c.path);
    if (!r) continue;
    EXPECT_EQ(r->status, c.status) << c.path;
    if (c.type) {
      EXPECT_EQ(r->get_header_value("Content-Type"), c.type) << c.path;
    }
    if (c.holds) {
      EXPECT_NE(r->body.find(c.holds), std::string::npos) << c.path << ":\n" << r->body;
    }
  }
  // HEAD has to give the same status as GET but no body.
  auto head = client->Head("/");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  auto csv = client->Get("/report.csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->get_header_value("Content-Disposition"), "attachment; filename=\"count-report.csv\"");
  auto json = client->Get("/report.json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->get_header_value("Content-Disposition"), "attachment; filename=\"count-report.json\"");
  auto api = client->Get("/api/report");
  ASSERT_TRUE(api);
  // Both addresses give the same bytes; only the report meant for download carries a file name.
  EXPECT_EQ(api->body, json->body);
  EXPECT_TRUE(api->get_header_value("Content-Disposition").empty());
}

TEST_F(WebServer, AnswersAreCompressedInGzipNeverInBrotli) {
  ServedView view(f_.Path(), &book_);
  // An empty encoding means the answer must come plain. Brotli is passed over even when it is the
  // only one offered, and encoding names are matched whatever their case.
  const struct {
    const char* offered;
    const char* encoding;
  } cases[] = {{"gzip, deflate, br", "gzip"}, {"br", ""}, {"BR, GZIP", "gzip"}, {"identity", ""}};
  for (const auto& c : cases) {
    RawClient raw(view.Port());
    // Asking the view to close lets ReadAll end with the answer instead of waiting out its time on
    // a connection kept alive.
    ASSERT_TRUE(raw.Send("GET / HTTP/1.1\r\nHost: " + view.Host() + "\r\nAccept-Encoding: " + c.offered +
                         "\r\nConnection: close\r\n\r\n"));
    const std::string answer = raw.ReadAll();
    // Only the head is searched, since the body may be compressed bytes.
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200") << c.offered;
    EXPECT_EQ(head.find("Content-Encoding: br"), std::string::npos) << c.offered << "\n" << head;
    if (*c.encoding)
      EXPECT_NE(head.find(std::string("Content-Encoding: ") + c.encoding), std::string::npos) << head;
    else
      EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << head;
  }
}

TEST_F(WebServer, NothingButGetAndHead) {
  ServedView view(f_.Path(), &book_);
  // The file's bytes are compared again at the end, so a refused method must also have left no
  // trace in the database.
  const std::string before = f_.Dir().Read("count.db");
  auto client = view.Client();
  // Kept as callables so that each request is sent inside the loop, next to its checks.
  const std::function<httplib::Result()> methods[] = {
      [&] { return client->Post("/", "x", "text/plain"); },
      [&] { return client->Put("/", "x", "text/plain"); },
      [&] { return client->Delete("/"); },
      [&] { return client->Patch("/api/summary", "{}", "application/json"); },
      [&] { return client->Options("/"); },
  };
  for (const auto& method : methods) {
    httplib::Result r = method();
    ExpectSafetyHeaders(r, "a method that changes");
    if (!r) continue;
    EXPECT_EQ(r->status, 405);
    EXPECT_EQ(r->get_header_value("Allow"), "GET, HEAD");
  }
  // A method HTTP does not know never reaches the view.
  RawClient raw(view.Port());
  ASSERT_TRUE(raw.Send("BREW / HTTP/1.1\r\nHost: " + view.Host() + "\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(raw.ReadAll().substr(0, 12), "HTTP/1.1 400");
  EXPECT_EQ(f_.Dir().Read("count.db"), before);
}

TEST_F(WebServer, OnLoopbackOnlyItsOwnNameIsAnswered) {
  ServedView view(f_.Path(), &book_);
  auto client = view.Client();
  // A foreign name with the right port, the right address with a wrong port, and a name without a
  // port. A web page elsewhere can have its name resolve to loopback, but the browser still sends
  // that name in Host, so it is refused here.
  for (const std::string& host : {std::string("rebind.invalid:") + std::to_string(view.Port()),
                                  std::string("127.0.0.1:1"), std::string("rebind.invalid")}) {
    auto r = client->Get("/api/summary", {{"Host", host}});
    ExpectSafetyHeaders(r, host);
    if (r) {
      EXPECT_EQ(r->status, 421) << host;
    }
  }
  auto local = client->Get("/api/version", {{"Host", "localhost:" + std::to_string(view.Port())}});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->status, 200);
  // HTTP/1.0 does not require a Host header, so leaving it out must not be a way round the check;
  // the answer must hold no figures either.
  RawClient none(view.Port());
  ASSERT_TRUE(none.Send("GET /api/summary HTTP/1.0\r\n\r\n"));
  std::string answer = none.ReadAll();
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 421") << answer;
  EXPECT_EQ(answer.find("\"transfers\""), std::string::npos);
  RawClient two(view.Port());
  // The right name comes first, so looking only at the first Host header would let this request
  // through.
  ASSERT_TRUE(two.Send("GET / HTTP/1.1\r\nHost: " + view.Host() + "\r\nHost: rebind.invalid\r\n\r\n"));
  EXPECT_EQ(two.ReadAll().substr(0, 12), "HTTP/1.1 421");
}

TEST_F(WebServer, WithATokenEveryRequestCarriesIt) {
  const std::string token = "tok-0123456789abcdef";
  ServedView view(f_.Path(), &book_, {}, token);
  auto client = view.Client();
  auto bare = client->Get("/api/summary");
  ExpectSafetyHeaders(bare, "no token");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 401);
  EXPECT_EQ(bare->body.find("\"transfers\""), std::string::npos);
  // Scripts and exports are refused like the figures: no address is open without the token.
  for (const std::string& path : {std::string("/assets/live.js"), std::string("/report.csv")}) {
    auto r = client->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << path;
  }
  auto bearer = client->Get("/api/summary", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(bearer);
  EXPECT_EQ(bearer->status, 200);
  // One character too many is refused, and so is one too few further down: the token must match
  // whole.
  auto wrong = client->Get("/api/summary", {{"Authorization", "Bearer " + token + "x"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  // ?token= once: the cookie, and the same address without the token.
  auto once = client->Get("/differences?kind=under&token=" + token);
  ExpectSafetyHeaders(once, "?token=");
  ASSERT_TRUE(once);
  // The 303 sends the browser on to the address without the token, so the token does not stay in
  // the address bar; the other parameters are kept.
  EXPECT_EQ(once->status, 303);
  EXPECT_EQ(once->get_header_value("Location"), "/differences?kind=under");
  const std::string cookie = once->get_header_value("Set-Cookie");
  // Cookies are shared between the ports of a host, so the port in the name keeps two views on one
  // machine from overwriting each other's. HttpOnly hides the token from scripts, and
  // SameSite=Strict keeps it out of requests that come from other sites.
  EXPECT_EQ(cookie, "velmo_token_" + std::to_string(view.Port()) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  // A client sends back only the name and value, the part before the first semicolon.
  auto with = client->Get("/differences?kind=under", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(with);
  EXPECT_EQ(with->status, 200);
  EXPECT_NE(with->body.find("/code?c=A2"), std::string::npos);
  // A wrong token must not be turned into a cookie.
  auto bad = client->Get("/?token=" + token.substr(1));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 401);
  EXPECT_TRUE(bad->get_header_value("Set-Cookie").empty());
}

TEST_F(WebServer, SlowAndIdleClientsDoNotHoldTheWorkers) {
  receiver::WebLimits limits;
  // Two workers against eight held connections, so both can be taken. The head limit is far below
  // the idle one, so a slow request runs into its own deadline first.
  limits.workers = 2;
  limits.head = 1;
  limits.idle = 30;
  ServedView view(f_.Path(), &book_, limits);
  // More slow clients than workers, each sending its request a byte every
  // 100 ms for far longer than the normal client waits; and idle ones.
  std::atomic<bool> done{false};
  std::vector<std::unique_ptr<RawClient>> idle;
  // These connect and send nothing at all.
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawClient>(view.Port()));
  std::vector<std::thread> slow;
  std::atomic<int> cut{0};
  for (int i = 0; i < 4; ++i)
    slow.emplace_back([&] {
      RawClient c(view.Port());
      // Over 600 bytes at one per 100 ms take more than a minute, and the text lacks the blank
      // line that ends a head, so even sent in full it is no complete request.
      const std::string request = "GET / HTTP/1.1\r\nHost: " + view.Host() + "\r\nX-Slow: " + std::string(600, 'a');
      for (size_t k = 0; k < request.size() && !done; ++k) {
        // Sending fails once the view has closed the connection, which ends the loop early.
        if (!c.Send(request.substr(k, 1))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // Whether it got a worker before or after, its request never ends:
      // the view closes it at its deadline.
      const std::string answer = c.ReadAll(15000);
      // A connection still open when ReadAll gives up is not counted, so a count of four proves
      // that the view closed every slow one without a normal answer.
      if (c.Closed() && answer.find("HTTP/1.1 200") == std::string::npos) ++cut;
    });
  // Every worker taken (by the idle or the slow ones) before the normal client comes.
  bool taken = false;
  // Waits up to 2000 x 5 ms, about 10 s. Without this the normal request could arrive while a
  // worker was still free and the test would show nothing.
  for (int i = 0; i < 2000 && !taken; ++i) {
    taken = view.BusyWorkers() >= limits.workers;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(taken);
  auto client = view.Client();
  client->set_read_timeout(20, 0);
  auto r = client->Get("/api/version");
  done = true;
  // The count of cut connections is final only after the join. Joining also comes before the
  // result is asserted, because a failed ASSERT returns from the test and destroying a running
  // thread ends the program.
  for (std::thread& t : slow) t.join();
  ASSERT_TRUE(r) << "a normal request was not answered while slow clients were connected";
  EXPECT_EQ(r->status, 200);
  // The slow ones were cut at their deadline; the idle ones gave way.
  EXPECT_EQ(cut.load(), 4);
  for (auto& c : idle) {
    c->ReadAll(5000);
    EXPECT_TRUE(c->Closed());
  }
}

TEST_F(WebServer, ARequestHeadBeyondItsBoundIsRefused) {
  ServedView view(f_.Path(), &book_);
  RawClient c(view.Port());
  // Connected, so that the refusal below is the view's and not the socket's.
  ASSERT_TRUE(c.Connected());
  std::string request = "GET / HTTP/1.1\r\nHost: " + view.Host() + "\r\n";
  // Forty lines of a little over 1000 bytes each make a head of about 40 KB, with no single line
  // remarkable by itself.
  for (int i = 0; i < 40; ++i) request += "X-Padding-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
  request += "\r\n";
  // The result is not checked: the view may close the connection before everything is written,
  // which is a refusal too.
  c.Send(request);
  const std::string answer = c.ReadAll();
  // No particular status is demanded, only that the request did not succeed and the connection was
  // closed.
  EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 200);
  EXPECT_TRUE(c.Closed());
  // A long line alone: the library's own bound.
  RawClient line(view.Port());
  line.Send("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: " + view.Host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(line.ReadAll().substr(0, 12), "HTTP/1.1 414");
}

TEST_F(WebServer, TwoHundredClientsAtOnceAllGetTheRightAnswer) {
  receiver::WebLimits limits;
  // With 200 clients for four workers nearly all have to wait their turn, and none may be dropped
  // for it.
  limits.workers = 4;
  ServedView view(f_.Path(), &book_, limits);
  const auto expected = view.Get("/api/summary");
  ASSERT_EQ(expected.first, 200);
  std::atomic<int> right{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i)
    clients.emplace_back([&] {
      // Compares status and body together with an answer fetched while no other client was
      // connected. The counter is atomic because the client threads share it.
      if (view.Get("/api/summary") == expected) ++right;
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(right.load(), 200);
}

TEST_F(WebServer, ANewTransferShowsInTheNextAnswer) {
  ServedView view(f_.Path(), &book_);
  EXPECT_EQ(view.Get("/api/version").second, "{\"version\":1}\n");
  EXPECT_EQ(view.Get("/").second.find("T3"), std::string::npos);
  // Written through the fixture's own connection while the view is running, as a receiver beside
  // it would do.
  f_.Record("T3", "N;1\r\n");
  EXPECT_EQ(view.Get("/api/version").second, "{\"version\":2}\n");
  const std::string page = view.Get("/").second;
  EXPECT_NE(page.find("<td class=\"label\">T3</td>"), std::string::npos);
  // The page carries the same version number that /api/version gives.
  EXPECT_NE(page.find("data-version=\"2\""), std::string::npos);
  EXPECT_NE(view.Get("/api/summary").second.find("\"transfers\":3"), std::string::npos);
}

}  // namespace
