// velmo-receive against a terminal side driven by the test over a pty.
#include <gtest/gtest.h>

#include <regex>

#include "tests/unit/session_support.h"
#include "serial/line.h"
#include "tests/unit/lines_support.h"
#include "tests/frame_support.h"

namespace {

using test::Frame;

// The path holds a slash, so Launch's execvp runs this very build and does not search PATH.
const std::string kReceiveCommand = std::string(VELMO_BUILD_DIR) + "/velmo-receive";

class Receive : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string e;
    // A failed ASSERT here also keeps the test body from running, so the tests use terminal_
    // without checking it.
    terminal_ = serial::OpenLine("pty", &e);
    ASSERT_TRUE(terminal_) << e;
  }
  // Call Finish before a second Start: Child keeps a single pid, and a new one would overwrite it.
  // Both runs share the same stdout and stderr files, which Launch truncates, so they hold the
  // latest run's text only.
  void Start(std::vector<std::string> argv) {
    argv.insert(argv.begin(), kReceiveCommand);
    // Only an argument that is exactly "LINE" is replaced; the tables of cases can therefore be
    // written before the pty's path is known.
    for (auto& a : argv)
      if (a == "LINE") a = terminal_->Path();
    child_.Start(argv, dir_.File("stdout"), dir_.File("stderr"));
  }
  // The terminal's side: sends `byte`, then expects `answer` back.
  void Exchange(const std::string& byte, const std::string& answer) {
    // The program may still be starting when this is written; the bytes wait in the pty, and the
    // long read limit covers the start.
    terminal_->Write(reinterpret_cast<const uint8_t*>(byte.data()), byte.size());
    auto r = test::ReadFrom(*terminal_, answer.size(), 10000);
    EXPECT_EQ(std::string(r.begin(), r.end()), answer) << dir_.Read("stderr");
  }
  // Gives the exit status, or -1 if the program had to be killed after Wait's 30 seconds.
  int Finish() { return child_.Wait(); }

  test::ScratchDir dir_;
  std::unique_ptr<serial::Line> terminal_;
  test::Child child_;
};

TEST_F(Receive, GoodFrameWritesTheDataAndTheCsv) {
  Start({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt"), "--csv", dir_.File("pc.csv")});
  std::string data = "X123;2,5\r\nX124;3\r\n\x81\x42;1\r\n=1+1;-2\r\n";
  Exchange("\x03", "?");
  Exchange("\x03", "?");  // every ETX while waiting gets its answer
  Exchange(Frame(data), "o");
  EXPECT_EQ(Finish(), 0) << dir_.Read("stderr");
  EXPECT_EQ(dir_.Read("pc.txt"), data);
  // A code a spreadsheet would take for a formula is neutralised; a number never.
  EXPECT_EQ(dir_.Read("pc.csv"), "code,quantity\r\nX123,2.5\r\nX124,3\r\nüB,1\r\n\"'=1+1\",-2\r\n");
  EXPECT_NE(dir_.Read("stderr").find("4 records"), std::string::npos) << dir_.Read("stderr");
}

TEST_F(Receive, RejectRefusesTheFirstFramesOnPurpose) {
  Start({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt"), "--reject", "2"});
  std::string data = "A;1\r\n";
  for (const char* verdict : {"k", "k", "o"}) {
    Exchange("\x03", "?");
    Exchange(Frame(data), verdict);
    if (*verdict == 'k') {
      EXPECT_FALSE(dir_.Exists("pc.txt"));
    }
  }
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(dir_.Read("pc.txt"), data);
}

TEST_F(Receive, ThreeBadFramesAndTheTerminalGivesUpOnTheLine) {
  Start({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt")});
  std::string wrong = "\x02@15\x03\x02@3999\x03\x02@2A;1\r\n\x03";
  for (int i = 0; i < 3; ++i) Exchange(wrong, "k");
  EXPECT_EQ(Finish(), 1);
  EXPECT_FALSE(dir_.Exists("pc.txt"));
  std::string err = dir_.Read("stderr");
  EXPECT_NE(err.find("checksum 999 does not match"), std::string::npos) << err;
  EXPECT_NE(err.find("gives up after three attempts"), std::string::npos) << err;
}

TEST_F(Receive, EscAtTheTerminal) {
  Start({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt")});
  Exchange("\x03", "?");
  terminal_->Write(reinterpret_cast<const uint8_t*>("\x84"), 1);
  EXPECT_EQ(Finish(), 1);
  EXPECT_NE(dir_.Read("stderr").find("transfer stopped at the terminal"), std::string::npos)
      << dir_.Read("stderr");
  EXPECT_FALSE(dir_.Exists("pc.txt"));
}

TEST_F(Receive, TruncatedFrameTimesOutAndAnswersK) {
  Start({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt"), "--timeout", "300ms"});
  Exchange("\x02@110\x03\x02@3467\x03\x02@2X12", "k");
  Exchange(Frame("B;2\r\n"), "o");  // the next attempt goes through
  EXPECT_EQ(Finish(), 0);
  EXPECT_NE(dir_.Read("stderr").find("frame incomplete: 3 of 10"), std::string::npos)
      << dir_.Read("stderr");
  EXPECT_EQ(dir_.Read("pc.txt"), "B;2\r\n");
}

// Outputs are checked before the terminal is answered: one that cannot be
// created, or one that exists, ends the run at once with status 2, and the
// terminal's ready question gets no "?".
TEST_F(Receive, WrongExitsRefusedBeforeAnswering) {
  dir_.Write("old.txt", "the first transfer");
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  } cases[] = {
      {{"frame", "--serial", "LINE", "--out", dir_.File("no/such/pc.txt")},
       "cannot create " + dir_.File("no/such/pc.txt") + ": No such file or directory"},
      {{"frame", "--serial", "LINE", "--out", dir_.File("pc.txt"), "--csv", dir_.File("no/pc.csv")},
       "cannot create " + dir_.File("no/pc.csv")},
      {{"frame", "--serial", "LINE", "--out", dir_.File("old.txt")},
       dir_.File("old.txt") + " already exists (--force replaces it)"},
      {{"raw", "--serial", "LINE", "--out", dir_.File("old.txt")}, "already exists"},
      {{"frame", "--serial", "LINE", "--db", dir_.File("no/such.db")}, "cannot open the database"},
      {{"frame", "--serial", "LINE", "--db", dir_.File("old.txt")}, "old.txt is not a velmo-receive stock-take database"},
      {{"frame", "--serial", "LINE", "--out", dir_.Path()}, "is a directory"},
  };
  for (const Case& c : cases) {
    terminal_->Write(reinterpret_cast<const uint8_t*>("\x03"), 1);  // the ready question
    Start(c.argv);
    EXPECT_EQ(Finish(), 2) << c.message;
    std::string err = dir_.Read("stderr");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("usage:"), std::string::npos) << err;  // not a usage error
    EXPECT_TRUE(test::ReadFrom(*terminal_, 1, 100).empty());
  }
  // The questions nobody read go.
  int fd = test::OpenRawTty(terminal_->Path());
  ASSERT_GE(fd, 0);
  ::tcflush(fd, TCIFLUSH);
  ::close(fd);
  EXPECT_EQ(dir_.Read("old.txt"), "the first transfer");
  EXPECT_FALSE(dir_.Exists("pc.txt"));
  // With --force the old file is replaced by the new transfer.
  Start({"frame", "--serial", "LINE", "--out", dir_.File("old.txt"), "--force"});
  Exchange("\x03", "?");
  Exchange(Frame("A;1\r\n"), "o");
  EXPECT_EQ(Finish(), 0) << dir_.Read("stderr");
  EXPECT_EQ(dir_.Read("old.txt"), "A;1\r\n");
}

// One byte every 0.7 s never lets the silence limit (1 s) run out, but the
// frame's deadline (1 s plus 24 ms a byte) does.
TEST_F(Receive, ASlowSenderIsCutAtTheFramesDeadline) {
  Start({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt"), "--timeout", "1s"});
  Exchange("\x03", "?");
  std::string t = Frame("A;1\r\n");
  std::string answer;
  for (size_t i = 0; i < t.size() && answer.empty(); ++i) {
    terminal_->Write(reinterpret_cast<const uint8_t*>(&t[i]), 1);
    auto r = test::ReadFrom(*terminal_, 1, 700);
    answer.assign(r.begin(), r.end());
  }
  EXPECT_EQ(answer, "k") << dir_.Read("stderr");
  // The "k" goes out before the message is written.
  EXPECT_NE(child_.WaitForMessage("frame too slow"), "") << dir_.Read("stderr");
  // What is left of the frame is skipped until the line falls silent: the
  // terminal asks again, as it does once a second, until it is answered.
  std::string ready;
  for (int i = 0; i < 40 && ready.empty(); ++i) {
    terminal_->Write(reinterpret_cast<const uint8_t*>("\x03"), 1);
    auto r = test::ReadFrom(*terminal_, 1, 500);
    ready.assign(r.begin(), r.end());
  }
  EXPECT_EQ(ready, "?") << dir_.Read("stderr");
  // An ETX that was answered later than the half second gets its "?" too.
  terminal_->Write(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  std::string verdict = "?";
  for (int i = 0; i < 40 && verdict == "?"; ++i) {
    auto r = test::ReadFrom(*terminal_, 1, 10000);
    verdict.assign(r.begin(), r.end());
  }
  EXPECT_EQ(verdict, "o") << dir_.Read("stderr");
  EXPECT_EQ(Finish(), 0);
}

// Standard error is not a terminal here: plain lines, the first one once the
// count has come and a second has passed, each with the true size.
TEST_F(Receive, ProgressLinesOnlyOnceTheCountHasCome) {
  Start({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt")});
  Exchange("\x03", "?");
  std::string data;
  for (int i = 0; i < 1000; ++i) data += "8001234;" + std::to_string(i) + "\r\n";
  std::string t = Frame(data);
  // A slow terminal: the frame goes 64 bytes every 20 ms (about 3 KB a
  // second, four seconds in all) until the first progress line is out, then
  // the rest at once.
  size_t i = 0;
  while (i < t.size() && dir_.Read("stderr").find("receiving") == std::string::npos) {
    std::string piece = t.substr(i, 64);
    terminal_->Write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    terminal_->Drain(2000);
    i += piece.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(i, t.size()) << "no progress line while the frame came";
  if (i < t.size()) terminal_->Write(reinterpret_cast<const uint8_t*>(t.data() + i), t.size() - i);
  EXPECT_EQ(test::ReadFrom(*terminal_, 1, 10000), test::Byte("o"));
  EXPECT_EQ(Finish(), 0);
  std::string err = dir_.Read("stderr");
  std::regex line("velmo-receive: receiving (\\d+) of (\\d+) bytes \\((\\d+)%\\)(, [0-9.]+ [KM]?i?B/s(, .* left)?)?\n");
  size_t lines = 0;
  for (std::sregex_iterator m(err.begin(), err.end(), line), end; m != end; ++m, ++lines) {
    EXPECT_EQ((*m)[2].str(), std::to_string(data.size())) << err;
    EXPECT_NE((*m)[1].str(), "0") << err;
    EXPECT_TRUE((*m)[4].matched) << err;  // the rate (and the time left, unless all came)
  }
  EXPECT_GE(lines, 1u) << err;
  EXPECT_EQ(err.find("\r"), std::string::npos) << err;
}

TEST_F(Receive, RawUntilIdle) {
  Start({"raw", "--serial", "LINE", "--out", dir_.File("raw.txt"), "--idle", "300ms"});
  std::string first = "X123;2,5\r", second = "X124;3\r";
  terminal_->Write(reinterpret_cast<const uint8_t*>(first.data()), first.size());
  // The second record once velmo-receive has read the first (well within
  // the idle time).
  EXPECT_TRUE(terminal_->Drain(10000));
  terminal_->Write(reinterpret_cast<const uint8_t*>(second.data()), second.size());
  EXPECT_EQ(Finish(), 0) << dir_.Read("stderr");
  EXPECT_EQ(dir_.Read("raw.txt"), first + second);
  EXPECT_EQ(dir_.Read("stdout"), "2 records, 16 bytes\n");
}

TEST_F(Receive, RawWithAnotherRecordEnd) {
  Start({"raw", "--serial", "LINE", "--out", dir_.File("raw.txt"), "--idle", "200ms",
         "--end-byte", "10"});
  std::string data = "A;1\nB;2\nC";
  terminal_->Write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(dir_.Read("stdout"), "2 records, 9 bytes\n");
  EXPECT_NE(dir_.Read("stderr").find("last record has no end byte"), std::string::npos);
}

TEST_F(Receive, UsageErrorsAreRefused) {
  struct Case {
    std::vector<std::string> argv;
    const char* message;
  } cases[] = {
      {{}, "usage:"},
      {{"send"}, "unknown command \"send\""},
      {{"frame", "--out", "x"}, "--serial is required"},
      {{"frame", "--serial", "LINE"}, "frame needs --out FILE or --db FILE"},
      {{"frame", "--serial", "none", "--out", "x"},
       "--serial none has no terminal on it (velmo-receive takes pty, tcp:HOST:PORT or tcp-listen:PORT"},
      {{"frame", "--serial", "pc9", "--out", "x"},
       "--serial pc9: there is no device pc9 (a SPEC that is not pty, tcp:HOST:PORT or tcp-listen:PORT is"},
      {{"frame", "--serial", "LINE", "--out", "x", "--reject", "-1"}, "--reject"},
      {{"raw", "--serial", "LINE", "--out", "x", "--end-byte", "256"}, "--end-byte"},
      {{"raw", "--serial", "LINE", "--out", "x", "--idle", "soon"}, "--idle"},
      {{"raw", "--serial", "LINE", "--out", "x", "--csv", "y"}, "unknown option --csv for raw"},
      {{"frame", "--serial", "LINE", "--out", "x", "--baud", "12345"}, "--baud: must be one of"},
  };
  for (const Case& c : cases) {
    Start(c.argv);
    EXPECT_EQ(Finish(), 2);
    EXPECT_NE(dir_.Read("stderr").find(c.message), std::string::npos) << dir_.Read("stderr");
  }
}

TEST_F(Receive, OnAPtyOfItsOwn) {
  // velmo-receive makes the pty; the terminal side opens the path it shows.
  Start({"frame", "--serial", "pty", "--out", dir_.File("pc.txt")});
  std::string path;
  for (int i = 0; i < 1500 && path.empty(); ++i) {
    std::string err = dir_.Read("stderr");
    size_t p = err.find("serial line: pty ");
    size_t end = err.find('\n', p);
    if (p != std::string::npos && end != std::string::npos)
      path = err.substr(p + 17, end - p - 17);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(path.empty()) << dir_.Read("stderr");
  int fd = test::OpenRawTty(path);
  ASSERT_GE(fd, 0);
  test::WriteFd(fd, test::Byte("\x03"));
  EXPECT_EQ(test::ReadFd(fd, 1), test::Byte("?"));
  test::WriteFd(fd, test::Byte(Frame("A;1\r\n")));
  EXPECT_EQ(test::ReadFd(fd, 1), test::Byte("o"));
  EXPECT_EQ(Finish(), 0);
  ::close(fd);
}

}  // namespace
