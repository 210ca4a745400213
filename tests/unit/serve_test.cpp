// velmo-receive serve through the executable, with the terminals' side
// driven by the test on ptys (serve opens each one's far end as a cradle's
// device): nothing made when it cannot start, the same readings from another
// cradle flagged at once, its status line on a terminal, and the system
// calls it spends on the bytes that come.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>

#include <regex>

#include "tests/frame_support.h"
#include "tests/unit/lines_support.h"

namespace {

using test::Frame;

const std::string kReceive = std::string(VELMO_BUILD_DIR) + "/velmo-receive";

// The terminal's end of a cradle; serve opens Path().
std::unique_ptr<serial::Line> Cradle() {
  std::string e;
  auto l = serial::OpenLine("pty", &e);
  EXPECT_TRUE(l) << e;
  return l;
}

void Send(serial::Line& l, const std::string& s) {
  l.Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  l.Drain(5000);
}

std::string Answer(serial::Line& l) {
  auto v = test::ReadFrom(l, 1, 10000);
  return {v.begin(), v.end()};
}

// Waits until `read()` holds `text` (up to `ms`).
template <typename Read>
bool Holds(Read read, const std::string& text, int ms = 20000) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < limit) {
    if (read().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> Listing(const test::ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A line or an output that cannot be opened ends the command before its
// work with status 2, and leaves nothing behind: no empty database.
TEST(ServeStart, NothingIsMadeWhenItCannotStart) {
  test::ScratchDir dir;
  dir.Write("old.txt", "kept");
  auto cradle = Cradle();
  const std::vector<std::string> before = Listing(dir);
  const std::string db = dir.File("count.db");
  const std::vector<std::vector<std::string>> cases = {
      {"serve", "--db", db, "--serial", dir.File("nonexistent")},
      {"serve", "--db", db, "--serial", cradle->Path(), "--serial", "nonexistent"},
      {"frame", "--db", db, "--serial", "./nonexistent"},
      {"frame", "--db", db, "--out", dir.File("old.txt"), "--serial", cradle->Path()},
      {"raw", "--db", db, "--out", dir.File("x.txt"), "--serial", dir.File("nonexistent")},
  };
  for (auto args : cases) {
    args.insert(args.begin(), kReceive);
    auto r = test::Run(args, dir.Path());
    EXPECT_EQ(r.status, 2) << args[1] << ": " << r.err;
    EXPECT_EQ(Listing(dir), before) << args[1] << ": " << r.err;
  }
  EXPECT_EQ(dir.Read("old.txt"), "kept");
}

class ServeOnTwoCradles : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = Cradle();
    b_ = Cradle();
  }
  std::vector<std::string> Args() const {
    return {kReceive, "serve", "--db", dir_.File("count.db"), "--serial", a_->Path(), "--serial", b_->Path(),
            "--label", "shelf-A", "--label", "shelf-B"};
  }
  // One whole transfer from a cradle.
  void Transfer(serial::Line& l, const std::string& data) {
    Send(l, "\x03");
    ASSERT_EQ(Answer(l), "?");
    Send(l, Frame(data));
    ASSERT_EQ(Answer(l), "o");
  }
  test::ScratchDir dir_;
  std::unique_ptr<serial::Line> a_, b_;
};

// Sent again from another cradle, the same readings are recorded (they may
// be a real second count) and flagged at once, in transfers and in report.
TEST_F(ServeOnTwoCradles, SameReadingsFromAnotherCradleAreFlaggedAtOnce) {
  test::Child serve;
  serve.Start(Args(), dir_.File("out"), dir_.File("err"));
  ASSERT_TRUE(Holds([&] { return dir_.Read("err"); }, "Ctrl-C ends")) << dir_.Read("err");
  Transfer(*a_, "8001;2\r\n8002;1\r\n");
  Transfer(*b_, "8001;2\r\n8002;1\r\n");
  ASSERT_TRUE(Holds([&] { return dir_.Read("out"); }, "shelf-B  transfer 2")) << dir_.Read("out");
  ::kill(serve.pid, SIGTERM);
  EXPECT_EQ(serve.Wait(10000), 0);
  EXPECT_TRUE(std::regex_search(dir_.Read("out"),
                                std::regex("  shelf-B  transfer 2: 2 records, total 3; same readings as transfer 1 "
                                           "\\(shelf-A\\) \u2014 `drop 2` if sent twice\n")))
      << dir_.Read("out");
  auto transfers = test::Run({kReceive, "transfers", "--db", dir_.File("count.db")});
  EXPECT_TRUE(std::regex_search(transfers.out, std::regex("\n 2  .*shelf-B .*  1 \\(shelf-A\\)\n"))) << transfers.out;
  auto report = test::Run({kReceive, "report", "--db", dir_.File("count.db")});
  EXPECT_NE(report.out.find("total quantity: 6\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("same readings as an earlier transfer under another label: 1\n"
                            "  transfer 2 (shelf-B) as transfer 1 (shelf-A): `velmo-receive drop --db " +
                            dir_.File("count.db") + " 2` if it was sent twice\n"),
            std::string::npos)
      << report.out;
}

// serve with its standard output and error on a terminal 60 columns wide.
class OnATerminal {
 public:
  OnATerminal(const std::vector<std::string>& args, unsigned short columns) {
    winsize w{};
    w.ws_col = columns;
    w.ws_row = 24;
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &w), 0);
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);  // the bytes as written, no CR added before LF
    ::tcsetattr(slave_, TCSANOW, &t);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(slave_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~OnATerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }
  // Everything written to the terminal so far.
  const std::string& Screen() {
    char b[4096];
    ssize_t n;
    while ((n = ::read(master_, b, sizeof b)) > 0) text_.append(b, static_cast<size_t>(n));
    return text_;
  }
  int Stop() {
    ::kill(pid_, SIGTERM);
    int st = 0;
    for (int i = 0; i < 1000 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i) {
      Screen();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  std::string text_;
};

size_t Characters(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// On a terminal: one status line naming every line in progress, kept
// within the terminal's width (it never wraps, so redraws never stack up),
// cleared before a transfer's line is printed and drawn again after it.
TEST_F(ServeOnTwoCradles, OneStatusLineWithinTheWidthClearedBeforeEachTransfer) {
  OnATerminal terminal(Args(), 60);
  ASSERT_TRUE(Holds([&] { return terminal.Screen(); }, "Ctrl-C ends")) << terminal.Screen();
  std::string data;
  for (int i = 0; i < 2000; ++i) data += "80012345" + std::to_string(10000 + i) + ";" + std::to_string(i % 9 + 1) + "\r\n";
  const std::string frame = Frame(data);
  const size_t part = frame.size() / 4;
  for (serial::Line* l : {a_.get(), b_.get()}) {
    Send(*l, "\x03");
    ASSERT_EQ(Answer(*l), "?");
    Send(*l, frame.substr(0, part));
  }
  // Both in progress on the one status line.
  ASSERT_TRUE(Holds([&] { return terminal.Screen(); }, "shelf-B")) << terminal.Screen();
  Send(*a_, frame.substr(part));
  ASSERT_EQ(Answer(*a_), "o");
  ASSERT_TRUE(Holds([&] { return terminal.Screen(); }, "  shelf-A  transfer 1: 2000 records")) << terminal.Screen();
  // Drawn again after the transfer's line, with what is still going on.
  const std::string& after = terminal.Screen();
  const size_t line = after.find("  shelf-A  transfer 1: 2000 records");
  ASSERT_TRUE(Holds([&] { return terminal.Screen().substr(line); }, "shelf-B")) << terminal.Screen();
  EXPECT_EQ(terminal.Stop(), 0);
  const std::string screen = terminal.Screen();
  // The transfer's line starts on a cleared line: "\r\x1b[K" right before its date.
  const size_t start = screen.rfind('\n', line) == std::string::npos ? 0 : screen.rfind('\n', line) + 1;
  const size_t cleared = screen.rfind("\r\x1b[K", line);
  ASSERT_NE(cleared, std::string::npos) << screen;
  EXPECT_TRUE(std::regex_match(screen.substr(cleared + 4, line - cleared - 4),
                               std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
      << screen.substr(start, line - start);
  // Every drawing of the status line ("\r" ... "\x1b[K") fits in 59 columns.
  size_t drawings = 0, both = 0;
  for (size_t at = screen.find('\r'); at != std::string::npos; at = screen.find('\r', at + 1)) {
    const size_t end = screen.find("\x1b[K", at);
    if (end == std::string::npos) break;
    const std::string drawn = screen.substr(at + 1, end - at - 1);
    if (drawn.empty()) continue;  // a clearing
    ++drawings;
    EXPECT_LE(Characters(drawn), 59u) << drawn;
    EXPECT_EQ(drawn.find('\n'), std::string::npos) << drawn;
    both += drawn.find("shelf-A") != std::string::npos && drawn.find("shelf-B") != std::string::npos;
  }
  EXPECT_GT(drawings, 0u) << screen;
  EXPECT_GT(both, 0u) << screen;  // both lines named on the one status line
}

// Each wake-up reads everything that came, on the lines that have something,
// after one poll of them all: bytes that come one at a time, as a line at a
// few thousand bytes a second brings them, cost a small fraction of a system
// call each (it used to be about four).
TEST_F(ServeOnTwoCradles, BytesOneAtATimeCostAFractionOfASystemCallEach) {
  if (!test::ProgramPresent("strace")) GTEST_SKIP() << "strace is not installed";
  // (LeakSanitizer stops the process's threads with ptrace, which a traced
  // process cannot have: it is left out under strace in the sanitizer build.)
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> args = {"env", std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
                                   "strace", "-f", "-qq", "-c", "-o", dir_.File("calls"),
                                   "-e", "trace=read,poll,ppoll,pselect6,select,epoll_wait"};
  for (const auto& a : Args()) args.push_back(a);
  test::Child serve;
  serve.Start(args, dir_.File("out"), dir_.File("err"));
  ASSERT_TRUE(Holds([&] { return dir_.Read("err"); }, "Ctrl-C ends")) << dir_.Read("err");
  // serve is strace's child: it is the one stopped (strace then ends with
  // it), and killed if the test ends first, so that it never outlives it.
  std::istringstream children(test::ReadFile("/proc/" + std::to_string(serve.pid) + "/task/" +
                                             std::to_string(serve.pid) + "/children"));
  pid_t receiver = 0;
  ASSERT_TRUE(children >> receiver);
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  } reap{receiver};
  Send(*a_, "\x03");
  ASSERT_EQ(Answer(*a_), "?");
  std::string data;
  for (int i = 0; i < 800; ++i) data += "8001234" + std::to_string(100000 + i) + ";1\r\n";
  const std::string frame = Frame(data);
  // One byte at a time, about every 100 us: the pace of a line at 57 600
  // baud and a little faster.
  for (char c : frame) {
    a_->Write(reinterpret_cast<const uint8_t*>(&c), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_EQ(Answer(*a_), "o") << dir_.Read("err");
  ::kill(receiver, SIGTERM);
  const int status = serve.Wait(20000);
  if (status >= 0) reap.pid = 0;  // ended, and reaped by strace: its pid is no longer its own
  EXPECT_EQ(status, 0);
  // strace -c: "% time  seconds  usecs/call  calls  [errors]  syscall", then "total".
  std::istringstream table(dir_.Read("calls"));
  std::string row;
  long calls = -1;
  while (std::getline(table, row)) {
    std::istringstream words(row);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (!w.empty() && w.back() == "total" && w.size() >= 4) calls = std::stol(w[3]);
  }
  ASSERT_GT(calls, 0) << dir_.Read("calls");
  const double perByte = static_cast<double>(calls) / static_cast<double>(frame.size());
  std::printf("[ serve    ] %ld reads and polls for %zu bytes: %.3f a byte\n", calls, frame.size(), perByte);
  EXPECT_LT(perByte, 0.3) << dir_.Read("calls");
}

}  // namespace
