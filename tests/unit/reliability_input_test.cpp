// Hostile input on the serial line.
//  - velmo: a flood of 1 MB of random bytes into the connection phase and the
//    verdict wait of the framed transfer and into the serial terminal test,
//    through `serial` script lines: the run ends in bounded wall time (time is
//    virtual), with its normal status, and its peak memory stays under
//    kVelmoMaxKb (the port keeps at most 64 KiB; what does not fit is
//    dropped with a note).
//  - velmo-receive frame, on a tcp-listen line: truncated frames, wrong
//    counts, a count of 2^31, data without an ETX, and 1 MB of random bytes:
//    each answered "k" with a message that says what was wrong, no crash, no
//    hang, peak memory under kReceiveMaxKb.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "receiver/frame.h"
#include "tests/unit/reliability_support.h"
#include "tests/frame_support.h"

namespace {

using test::Frame;

using test::ReadFile;
using test::WriteFile;

constexpr long kVelmoMaxKb = 64 * 1024;      // 64 MiB for velmo (a 4 MB script included)
constexpr long kReceiveMaxKb = 16 * 1024;  // 16 MiB for velmo-receive on these inputs
constexpr size_t kMebibyte = 1 << 20;
// Under valgrind (scripts/valgrind) and in the sanitizer build (scripts/test)
// memory and time are the tools': their bounds are checked in the normal build.
const bool kUnderTools =
    std::getenv("VELMO_VALGRIND") != nullptr || std::getenv("VELMO_SANITIZED") != nullptr;
const std::string kVelmoReceive = std::string(VELMO_BUILD_DIR) + "/velmo-receive";

// `n` random bytes, none of `excluded`.
std::string RandomBytes(size_t n, const std::string& excluded, uint32_t seed) {
  std::mt19937 g(seed);
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    char c = static_cast<char>(g() & 0xFF);
    if (excluded.find(c) == std::string::npos) s.push_back(c);
  }
  return s;
}

// `serial` lines of `perLine` bytes each, as \xHH escapes.
std::string SerialLines(const std::string& data, size_t perLine = 1024) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(data.size() * 4 + data.size() / perLine * 8);
  for (size_t i = 0; i < data.size(); i += perLine) {
    out += "serial ";
    for (size_t k = i; k < std::min(data.size(), i + perLine); ++k) {
      unsigned char c = static_cast<unsigned char>(data[k]);
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
    out.push_back('\n');
  }
  return out;
}

struct TimedRun {
  test::Outcome outcome;
  double seconds = 0;
};

TimedRun Velmo(const test::ScratchDir& base, const std::string& script) {
  std::filesystem::create_directories(base / "dir");
  WriteFile(base / "dir/LETTURE.TXT", "[A1]1\r\n[B22]2.5\r\n[C333]3\r\n");
  WriteFile(base / "s.script", script);
  auto start = std::chrono::steady_clock::now();
  TimedRun c;
  c.outcome = test::Run({VELMO_BINARY, "--dir", base / "dir", "--script", base / "s.script",
                                  "--screens", base / "screens.txt", "--default-password", "1234"});
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return c;
}

struct Flood {
  const char* name;
  const char* before;   // script before the flood
  const char* excluded; // bytes left out of the flood (those that end the phase)
  const char* pace;    // gap between the flood's lines
  const char* after;    // script after it
};
void PrintTo(const Flood& a, std::ostream* os) { *os << a.name; }

class SerialFlood : public ::testing::TestWithParam<Flood> {};

TEST_P(SerialFlood, OneMegabyteOfRandomBytesEndsNormallyInBoundedMemory) {
  const Flood& a = GetParam();
  test::ScratchDir base;
  const std::string excluded = a.excluded;
  std::string script = std::string("pace 10ms\n") + a.before + "pace " + a.pace + "\n" +
                       SerialLines(RandomBytes(kMebibyte, excluded, 7)) + "pace 10ms\n" + a.after;
  TimedRun c = Velmo(base, script);
  EXPECT_EQ(c.outcome.status, 0) << c.outcome.err.substr(0, 2000);
  if (!kUnderTools) {
    EXPECT_LT(c.outcome.peakRssKb, kVelmoMaxKb);
  }
  if (!kUnderTools) {
    EXPECT_LT(c.seconds, 120);
  }
  // The readings are untouched by whatever came in.
  EXPECT_EQ(ReadFile(base / "dir/LETTURE.TXT"), "[A1]1\r\n[B22]2.5\r\n[C333]3\r\n");
  // What the port could not keep is dropped with a note.
  long dropped = 0;
  const std::string& n = c.outcome.err;
  for (size_t p = n.find("buffer full: "); p != std::string::npos; p = n.find("buffer full: ", p + 1))
    dropped += std::atol(n.c_str() + p + 13);
  std::printf("[ flood    ] %s: 1048576 bytes offered, %ld dropped when the port was full, peak RSS %ld KiB, %.2f s\n",
              a.name, dropped, c.outcome.peakRssKb, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialFlood,
    ::testing::Values(
        // Connection phase: no "?" and no ESC among the bytes; ESC at the
        // terminal ends it (132 to the chooser, no clearing prompt).
        Flood{"connection_phase", "key 2\nkey 3\n", "?\x1b", "1ms", "key ESC\nkey #27\n"},
        // Verdict wait: "?" starts the send, then neither "o", "k" nor ESC;
        // "o" at last, then the success screen's key and no clearing.
        // (The port is full when the flood ends: the "o" waits until it has
        // room.)
        Flood{"verdict_wait", "key 2\nkey 3\nserial ?\nwait 2s\n", "ok\x1b", "1ms",
                  "wait 20s\nserial o\nwait 1s\nkey ENT\nkey 0\nkey #27\n"},
        // The serial terminal test lists every byte it takes: a pace at
        // which the port keeps up, and one at which it overflows.
        Flood{"serial_test_all_taken", "key 4\ntype 1234\nkey ENT\nkey 7\n", "\x1b", "300ms",
                  "key ESC\nkey ENT\nkey ESC\nkey #27\n"},
        Flood{"serial_test_overflow", "key 4\ntype 1234\nkey ENT\nkey 7\n", "\x1b", "1ms",
                  "key ESC\nkey ENT\nkey ESC\nkey #27\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SerialFlood, EveryByteValueIntoTheFramedTransferNeverCrashes) {
  test::ScratchDir base;
  // Whatever the bytes do (ready, verdicts, stops), the run ends: the script
  // goes on with keys for every screen it may meet, and may run out (3).
  std::string script = "pace 10ms\nkey 2\nkey 3\npace 1ms\n" + SerialLines(RandomBytes(kMebibyte, "", 11)) +
                       "pace 10ms\nkey ESC\nwait 2m\nkey ENT\nkey 0\nkey #27\n";
  TimedRun c = Velmo(base, script);
  EXPECT_TRUE(c.outcome.status == 0 || c.outcome.status == 3) << c.outcome.status << c.outcome.err.substr(0, 2000);
  if (!kUnderTools) {
    EXPECT_LT(c.outcome.peakRssKb, kVelmoMaxKb);
  }
  EXPECT_EQ(ReadFile(base / "dir/LETTURE.TXT"), "[A1]1\r\n[B22]2.5\r\n[C333]3\r\n");
}

TEST(SerialFlood, TheOverflowIsReportedAndTheSmallRunUsesLittleMemory) {
  test::ScratchDir base;
  TimedRun small = Velmo(base, "key 2\nkey 3\nserial x\nkey ESC\nkey #27\n");
  ASSERT_EQ(small.outcome.status, 0) << small.outcome.err;
  TimedRun large = Velmo(base, "pace 10ms\nkey 2\nkey 3\npace 1ms\n" +
                                 SerialLines(RandomBytes(256 * 1024, "?\x1b", 3)) + "key ESC\nkey #27\n");
  ASSERT_EQ(large.outcome.status, 0);
  EXPECT_NE(large.outcome.err.find("serial receive buffer full"), std::string::npos);
  std::printf("[ memory   ] velmo peak RSS: %ld KiB for one byte, %ld KiB for 256 KiB\n",
              small.outcome.peakRssKb, large.outcome.peakRssKb);
}

// ---- velmo-receive frame

// A velmo-receive on tcp-listen:0, and a connection to it.
class Receiver {
 public:
  explicit Receiver(std::vector<std::string> extra = {"--timeout", "1s"}) {
    err_ = base_ / "err";
    std::vector<std::string> argv = {kVelmoReceive, "frame", "--serial", "tcp-listen:0", "--out", base_ / "out.txt"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = test::Launch(argv, {}, "/dev/null", err_);
    // The port it listens on, from its first message.
    int port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
      std::string t = ReadFile(err_);
      size_t p = t.find("127.0.0.1:");
      if (p != std::string::npos) port = std::atoi(t.c_str() + p + 10);
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port == 0) return;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Receiver() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Ready() const { return fd_ >= 0; }
  void Send(const std::string& s) {
    size_t sent = 0;
    while (sent < s.size()) {
      ssize_t n = ::send(fd_, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
      Collect(0);
    }
  }
  // Reads what the PC answered, for up to `ms` or until `until` came.
  void Collect(int ms, char until = 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())
                                       .count());
      if (::poll(&p, 1, std::max(0, left)) <= 0) return;
      char b[4096];
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return;
      answers_.append(b, static_cast<size_t>(n));
      if (until != 0 && answers_.back() == until) return;
    }
  }
  // Stops it (SIGTERM, as at the PC's Ctrl-C, unless it has ended by
  // itself) and waits for the end: exit status, peak memory. Status -1: it
  // did not end within `ms` (a hang).
  test::Outcome Stop(int ms = 10000) {
    test::Outcome e;
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool stopped = false;
    for (;;) {
      int st = 0;
      rusage usage{};
      pid_t r = ::wait4(pid_, &st, WNOHANG, &usage);
      if (r == pid_) {
        ended_ = true;
        e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        e.peakRssKb = usage.ru_maxrss;
        break;
      }
      if (!stopped) {
        ::kill(pid_, SIGTERM);
        stopped = true;
      }
      if (std::chrono::steady_clock::now() > limit) {
        e.status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    e.err = ReadFile(err_);
    return e;
  }
  const std::string& Answers() const { return answers_; }
  std::string Path(const std::string& name) const { return base_ / name; }

 private:
  test::ScratchDir base_;
  std::string err_;
  pid_t pid_ = -1;
  int fd_ = -1;
  bool ended_ = false;
  std::string answers_;
};

std::string Sum(const std::string& data) {
  unsigned long s = 0;
  for (unsigned char c : data) s += c;
  return std::to_string(s);
}

struct Hostile {
  const char* name;
  std::string (*bytes)();
  int silenceMs;         // silence after it, for the reader's timeout
  const char* message;  // what velmo-receive says
};
void PrintTo(const Hostile& o, std::ostream* os) { *os << o.name; }

const std::string kData = "X123;2,5\r\n";

class HostileReceive : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileReceive, IsRejectedWithAClearMessageInBoundedMemory) {
  const Hostile& o = GetParam();
  Receiver r;
  ASSERT_TRUE(r.Ready()) << "velmo-receive did not listen";
  r.Send("\x03");  // the terminal asks whether the PC is ready
  r.Collect(5000, '?');
  ASSERT_EQ(r.Answers(), "?");
  r.Send(o.bytes());
  r.Collect(o.silenceMs);
  // Still there and listening: the next readiness request is answered.
  r.Send("\x03");
  r.Collect(5000, '?');
  test::Outcome e = r.Stop();
  EXPECT_EQ(e.status, 130) << e.err;
  const std::string& answers = r.Answers();
  ASSERT_GE(answers.size(), 3u) << answers;
  EXPECT_EQ(answers.substr(1, answers.size() - 2), "k") << answers;
  EXPECT_EQ(answers.back(), '?') << answers;
  EXPECT_NE(e.err.find(o.message), std::string::npos) << e.err;
  if (!kUnderTools) {
    EXPECT_LT(e.peakRssKb, kReceiveMaxKb);
  }
  EXPECT_FALSE(std::filesystem::exists(r.Path("out.txt")));
  std::printf("[ receive  ] %s: peak RSS %ld KiB\n", o.name, e.peakRssKb);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileReceive,
    ::testing::Values(
        Hostile{"truncated", [] { return Frame("10", Sum(kData), kData).substr(0, 24); }, 2500,
               "frame incomplete"},
        Hostile{"wrong_count", [] { return Frame("11", Sum(kData), kData); }, 800,
               "byte count 11 does not match the 10 data bytes"},
        Hostile{"wrong_checksum", [] { return Frame("10", "466", kData); }, 800, "checksum 466 does not match 467"},
        Hostile{"count_2_31", [] { return Frame("2147483648", Sum(kData), kData); }, 800,
               "declared size is beyond the limit"},
        Hostile{"count_of_20_digits", [] { return Frame("99999999999999999999", "1", kData); }, 800,
               "declared size is beyond the limit"},
        Hostile{"no_etx", [] { return "\x02@110\x03\x02@3467\x03\x02@2" + std::string(kMebibyte, 'A'); }, 800,
               "more data than the byte count 10"},
        Hostile{"no_etx_large_count",
               [] { return "\x02@11000000\x03\x02@31\x03\x02@2" + std::string(kMebibyte + 10, 'A'); }, 800,
               "more data than the byte count 1000000"},
        Hostile{"stx_inside_data", [] { return Frame("3", "133", "A\x02" "B"); }, 800, "STX inside the data"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(HostileReceive, OneMegabyteOfRandomBytesNeverCrashesNorHangs) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Receiver r;
    ASSERT_TRUE(r.Ready());
    r.Send(RandomBytes(kMebibyte, "", seed));
    r.Collect(1500);
    test::Outcome e = r.Stop();
    // Three rejected frames end it (1); otherwise it waits on and stops at
    // the PC's interruption (130).
    EXPECT_TRUE(e.status == 1 || e.status == 130) << e.status << e.err.substr(0, 2000);
    if (!kUnderTools) {
      EXPECT_LT(e.peakRssKb, kReceiveMaxKb);
    }
    EXPECT_NE(e.err.find("velmo-receive: "), std::string::npos);
  }
}

// The largest frame the receiver takes, 64 MiB, is streamed to the output's
// scratch copy while its checksum is made: peak memory stays a fixed amount
// (kLargeFrameMaxKb), nowhere near the data's size.
constexpr long kLargeFrameMaxKb = 16 * 1024;

TEST(HostileReceive, A64MebibyteFrameInBoundedMemory) {
  Receiver r({"--timeout", "30s"});
  ASSERT_TRUE(r.Ready());
  r.Send("\x03");
  r.Collect(5000, '?');
  ASSERT_EQ(r.Answers(), "?");
  constexpr size_t kFrameData = 64u << 20;
  std::string line = "8001234567890;12,5\r\n";
  std::string data;
  data.reserve(kFrameData);
  while (data.size() + line.size() <= kFrameData) data += line;
  data.append(kFrameData - data.size(), 'x');
  r.Send(Frame(std::to_string(data.size()), Sum(data), data));
  std::string().swap(data);
  r.Collect(60000, 'o');
  test::Outcome e = r.Stop(60000);
  EXPECT_EQ(r.Answers(), "?o") << e.err.substr(0, 2000);
  EXPECT_EQ(e.status, 0) << e.err.substr(0, 2000);
  EXPECT_EQ(std::filesystem::file_size(r.Path("out.txt")), kFrameData);
  if (!kUnderTools) {
    EXPECT_LT(e.peakRssKb, kLargeFrameMaxKb);
  }
  std::printf("[ receive  ] a 64 MiB frame: peak RSS %ld KiB\n", e.peakRssKb);
}

// The reader in this process: a frame that goes on beyond its count passes
// on no more than the count, and STX inside the data is never data.
TEST(HostileFrameReader, KeepsNoMoreThanItsLimit) {
  receiver::FrameReader l(1000);
  uint64_t data = 0;
  l.data = [&](const uint8_t*, size_t n) { data += n; };
  for (char c : std::string("\x02@11000\x03\x02@31\x03\x02@2")) l.Add(static_cast<uint8_t>(c));
  receiver::FrameEvent e = receiver::FrameEvent::None;
  for (int i = 0; i < 5000 && e != receiver::FrameEvent::Wrong; ++i) e = l.Add('A');
  EXPECT_EQ(e, receiver::FrameEvent::Wrong);
  EXPECT_EQ(data, 1000u);
  EXPECT_NE(l.Reason().find("more data than the byte count 1000"), std::string::npos);
}

TEST(HostileFrameReader, StxInsideTheDataIsNotTakenAsData) {
  receiver::FrameReader l;
  receiver::FrameEvent last = receiver::FrameEvent::None;
  for (char c : Frame("3", "133", "A\x02" "B")) {
    receiver::FrameEvent e = l.Add(static_cast<uint8_t>(c));
    if (e != receiver::FrameEvent::None) last = e;
  }
  EXPECT_EQ(last, receiver::FrameEvent::Wrong);
  EXPECT_NE(l.Reason().find("STX inside the data"), std::string::npos) << l.Reason();
}

}  // namespace
