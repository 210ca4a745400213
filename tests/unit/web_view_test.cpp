// `velmo-receive web` as a program: its command line and what it prints,
// the token off loopback, and the view beside a running `serve` that
// records frames while the view is asked for pages as fast as it answers:
// every frame acknowledged and recorded, serve never failing, the file
// never changed by the view.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/frame_support.h"
#include "tests/unit/process_support.h"
#include "tests/unit/web_support.h"

namespace {

// Runs the built receiver program as child processes and judges it from outside, by exit status,
// printed text and HTTP answers. Most tests first record transfers in the test's own process
// through StockFixture, then start a WebProcess on that database; one starts `serve` and fills the
// database over TCP with SendFrame. Ports are asked for as 0 and read back from the children's
// redirected output, which WaitFor polls, so no test depends on a fixed port being free. Each view
// that started is ended with SIGTERM and must exit with 0.
const std::string kReceive = std::string(VELMO_BUILD_DIR) + "/velmo-receive";

// Waits until the file at `path` holds a match of `pattern`; the match's
// first group, or "" after `ms`.
std::string WaitFor(const std::string& path, const std::string& pattern, int ms = 20000) {
  const std::regex re(pattern);
  // One try each 10 ms, so the default 20000 makes 2000 tries. The whole file is read again each
  // time because the child is still writing it.
  for (int i = 0; i < ms / 10; ++i) {
    const std::string text = test::ReadFile(path);
    std::smatch m;
    // A pattern without a group gives the whole match, so a caller that only waits for a phrase
    // can still tell success from the "" of a timeout.
    if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
    ::usleep(10000);
  }
  return "";
}

// A `velmo-receive web` running; its URL once it printed it.
class WebProcess {
 public:
  // Returns once the URL is printed or the wait has run out. Failure is not reported here: each
  // test asserts that Url() is not empty and shows Err() when it is.
  WebProcess(const test::ScratchDir& dir, std::vector<std::string> args) : dir_(dir) {
    args.insert(args.begin(), {kReceive, "web"});
    child_.Start(args, dir.File("web.out"), dir.File("web.err"));
    // The newline belongs to the pattern so that a half-written line is not taken for the URL.
    url_ = WaitFor(dir.File("web.out"), R"((http://\S+)\n)");
    std::smatch m;
    if (std::regex_search(url_, m, std::regex(R"(:(\d+)/)"))) port_ = std::stoi(m[1]);
  }
  const std::string& Url() const { return url_; }
  int Port() const { return port_; }
  std::string Err() const { return dir_.Read("web.err"); }
  pid_t Pid() const { return child_.pid; }
  int Stop() {
    ::kill(child_.pid, SIGTERM);
    return child_.Wait(10000);
  }
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }

 private:
  // Held by reference: the directory must outlive this object, as the fixture's does for a local
  // of a test.
  const test::ScratchDir& dir_;
  test::Child child_;
  std::string url_;
  int port_ = 0;
};

// The terminal's side of a framed transfer over TCP: ready question,
// frame, verdict ('o', 'k', or 0 when none came).
char SendFrame(int port, const std::string& data) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char verdict = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // Reads byte by byte and drops what is not in `any`; 0 means the time ran out or the
    // connection ended. Each pass counts as 100 ms even when a byte came at once, so 200 allows
    // two passes.
    auto await = [&](const std::string& any, int ms) -> char {
      for (int waited = 0; waited < ms; waited += 100) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::recv(fd, &c, 1, 0) != 1) return 0;
        if (any.find(c) != std::string::npos) return c;
      }
      return 0;
    };
    // The question is repeated up to 50 times with a wait of up to 200 ms each, about 10 seconds
    // in all, before the transfer is given up.
    char ready = 0;
    for (int i = 0; i < 50 && !ready; ++i) {
      ::send(fd, "\x03", 1, MSG_NOSIGNAL);
      ready = await("?", 200);
    }
    const std::string frame = test::Frame(data);
    // The frame goes out only after a '?'. A partial send leaves the verdict at 0, like no answer
    // at all.
    if (ready && ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size()))
      verdict = await("ok", 30000);
  }
  ::close(fd);
  return verdict;
}

class WebView : public ::testing::Test {
 protected:
  test::ScratchDir dir_{"velmo-webview"};
};

TEST_F(WebView, UsageErrorsAndWhatCannotBeOpened) {
  test::StockFixture f;
  f.Record("T1", "A;1\r\n");
  dir_.Write("bad.csv", "code,quantity\nA,many\n");
  // A port already taken.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one, and getsockname tells which. The socket
  // listens until every case has run, which keeps that port taken.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"web"}, "--db is required"},
      {{"web", "--db", f.Path(), "--listen", "127.0.0.1"}, "expected ADDR:PORT"},
      {{"web", "--db", f.Path(), "--listen", "example.invalid:80"}, "is not an IPv4 address"},
      {{"web", "--db", f.Path(), "--token", "short"}, "16 to 256 characters"},
      {{"web", "--db", f.Path(), "--token", "0123456789abcdef\"<>"}, "letters, digits and - . _ ~"},
      {{"web", "--db", dir_.File("none.db")}, "there is no database"},
      {{"web", "--db", f.Path(), "--expected", dir_.File("bad.csv")}, "is not a number"},
      {{"web", "--db", f.Path(), "--listen", "127.0.0.1:" + port}, "the port is in use"},
      {{"web", "--db", f.Path(), "--nope"}, "unknown option --nope for web"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), kReceive);
    const test::Outcome o = test::Run(argv);
    // Every refusal must exit with 2, name its reason on stderr and leave stdout empty.
    EXPECT_EQ(o.status, 2) << c.says << "\n" << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
  ::close(taken);
  // The refused start must not have created the database it was asked to open.
  EXPECT_FALSE(dir_.Exists("none.db"));
}

TEST_F(WebView, PrintsWhereItIsAndEndsOnSigterm) {
  test::StockFixture f;
  f.Record("T1", "A;1\r\n");
  const std::string token = "given-token-0123456789";
  WebProcess web(dir_, {"--db", f.Path(), "--listen", "127.0.0.1:0", "--token", token});
  ASSERT_FALSE(web.Url().empty()) << web.Err();
  EXPECT_EQ(web.Url(), "http://127.0.0.1:" + std::to_string(web.Port()) + "/");  // a given token is not printed
  EXPECT_NE(web.Err().find("a read-only view of " + f.Path()), std::string::npos) << web.Err();
  // Not on the command line any more for other users of the PC to read.
  const std::string cmdline = test::ReadFile("/proc/" + std::to_string(web.Pid()) + "/cmdline");
  EXPECT_EQ(cmdline.find(token), std::string::npos);
  // Also proves that the command line was really read: an empty text would pass the check before
  // it.
  EXPECT_NE(cmdline.find("--token"), std::string::npos);
  auto client = web.Client();
  auto bare = client.Get("/api/version");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 401);
  auto with = client.Get("/api/version", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(with);
  EXPECT_EQ(with->status, 200);
  EXPECT_EQ(web.Stop(), 0);
}

TEST_F(WebView, OffLoopbackItMakesAToken) {
  test::StockFixture f;
  f.Record("T1", "A;1\r\n");
  WebProcess web(dir_, {"--db", f.Path(), "--listen", "0.0.0.0:0"});
  ASSERT_FALSE(web.Url().empty()) << web.Err();
  std::smatch m;
  // The whole URL must match: any host, the port, then a token of 32 lowercase hex digits, which
  // the group captures.
  ASSERT_TRUE(std::regex_match(web.Url(), m, std::regex(R"(http://[^/:]+:\d+/\?token=([0-9a-f]{32}))"))) << web.Url();
  const std::string token = m[1];
  EXPECT_NE(web.Err().find("every request needs the token"), std::string::npos) << web.Err();
  auto client = web.Client();
  auto bare = client.Get("/");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 401);
  // The client does not follow redirects by default, so the 303 itself is seen here.
  auto once = client.Get("/?token=" + token);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->status, 303);
  // The client keeps no cookies between requests, so the test sends the cookie by hand; its name
  // carries the port.
  auto with = client.Get("/", {{"Cookie", "velmo_token_" + std::to_string(web.Port()) + "=" + token}});
  ASSERT_TRUE(with);
  EXPECT_EQ(with->status, 200);
  EXPECT_EQ(web.Stop(), 0);
}

TEST_F(WebView, BesideServeNeitherHoldsUpTheOther) {
  test::Child serve;
  const std::string db = dir_.File("count.db");
  serve.Start({kReceive, "serve", "--db", db, "--serial", "tcp-listen:0", "--label", "A", "--serial",
               "tcp-listen:0", "--label", "B"},
              dir_.File("serve.out"), dir_.File("serve.err"));
  const std::string ports = WaitFor(dir_.File("serve.err"), R"(recording into)");
  ASSERT_FALSE(ports.empty()) << dir_.Read("serve.err");
  std::vector<int> lines;
  const std::string err = dir_.Read("serve.err");
  const std::regex listening(R"(listening on tcp-listen 127\.0\.0\.1:(\d+))");
  // One port for each --serial option; the frames below alternate between the two.
  for (std::sregex_iterator i(err.begin(), err.end(), listening), end; i != end; ++i) lines.push_back(std::stoi((*i)[1]));
  ASSERT_EQ(lines.size(), 2u) << err;
  // One transfer is in before the view starts, with the code 8001 that a reader asks for. It is
  // the extra one in `frames + 1` below.
  ASSERT_EQ(SendFrame(lines[0], "8001;1\r\n"), 'o');
  WebProcess web(dir_, {"--db", db, "--listen", "127.0.0.1:0"});
  ASSERT_FALSE(web.Url().empty()) << web.Err();
  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, wrong{0};
  std::vector<std::thread> readers;
  // Each thread has its own client and its own copy of `path`, which changes with the loop. The
  // counters and the flag are shared by reference, so the threads must be joined before those go
  // out of scope.
  for (const char* path : {"/", "/api/summary", "/transfers", "/report.csv", "/code?c=8001"})
    readers.emplace_back([&, path] {
      auto client = web.Client();
      while (!done) {
        auto r = client.Get(path);
        if (r && r->status == 200) ++answered;
        else ++wrong;
      }
    });
  const int frames = 12;
  for (int i = 0; i < frames; ++i) {
    std::string data;
    // Codes differ across all frames and quantities run from 1 to 7: frame 2, k 5 gives
    // "802005;6".
    for (int k = 0; k < 300; ++k) data += "80" + std::to_string(i * 1000 + k) + ";" + std::to_string(k % 7 + 1) + "\r\n";
    // EXPECT, not ASSERT: leaving the test here would destroy threads not yet joined, which
    // terminates the program.
    EXPECT_EQ(SendFrame(lines[i % 2], data), 'o') << "frame " << i << "\n" << dir_.Read("serve.err");
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  const std::string out = dir_.Read("serve.out");
  // `serve` prints one line per transfer, so 13 in all.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), frames + 1) << out;
  const std::string serveErr = dir_.Read("serve.err");
  for (const char* fault : {"cannot", "locked", "busy"}) EXPECT_EQ(serveErr.find(fault), std::string::npos) << serveErr;
  // The view shows every transfer once the last one is acknowledged.
  auto summary = web.Client().Get("/api/summary");
  ASSERT_TRUE(summary);
  // The comma closes the number, so that 13 does not match 130.
  EXPECT_NE(summary->body.find("\"transfers\":" + std::to_string(frames + 1) + ","), std::string::npos) << summary->body;
  EXPECT_EQ(web.Stop(), 0);
  ::kill(serve.pid, SIGTERM);
  EXPECT_EQ(serve.Wait(10000), 0);
  std::string e;
  auto check = receiver::StockDatabase::Open(db, receiver::StockDatabase::Mode::ReadOnly, &e);
  ASSERT_TRUE(check) << e;
  EXPECT_EQ(check->IntegrityCheck(), "ok");
}

TEST_F(WebView, TheDownloadsAreTheReportsOwnBytes) {
  test::StockFixture f;
  f.Record("T1", "8001;12\r\n=HYPERLINK(\"x\");1\r\n8002;0,5\r\n");
  // A quote in the label, markup in a code and a quantity that is no number put the escaping of
  // both formats to the test.
  f.Record("T\"2", "8001;3\r\n<b>;4\r\n8003;x\r\n");
  dir_.Write("book.csv", "code;quantity;cost\n8001;14;2,5\n8002;1;\n8009;3;1\n");
  const std::vector<std::string> report = {kReceive, "report", "--db", f.Path(), "--expected", dir_.File("book.csv")};
  // Runs `report` with the format's option and "-", which sends the report to stdout, where it is
  // captured.
  auto with = [&](const char* option) {
    std::vector<std::string> a = report;
    a.insert(a.end(), {option, "-"});
    const test::Outcome o = test::Run(a);
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  };
  const std::string csv = with("--csv"), json = with("--json");
  ASSERT_NE(csv.find("'=HYPERLINK"), std::string::npos) << csv;  // a formula neutralised, as report does
  WebProcess web(dir_, {"--db", f.Path(), "--expected", dir_.File("book.csv"), "--listen", "127.0.0.1:0"});
  ASSERT_FALSE(web.Url().empty()) << web.Err();
  auto client = web.Client();
  const struct {
    const char* path;
    const std::string& bytes;
  } cases[] = {{"/report.csv", csv}, {"/report.json", json}, {"/api/report", json}};
  for (const auto& c : cases) {
    auto r = client.Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 200) << c.path;
    EXPECT_EQ(r->body, c.bytes) << c.path;
  }
  auto summary = client.Get("/api/summary");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->status, 200);
  // An empty body would make the search below succeed on the key alone.
  ASSERT_GT(summary->body.size(), 20u);
  // The summary must appear byte for byte inside the full JSON report.
  EXPECT_NE(json.find("\"summary\":" + summary->body), std::string::npos) << summary->body << "\n" << json;
  EXPECT_EQ(web.Stop(), 0);
}

TEST_F(WebView, TheFileIsTheSameAfterAViewOfIt) {
  test::StockFixture f;
  f.Record("T1", "A;1\r\nB;2\r\n");
  f.Record("T2", "A;3\r\n");
  const std::string path = f.Path();
  dir_.Write("book.csv", "A,4\nC,1\n");
  // Its writer idle beside it: nothing changes the file and its log but
  // the view, which must not.
  const std::string before = test::ReadFile(path), log = test::ReadFile(path + "-wal");
  {
    WebProcess web(dir_, {"--db", path, "--expected", dir_.File("book.csv"), "--listen", "127.0.0.1:0"});
    ASSERT_FALSE(web.Url().empty()) << web.Err();
    auto client = web.Client();
    for (const char* p : {"/", "/differences", "/code?c=A", "/transfers", "/report.csv", "/api/summary"}) {
      auto r = client.Get(p);
      ASSERT_TRUE(r) << p;
      EXPECT_EQ(r->status, 200) << p;
    }
    // The view has ended before the files are compared, so a write made while closing would show
    // as well.
    EXPECT_EQ(web.Stop(), 0);
  }
  EXPECT_EQ(test::ReadFile(path), before);
  EXPECT_EQ(test::ReadFile(path + "-wal"), log);
}

}  // namespace
