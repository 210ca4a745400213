// The firmware operations: argument checks and the registers of each call.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/unit/session_support.h"
#include "platform/console.h"
#include "terminal/funzioni.h"

namespace {

using test::ScratchDir;
using test::TraceCalls;

// Runs `fn` and returns the interrupts it issued.
std::vector<std::string> Calls(std::function<void()> fn) {
  // Each call gets its own directory and terminal run, so no register state or port setting
  // carries over from one case to the next.
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "", [&] {
    fn();
    return 0;
  });
  // The trace is reduced to its interrupt lines in the order issued; the cases compare these
  // strings literally, register by register.
  return TraceCalls(r.trace);
}

// One row of the table below. The name becomes part of the gtest test name, so it must be unique
// and hold only letters and digits.
struct Case {
  const char* name;
  std::function<void()> call;
  std::vector<std::string> waits;
};

class Firmware : public ::testing::TestWithParam<Case> {};

// The whole list is compared, so an extra, missing or reordered interrupt fails as surely as a
// wrong register.
TEST_P(Firmware, IssuesTheRegistersOfItsContract) {
  EXPECT_EQ(Calls(GetParam().call), GetParam().waits);
}

// The beeper rows show AL as 9 minus the first argument: 3 gives 6 and 9 gives 0, while 10 counts
// as 0 and gives 9; a negative duration leaves BX at 0. For the scanner, 200 as a signed char is
// -56, hence off. In the serial rows the flow control text decides whether a BX=0200 call is made:
// "NULL" gives AX=1C00, "RTS/CTS" gives 1C02, and lower-case "none" gives no call at all.
INSTANTIATE_TEST_SUITE_P(
    Operations, Firmware,
    ::testing::Values(
        Case{"BeeperOverNineBecomesZero", [] { Beeper(10, 1); }, {"INT 31 AX=0009 BX=0001 CX=0000 DX=0000"}},
        Case{"BeeperNineNine", [] { Beeper(9, 9); }, {"INT 31 AX=0000 BX=0009 CX=0000 DX=0000"}},
        Case{"BeeperZeroZero", [] { Beeper(0, 0); }, {"INT 31 AX=0009 BX=0000 CX=0000 DX=0000"}},
        Case{"BeeperNegativeDuration", [] { Beeper(3, -1); }, {"INT 31 AX=0006 BX=0000 CX=0000 DX=0000"}},
        Case{"VolumeTwo", [] { BeeperVolume(2); }, {"INT 21 AX=1A02 BX=0300 CX=0000 DX=0000"}},
        Case{"VolumeThreeIsZero", [] { BeeperVolume(3); }, {"INT 21 AX=1A00 BX=0300 CX=0000 DX=0000"}},
        Case{"VolumeMinusOneIsZero", [] { BeeperVolume(-1); }, {"INT 21 AX=1A00 BX=0300 CX=0000 DX=0000"}},
        Case{"CursorTwoHides", [] { VisualizzaCursore(2); }, {"INT 10 AX=0500 BX=0000 CX=0000 DX=0000"}},
        Case{"CursorShown", [] { VisualizzaCursore(1); }, {"INT 10 AX=0501 BX=0000 CX=0000 DX=0000"}},
        Case{"ScannerTwoHundredIsNegativeSoOff",
             [] { AttivaScanner(static_cast<signed char>(200)); },
             {"INT 21 AX=5100 BX=0000 CX=0000 DX=0000"}},
        Case{"ScannerOn", [] { AttivaScanner(1); }, {"INT 21 AX=5101 BX=0000 CX=0000 DX=0000"}},
        Case{"BuzzerOn", [] { BuzzerControl(1); }, {"INT 21 AX=1A01 BX=0100 CX=0000 DX=0000"}},
        Case{"BuzzerSound", [] { BuzzerSound(); }, {"INT 21 AX=1A00 BX=0B00 CX=0000 DX=0000"}},
        Case{"CursorType", [] { CursorType(1); }, {"INT 10 AX=0601 BX=0000 CX=0000 DX=0000"}},
        Case{"BarcodeFunction", [] { AttivaBarcode(1); }, {"INT 21 AX=1F01 BX=0100 CX=0000 DX=0000"}},
        Case{"SmallFontTwiceInOrder",
             [] { AttivaSmallFont(); AttivaSmallFont(); },
             {"INT 09 AX=0100 BX=0000 CX=0000 DX=0000", "INT 09 AX=0201 BX=0000 CX=0000 DX=0000",
              "INT 09 AX=0100 BX=0000 CX=0000 DX=0000", "INT 09 AX=0201 BX=0000 CX=0000 DX=0000"}},
        Case{"LargeFont", [] { AttivaLargFont(); },
             {"INT 09 AX=0000 BX=0000 CX=0000 DX=0000", "INT 09 AX=0200 BX=0000 CX=0000 DX=0000"}},
        Case{"Kermit", [] { AttivaKermit(); }, {"INT 1F AX=0000 BX=0000 CX=0000 DX=0000"}},
        Case{"StandardSerialSetting",
             [] { ImpostaSeriale(57600, 8, "NONE", 1, "NULL"); },
             {"INT 21 AX=1CA1 BX=0100 CX=0000 DX=0000", "INT 21 AX=1C00 BX=0200 CX=0000 DX=0000",
              "INT 21 AX=1C03 BX=0400 CX=0000 DX=0000", "INT 33 AX=0303 BX=0400 CX=0000 DX=0000"}},
        Case{"UnknownFlowControlMakesNoFlowCall",
             [] { ImpostaSeriale(19200, 8, "NONE", 1, "none"); },
             {"INT 21 AX=1C81 BX=0100 CX=0000 DX=0000", "INT 21 AX=1C03 BX=0400 CX=0000 DX=0000",
              "INT 33 AX=0303 BX=0400 CX=0000 DX=0000"}},
        Case{"RtsCts",
             [] { ImpostaSeriale(9600, 7, "PARI", 2, "RTS/CTS"); },
             {"INT 21 AX=1C7E BX=0100 CX=0000 DX=0000", "INT 21 AX=1C02 BX=0200 CX=0000 DX=0000",
              "INT 21 AX=1C03 BX=0400 CX=0000 DX=0000", "INT 33 AX=0303 BX=0400 CX=0000 DX=0000"}},
        Case{"SendByte", [] { ApriSeriale(); InviaCarattere(0x41); },
             {"INT 33 AX=0300 BX=0000 CX=0000 DX=0000", "INT 33 AX=0241 BX=0000 CX=0000 DX=0000"}},
        Case{"Close", [] { ChiudiSeriale(); }, {"INT 33 AX=0400 BX=0000 CX=0000 DX=0000"}}),
    [](const auto& test) { return std::string(test.param.name); });

struct Line {
  uint16_t baud;
  uint8_t bit;
  const char* parity;
  uint8_t stop;
  uint8_t expected;
};

// In these rows the high digit follows the baud rate (110 gives 0, 9600 gives 7, 57600 gives A)
// and the low digit the other three settings. Matching is case sensitive: "pari" ends in 1 just as
// "NONE" does. With 9 data bits and 3 stop bits the low digit falls to 0.
TEST(SerialSettings, LineSettingsByte) {
  const Line cases[] = {
      {57600, 8, "NONE", 1, 0xA1}, {19200, 8, "NONE", 1, 0x81}, {9600, 7, "PARI", 2, 0x7E},
      {1200, 8, "DISPARI", 1, 0x45}, {110, 8, "NONE", 1, 0x01},  {38400, 8, "pari", 1, 0x91},
      {150, 9, "NONE", 3, 0x10},
  };
  // The int casts make a failure print the uint8_t settings as numbers instead of characters.
  for (const auto& c : cases)
    EXPECT_EQ(ByteImpostazioniSeriale(c.baud, c.bit, c.parity, c.stop), c.expected)
        << c.baud << " " << int(c.bit) << " " << c.parity << " " << int(c.stop);
}

TEST(Serial, ReceiveReportsAByteOnlyWithAhZero) {
  ScratchDir d;
  std::vector<int> received;
  int empties = 0;
  auto r = test::RunOnTerminal(d, "pace 0\nserial AB\nwait 1s\n", [&] {
    ImpostaSeriale(57600, 8, "NONE", 1, "NULL");
    // Five reads against two scripted bytes: two must deliver and three must come back empty,
    // without blocking.
    for (int i = 0; i < 5; ++i) {
      REGS x = RiceviCarattere();
      // AH decides, not AL: the first delivery returns AX=0041, which is AH 0 and AL 'A'.
      if (x.h.ah == 0) received.push_back(x.h.al);
      else ++empties;
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_EQ(received, (std::vector<int>{'A', 'B'}));
  EXPECT_EQ(empties, 3);
  // Only the receives that delivered are logged, with what came back.
  EXPECT_NE(r.trace.find("INT 33 AX=0100 BX=0000 CX=0000 DX=0000 => AX=0041 BX=0000"), std::string::npos)
      << r.trace;
  // The newline in the pattern matches only a receive logged without a "=>" result, which is how
  // an empty one would show up.
  EXPECT_EQ(r.trace.find("AX=0100 BX=0000 CX=0000 DX=0000\n"), std::string::npos);
}

TEST(Serial, ClosedPortDropsWhatIsSent) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "", [] {
    // The same call is made before opening, while open and after closing; only the middle byte may
    // reach the line.
    InviaCarattere('x');
    ApriSeriale();
    InviaCarattere('y');
    ChiudiSeriale();
    InviaCarattere('z');
    return 0;
  });
  EXPECT_EQ(std::string(r.sent.begin(), r.sent.end()), "y");
}

TEST(Serial, SendsAtTheLineSpeedFromASixteenByteBuffer) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "", [&] {
    // This also leaves the port open: no ApriSeriale follows, yet all 17 bytes are sent.
    ImpostaSeriale(9600, 8, "NONE", 1, "NULL");
    for (int i = 0; i < 16; ++i) InviaCarattere('a');
    // 'b' is 0x62, so the trace shows this call as AX=0262; its time of zero proves that the
    // sixteen sends before it did not wait.
    InviaCarattere('b');
    return 0;
  });
  ASSERT_EQ(r.sent.size(), 17u);
  // The first 16 bytes go into the buffer at once; the 17th waits for the
  // first to leave (10 bits at 9600 baud: 1042 us), and all leave by 17 x.
  EXPECT_NE(r.trace.find("t=0.000000 INT 33 AX=0262"), std::string::npos) << r.trace;
  // 17 bytes at 10 bits each take about 17.708 ms; the bounds are 17.697 and 17.731 ms. The run's
  // time thus includes emptying the buffer after the program has returned.
  EXPECT_GE(r.seconds, 17 * 0.001041);
  EXPECT_LT(r.seconds, 17 * 0.001043);
}

TEST(Scanner, DeliversTheCodeWithItsStatusBytes) {
  ScratchDir d;
  std::string got;
  REGS result{};
  // The three hex bytes of the script line come back in BL, AH and BH, in that order.
  auto r = test::RunOnTerminal(d, "scanner 11 5a 01\nscan 12345\n", [&] {
    AttivaScanner(1);
    char buffer[128] = {};
    for (;;) {
      result = LeggiCodiceScanner(buffer);
      // A nonzero AL means no code yet, so the program polls until it turns zero.
      if (result.h.al == 0) break;
    }
    got = buffer;
    return 0;
  });
  EXPECT_EQ(got, "12345");
  EXPECT_EQ(result.h.bl, 0x11);
  EXPECT_EQ(result.h.ah, 0x5a);
  EXPECT_EQ(result.h.bh, 0x01);
  EXPECT_NE(r.trace.find("INT 21 AX=5000 BX=0000 CX=0000 DX=0100 => AX=5A00 BX=0111"), std::string::npos)
      << r.trace;
}

TEST(Scanner, NeverWritesPastTheCallersBuffer) {
  ScratchDir d;
  std::string got;
  auto r = test::RunOnTerminal(d, "scan 0123456789ABCDEF\n", [&] {
    AttivaScanner(1);
    // The guard lies directly behind the small buffer, so the first byte written too far changes
    // it.
    struct {
      char small[10];
      char guard[4];
    } b{};
    std::memcpy(b.guard, "GGGG", 4);
    while (LeggiCodiceScanner(b.small, sizeof b.small).h.al != 0) {}
    // Of the 16 characters, 9 fit in the 10 bytes with the terminator. The guard has no terminator
    // of its own and needs its length given.
    got = std::string(b.small) + "|" + std::string(b.guard, 4);
    return 0;
  });
  EXPECT_EQ(got, "012345678|GGGG");
}

TEST(Scanner, ScanWhileOffIsDroppedWithANote) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "scan 999\nkey 1\n", [] {
    AttivaScanner(0);
    // Waiting for the key keeps the program running until the script has passed its scan line.
    getch();
    return 0;
  });
  EXPECT_NE(r.note.find("scan dropped"), std::string::npos);
}

TEST(Interrupt, UnknownCallIsLoggedAndIgnored) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "", [] {
    REGS x{};
    x.h.ah = 0x77;
    // The same registers serve as input and output. The later INT 45 is still logged with AX=7700,
    // so an unknown call must leave AX as it was.
    int86(0x21, &x, &x);
    int86(0x21, &x, &x);
    int86(0x45, &x, &x);
    return 0;
  });
  EXPECT_NE(r.trace.find("INT 21 AX=7700"), std::string::npos);
  EXPECT_NE(r.trace.find("INT 45 AX=7700"), std::string::npos);
  // This must hold for the next check to mean anything: that one searches from just past the first
  // note and expects no second, although the call was made twice.
  EXPECT_NE(r.note.find("unknown firmware call INT 21h AH=77h"), std::string::npos);
  // Noted once per kind of call.
  EXPECT_EQ(r.note.find("INT 21h AH=77h", r.note.find("INT 21h AH=77h") + 1), std::string::npos);
}

}  // namespace
