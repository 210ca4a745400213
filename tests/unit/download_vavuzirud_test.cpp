// The framed transfer: frame bytes, connection phase, verdict, attempts.
#include <gtest/gtest.h>

#include "tests/unit/golden_support.h"
#include "download/download.h"
#include "platform/dosfile.h"
#include "terminal/funzioni.h"
#include "tests/unit/download_support.h"
#include "host/run.h"
#include "serial/line.h"
#include "vi630/terminal.h"
#include "tests/frame_support.h"

using namespace download_test;

namespace {

using test::Frame;

// Seconds that pass between two data bytes when the attempt adds no pause.
constexpr double kPoll = 28e-6;
// Seconds per unit of pause, used to predict the gaps of the second and third attempts.
constexpr double kUnits = 60e-6;

// `result` keeps -1 if the program ends before VAVuzirud2 returns, so such a run cannot pass for
// 111 or 132.
struct Transfer {
  int16_t result = -1;
  host::SessionResult r;
};

// The port is configured inside the run because VAVuzirud2 is called here without the chooser. The
// lambda fills `result` while the run is still going on, and `r` is assigned once it has ended.
Transfer RunTransfer(const test::ScratchDir& c, const std::string& script) {
  Transfer t;
  t.r = RunPiece(c, script, [&] {
    ImpostaSeriale(57600, 8, "NONE", 1, "NULL");
    t.result = VAVuzirud2("LETTURE1.TXT");
  });
  return t;
}

// `frame` is the complete expected frame, built from the byte count, the byte sum and the data.
struct Tally {
  const char* name;
  std::string export_;
  std::string frame;
};

class FrameOnTheLine : public ::testing::TestWithParam<Tally> {};

// The PC's "?" opens the connection, the pause lets the frame go out, "o" accepts it and ENT
// leaves the final screen. The result 111 is the code of "o". KVSCARIC.TXT must be gone
// afterwards, while the export stays unchanged.
TEST_P(FrameOnTheLine, CountAndSumCountCrLf) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", GetParam().export_);
  auto t = RunTransfer(c, "serial ?\nwait 5s\nserial o\nkey ENT\n");
  EXPECT_EQ(t.result, 111) << t.r.note;
  // The ETX in front belongs to the connection phase and is not part of the frame.
  EXPECT_EQ(Text(t.r.sent), "\x03" + GetParam().frame);
  EXPECT_FALSE(c.Exists("KVSCARIC.TXT"));
  EXPECT_EQ(c.Read("LETTURE1.TXT"), GetParam().export_);
}

// CR and LF enter both numbers: "X123;2,5" is 8 bytes with sum 444, and the line end makes it 10
// and 467. Bytes are summed as unsigned, so FF adds 255: 255 + 59 + 49 + 13 + 10 = 386.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameOnTheLine,
    ::testing::Values(
        Tally{"empty", "", Frame("0", "0", "")},
        Tally{"one_line", "X123;2,5\r\n", Frame("10", "467", "X123;2,5\r\n")},
        Tally{"two_lines", "X123;2,5\r\nX124;3\r\n",
                  Frame("18", "839", "X123;2,5\r\nX124;3\r\n")},
        Tally{"high_bytes", "\xFF;1\r\n", Frame("5", "386", "\xFF;1\r\n")}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(VAVuzirud2, SuccessShowsTheScreenAndClosesThePort) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", "A;1\r\n");
  auto t = RunTransfer(c, "serial ?\nwait 5s\nserial o\nscreen\nkey ENT\n");
  EXPECT_EQ(t.result, 111);
  EXPECT_NE(t.r.screens.find("|  Positivo dal PC!  |"), std::string::npos) << t.r.screens;
  EXPECT_NE(t.r.trace.find("INT 33 AX=04"), std::string::npos);
  // 6F is "o", the verdict as it was read from the port.
  EXPECT_NE(t.r.trace.find("INT 33 AX=0100 BX=0000 CX=0000 DX=0000 => AX=006F"),
            std::string::npos);
}

// Each "k" rejects a frame and leads to a new attempt that connects again, so an ETX precedes all
// three copies of the frame.
TEST(VAVuzirud2, ThreeAttemptsWithGrowingPauses) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", "A;1\r\n");
  auto t = RunTransfer(c,
                       "serial ?\nwait 5s\nserial k\nwait 2s\n"
                       "serial ?\nwait 6s\nserial k\nwait 2s\n"
                       "serial ?\nwait 6s\nserial o\nkey ENT\n");
  EXPECT_EQ(t.result, 111) << t.r.note;
  const std::string frame = Frame("5", "196", "A;1\r\n");
  EXPECT_EQ(Text(t.r.sent), "\x03" + frame + "\x03" + frame + "\x03" + frame);
  auto v = SentBytes(t.r.trace);
  ASSERT_EQ(v.size(), 3 * (frame.size() + 1));
  for (int attempt = 0; attempt < 3; ++attempt) {
    // One attempt takes the frame plus its ETX, so this index is the first byte of the frame
    // itself.
    size_t start = attempt * (frame.size() + 1) + 1;  // after the ETX of the connection
    // Attempts counted from 0 pause 0, 66 and 132 units, which gives gaps of 0.028, 3.988 and
    // 7.948 ms.
    double wait = attempt * 66 * kUnits + kPoll;     // between two data bytes
    EXPECT_NEAR(v[start + 2].t - v[start + 1].t, wait, 2e-6) << attempt;
  }
  // The port stays open between attempts and is closed once at the end.
  EXPECT_EQ(Occurrences(t.r.trace, "INT 33 AX=04"), 1);
}

// After the third "k" there is no fourth connection. The result is 132 and the frame file is
// removed as after a success.
TEST(VAVuzirud2, ThreeRefusalsEndInFailure) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", "A;1\r\n");
  auto t = RunTransfer(c,
                       "serial ?\nwait 5s\nserial k\nwait 2s\n"
                       "serial ?\nwait 6s\nserial k\nwait 2s\n"
                       "serial ?\nwait 6s\nserial k\nscreen\nkey ENT\n");
  EXPECT_EQ(t.result, 132);
  EXPECT_TRUE(test::GoldenDumps(t.r));  // the failure screen
  EXPECT_FALSE(c.Exists("KVSCARIC.TXT"));
}

TEST(VAVuzirud2, ScreensOfTheAttempts) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", "A;1\r\n");
  // No second "?" is sent, so the 27 arrives while attempt 2 is still connecting.
  auto t = RunTransfer(c, "screen\nserial ?\nwait 5s\nserial k\nscreen\nwait 5s\nserial \\x1b\n");
  EXPECT_EQ(t.result, 132);
  EXPECT_TRUE(test::GoldenDumps(t.r));  // attempt 1, then attempt 2
  EXPECT_TRUE(test::Golden(t.r));       // " Ricevuto:[] [027]" on row 6
  // The two-tone run after the rejection, then the abort run.
  EXPECT_NE(t.r.trace.find("INT 31 AX=0008 BX=0001"), std::string::npos);
}

// Keys typed while connecting go to the PC as they are, but ESC is sent as 84 hex, which is 132,
// the same number that is returned.
TEST(VAVuzirud2, EscWhileConnectingSends132WithoutClosing) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", "A;1\r\n");
  auto t = RunTransfer(c, "key 5\nkey ESC\n");
  EXPECT_EQ(t.result, 132);
  // The literal is split because "\x035" would be read as a single hex escape.
  EXPECT_EQ(Text(t.r.sent), "\x03" "5\x84");
  EXPECT_EQ(t.r.trace.find("INT 33 AX=04"), std::string::npos);
  EXPECT_EQ(Occurrences(t.r.trace, " INT 31 "), 1 + 16);
  EXPECT_FALSE(c.Exists("KVSCARIC.TXT"));
}

// A 27 received from the PC ends the connection phase like the ESC key, with the port left open.
// Other bytes than "?" do not connect.
TEST(VAVuzirud2, The27FromThePcWhileConnecting) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", "A;1\r\n");
  auto t = RunTransfer(c, "serial x\nwait 2s\nserial \\x1b\n");
  EXPECT_EQ(t.result, 132);
  // "x" only starts a new cycle: another ETX.
  EXPECT_EQ(Text(t.r.sent).substr(0, 2), "\x03\x03");
  EXPECT_EQ(t.r.trace.find("INT 33 AX=04"), std::string::npos);
  EXPECT_FALSE(c.Exists("KVSCARIC.TXT"));
}

// The same byte that leaves the port open during connection closes it once the frame has been
// sent.
TEST(VAVuzirud2, The27FromThePcWhileAwaitingTheVerdictClosesThePort) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", "A;1\r\n");
  auto t = RunTransfer(c, "serial ?\nwait 5s\nserial \\x1b\n");
  EXPECT_EQ(t.result, 132);
  EXPECT_EQ(Occurrences(t.r.trace, "INT 33 AX=04"), 1);
  EXPECT_TRUE(test::Golden(t.r));  // "Ricevuto:[] [027]" on row 4
  EXPECT_FALSE(c.Exists("KVSCARIC.TXT"));
}

// The typed "o" is passed on to the PC and appears among the sent bytes, but the wait goes on
// until an "o" arrives from the port.
TEST(VAVuzirud2, ATypedOIsNotTheVerdict) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", "A;1\r\n");
  auto t = RunTransfer(c, "serial ?\nwait 5s\nkey o\nwait 1s\nscreen\nserial o\nkey ENT\n");
  EXPECT_EQ(t.result, 111);
  EXPECT_EQ(Text(t.r.sent), "\x03" + Frame("5", "196", "A;1\r\n") + "o");
  EXPECT_TRUE(test::GoldenDumps(t.r));  // "Inviato:[o] [111]" on row 5
}

// A PC whose verdict arrives in the same poll as a key, which a script cannot
// stage (it brings one event at a time): the "?" at the first poll; the "o"
// and the key "x" together once the frame is out; ENT whenever the program
// blocks for a key; ESC after a minute, so that a verdict lost to the key
// ends the transfer instead of waiting for ever.
class VerdictBesideAKey final : public vi630::Source {
 public:
  // Nothing is scheduled here; events are delivered from Poll and WaitForKey.
  void Update(vi630::Terminal&) override {}
  // `stage_` advances after a delivered event, so each one happens once and in order. The clock
  // counts microseconds: the verdict is due after 2 s and the fallback ESC after 60 s.
  void Poll(vi630::Terminal& t) override {
    const uint64_t now = t.clock.now;
    if (stage_ == 0) {
      Arrive(t, '?');
    } else if (stage_ == 1 && now > 2'000'000) {
      // Byte and key are both queued before Poll returns, so the program finds them together.
      Arrive(t, 'o');
      t.keypad.queue.push_back('x');
    } else if (stage_ == 2 && now > 60'000'000) {
      t.keypad.queue.push_back(TASTO_ESC);
    } else {
      // Returning here skips the increment, so a stage that is not yet due is tried again at the
      // next poll.
      return;
    }
    ++stage_;
  }
  void WaitForKey(vi630::Terminal& t) override { t.keypad.queue.push_back(TASTO_INVIO); }

 private:
  static void Arrive(vi630::Terminal& t, uint8_t byte) { t.port.Arrive(t, &byte, 1); }
  int stage_ = 0;
};

// The terminal is wired by hand because RunTransfer accepts nothing but a script. That also means
// setting the directory, starting the clock and collecting the sent bytes here.
TEST(VAVuzirud2, TheVerdictCountsWithAKeyInTheSamePoll) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", "A;1\r\n");
  vi630::Terminal t;
  VerdictBesideAKey pc;
  serial::NullLine line("script");
  std::string sent;
  host::RunWiring wiring;
  wiring.line = &line;
  wiring.sent = [&](uint8_t b) { sent.push_back(static_cast<char>(b)); };
  host::Wire(t, wiring);
  // The source has to be in place before RunProgram, or the "?" never arrives.
  t.source = &pc;
  dos::ImpostaDirectory(c.Path());
  t.clock.Start(false);
  int16_t result = -1;
  std::string message;
  host::RunProgram(t, [&] {
    ImpostaSeriale(57600, 8, "NONE", 1, "NULL");
    result = VAVuzirud2("LETTURE1.TXT");
    return 0;
  }, &message);
  EXPECT_EQ(result, 111) << message;
  // The key still went to the PC, and the verdict ended the wait.
  EXPECT_EQ(sent, "\x03" + Frame("5", "196", "A;1\r\n") + "x");
  EXPECT_FALSE(c.Exists("KVSCARIC.TXT"));
}

// ESC at this stage also notifies the PC with 84 hex, but unlike ESC while connecting it closes
// the port.
TEST(VAVuzirud2, EscWhileAwaitingTheVerdict) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", "A;1\r\n");
  auto t = RunTransfer(c, "serial ?\nwait 5s\nkey ESC\n");
  EXPECT_EQ(t.result, 132);
  EXPECT_EQ(Text(t.r.sent).back(), '\x84');
  EXPECT_EQ(Occurrences(t.r.trace, "INT 33 AX=04"), 1);
}

TEST(VAVuzirud2, EscDuringTheSend) {
  test::ScratchDir c;
  std::string data;
  // 50 lines of 14 bytes make 700. At 3.988 ms a byte the second attempt needs about 2.8 s, so an
  // ESC one second after the "?" falls inside it.
  for (int i = 0; i < 50; ++i) data += "0123456789;1\r\n";
  c.Write("LETTURE1.TXT", data);
  // Attempt 2 sends at 66 units a byte; ESC comes in the middle.
  auto t = RunTransfer(c, "serial ?\nwait 5s\nserial k\nwait 2s\nserial ?\nwait 1s\nkey ESC\n");
  EXPECT_EQ(t.result, 132);
  EXPECT_EQ(Occurrences(t.r.trace, "INT 33 AX=04"), 1);
  EXPECT_FALSE(c.Exists("KVSCARIC.TXT"));
  // The first attempt sent all 700 bytes, so a total below 1400 shows that the second was cut
  // short.
  EXPECT_LT(t.r.sent.size(), 2 * data.size());
}

// Without an export no new frame can be built, and the valid one left on disk must not go out in
// its place. Only the connection's ETX is sent. The PC's "o" still ends the transfer with 111.
TEST(VAVuzirud2, MissingSourceDoesNotResendAnOldFrame) {
  test::ScratchDir c;
  c.Write("KVSCARIC.TXT", Frame("5", "196", "A;1\r\n"));
  // The first ENT answers the missing-file message, the second leaves the final screen.
  auto t = RunTransfer(c, "serial ?\nscreen\nkey ENT\nwait 3s\nserial o\nkey ENT\n");
  EXPECT_EQ(t.result, 111);
  EXPECT_EQ(Text(t.r.sent), "\x03");
  EXPECT_TRUE(test::GoldenDumps(t.r));  // "File KVSCARIC.TXT non presente!!"
}

// Limited to writing the frame file, so the export can still be read.
bool FrameFault(dos::Passo step, const char* name) {
  return step == dos::Passo::Scrittura && std::string(name) == "KVSCARIC.TXT";
}

TEST(VAVuzirud2, UnwritableFrameStopsTheProgram) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", "A;1\r\n");
  dos::ImpostaGuasto(FrameFault);
  auto t = RunTransfer(c, "key ENT\n");
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(t.r.status, 1);
  EXPECT_NE(t.r.note.find("KVSCARIC.TXT"), std::string::npos) << t.r.note;
  // Not even the ETX goes out: the frame is written before the connection starts.
  EXPECT_TRUE(t.r.sent.empty());
  // A failed write must not leave a partial frame.
  EXPECT_FALSE(c.Exists("KVSCARIC.TXT"));
}

}  // namespace
