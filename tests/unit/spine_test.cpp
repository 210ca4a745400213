// Start-up, the main loop, the fixed screens, the display's wrap and scroll,
// Ritardo, and the script runner's time rules.
#include <gtest/gtest.h>

#include "tests/unit/golden_support.h"
#include "tests/unit/session_support.h"
#include "input/input.h"
#include "platform/console.h"
#include "shell/grafica.h"
#include "terminal/funzioni.h"

namespace {

using test::ScratchDir;
using test::TraceCalls;

// The trace of a start-up as TraceCalls returns it, with the times cut off. The tests compare it
// as part of one whole vector, so an extra, missing or reordered call fails them.
const std::vector<std::string> kStartUp = {
    "INT 10 AX=0500 BX=0000 CX=0000 DX=0000",  // cursor hidden
    "INT 09 AX=0100 BX=0000 CX=0000 DX=0000",  // small font
    "INT 09 AX=0201 BX=0000 CX=0000 DX=0000",
    "INT 21 AX=1CA1 BX=0100 CX=0000 DX=0000",  // 57600 8N1
    "INT 21 AX=1C00 BX=0200 CX=0000 DX=0000",  // no flow control
    "INT 21 AX=1C03 BX=0400 CX=0000 DX=0000",
    "INT 33 AX=0303 BX=0400 CX=0000 DX=0000",  // port open
    "INT 21 AX=5100 BX=0000 CX=0000 DX=0000",  // scanner off
};

// What the trace holds after the code 27 is read at the menu: the cursor call, then nine INT 31
// lines whose AX falls from 0009 (d = 0) to 0001 (d = 8).
std::vector<std::string> EndLines() {
  std::vector<std::string> v = {"INT 10 AX=0500 BX=0000 CX=0000 DX=0000"};
  for (int d = 0; d <= 8; ++d) {
    char s[64];
    std::snprintf(s, sizeof s, "INT 31 AX=%04X BX=0001 CX=0000 DX=0000", 9 - d);
    v.push_back(s);
  }
  return v;
}

// `a` is taken by value, so the shared kStartUp is copied and stays as it is.
std::vector<std::string> Concatenate(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(StartUp, StartUpInOrderThenNineRisingTonesOnCode27) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "key #27\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(TraceCalls(r.trace), Concatenate(kStartUp, EndLines()));
  EXPECT_TRUE(test::Golden(r));  // the main menu
  EXPECT_FALSE(r.cursorVisible);
}

// ESC stands here among the keys that do not end the program; only `key #27` does. As the trace
// must equal that of a run with no other key, none of these keys may cause a traced call.
TEST(StartUp, OtherKeysOnlyRedrawTheMenu) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "key ESC 5 6 7 8 9 0 ENT F1 LEFT\nscreen\nkey #27\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(TraceCalls(r.trace), Concatenate(kStartUp, EndLines()));
  EXPECT_TRUE(test::Golden(r));  // the main menu
}

// `pace 0` drops the usual 0.1 s before each key, so both are due at once. Had the 1 been read,
// the scanner call would stand between the two halves of the expected trace.
TEST(StartUp, OneKeyPressedBeforeStartUpIsDiscardedTheSecondIsRead) {
  ScratchDir d;
  // "1" would open the acquisition (scanner on); it is discarded, and the
  // second key ends the program.
  auto r = test::RunOnTerminal(d, "pace 0\nkey 1\nkey #27\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(TraceCalls(r.trace), Concatenate(kStartUp, EndLines()));
}

TEST(StartUp, ScriptRunningOutAtTheMenuEndsWithStatus3) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "key 5\n");
  // Status 3 keeps this end apart from 0 for a normal end, 1 for the end-of-program screen and 2
  // for a script that does not parse.
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.note.find("script ran out"), std::string::npos);
}

TEST(Screens, AcquisitionScreenCounter) {
  // `current` counts from 0 and is shown one higher: -1 gives 000, and 999 gives the four digits
  // of 1000.
  struct Case {
    int16_t current, total;
  } cases[] = {
      {-1, 0},  // 000 di 000
      {4, 5},
      {999, 1000},  // four-digit numbers run past column 20 onto row 8
  };
  for (const auto& c : cases) {
    ScratchDir d;
    auto r = test::RunOnTerminal(d, "", [&] {
      SchermataAcquisizione(c.current, c.total);
      return 0;
    });
    EXPECT_TRUE(test::Golden(r)) << c.current << " di " << c.total;
    // The cursor ends at the same place in each case, even when the digits have run onto row 8.
    EXPECT_EQ(r.column, 1);
    EXPECT_EQ(r.row, 3);
  }
}

TEST(Screens, FixedScreensCellForCell) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "", [] {
    VideataScaricoDati();
    return 0;
  });
  EXPECT_TRUE(test::Golden(r));
  // The 19-character last row leaves the cursor on row 8: nothing scrolled.
  EXPECT_EQ(r.row, 8);
  // One more character would fill column 20 and scroll the screen, as the Display test below
  // shows.
  EXPECT_EQ(r.column, 20);
}

TEST(Screens, EndOfProgramScreenWaitsForAKeyAndEndsWithStatus1NamingTheFile) {
  ScratchDir d;
  // The key answers the screen's wait; the script has no other input to give. Status 1 cannot come
  // from the piece, which would return 0.
  auto r = test::RunOnTerminal(d, "key 1\n", [] {
    FineProgrammaPerFile("TMP.TXT");
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.note.find("TMP.TXT"), std::string::npos);
  EXPECT_TRUE(test::Golden(r));  // the end-of-program screen
}

// Both tables count from 0, the days from Sunday. Byte 8Dh is ì in one display cell, where UTF-8
// would take two bytes.
TEST(Screens, DayAndMonthNamesUseCodePage437) {
  EXPECT_STREQ(ng[1], "Luned\x8D");
  EXPECT_STREQ(ng[0], "Domenica");
  EXPECT_STREQ(nm[8], "Settembre");
  EXPECT_STREQ(nm[11], "Dicembre");
}

TEST(Display, WrapsAfterColumn20AndScrollsPastRow8) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "", [] {
    gotoxy(1, 8);
    cputs("ABCDEFGHIJKLMNOPQRST");  // 20 characters on row 8: scrolls at the last
    return 0;
  });
  // `rows` counts from 0, so this is row 7: the text moved up as soon as its 20th character was
  // written, without waiting for a 21st.
  EXPECT_EQ(r.rows[6], "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(r.rows[7], "                    ");
  EXPECT_EQ(r.row, 8);
  EXPECT_EQ(r.column, 1);

  auto w = test::RunOnTerminal(d, "", [] {
    gotoxy(15, 2);
    cputs("0123456789");
    // The newline also returns to column 1: x lands there on row 4 and y overwrites it after the
    // \r. If the column were kept, x would remain at column 5.
    cprintf("\nx\ry");
    return 0;
  });
  EXPECT_EQ(w.rows[1], "              012345");
  EXPECT_EQ(w.rows[2], "6789                ");
  EXPECT_EQ(w.rows[3], "y                   ");
}

// A step takes one simulated microsecond: 1000 units are 60,000 steps, or 0.060 s, and 32767 units
// are 1,966,020 steps, a count too large for 16 bits.
TEST(Ritardo, SixtyLoopStepsPerUnitAndNoneForZeroOrLess) {
  ScratchDir d;
  auto a = test::RunOnTerminal(d, "", [] { Ritardo(0); Ritardo(-1); return 0; });
  EXPECT_EQ(a.seconds, 0);
  auto b = test::RunOnTerminal(d, "", [] { Ritardo(1000); return 0; });
  EXPECT_DOUBLE_EQ(b.seconds, 0.060);
  auto c = test::RunOnTerminal(d, "", [] { Ritardo(32767); return 0; });
  EXPECT_NEAR(c.seconds, 1.96602, 1e-9);
}

TEST(Script, KeysAreDueOnePaceAfterThePreviousWasDoneAndWaitsAdd) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "key 1\nkey 2\nwait 2s\nkey 3\npace 10ms\nkey 4\n", [&] {
    for (int i = 0; i < 4; ++i) getch();
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  // The keys fall due at 0.1, 0.2, 2.3 and 2.31 s: the wait comes on top of the pace, and the new
  // pace applies from key 4 on.
  EXPECT_NEAR(r.seconds, 0.1 + 0.1 + 2.0 + 0.1 + 0.01, 1e-9);
}

TEST(Script, AScreenAfterAScanShowsTheStoredCode) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "scan 4711\nscreen\nkey ESC\n", [] {
    AttivaScanner(1);
    char b[128] = {};
    for (;;) {
      // The scanner is read before the keyboard is polled, so a code that has arrived is drawn
      // before ESC can end the loop.
      if (LeggiCodiceScanner(b).h.al == 0) {
        gotoxy(1, 3);
        cputs(b);
      }
      if (kbhit()) break;
    }
    // kbhit only reports the key; this takes it.
    getch();
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  ASSERT_NE(r.screens.find("--- screen 1 t="), std::string::npos);
  EXPECT_NE(r.screens.find("|4711                |"), std::string::npos) << r.screens;
}

TEST(Script, ParseErrorsNameTheLine) {
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"key 1\nfrobnicate\n", "script:2: unknown word 'frobnicate'"},
      {"\n# note\nkey ENTER\n", "script:3: unknown key 'ENTER'"},
      {"wait 3 seconds\n", "script:1: wait needs one duration"},
      {"pace fast\n", "script:1: pace needs one duration"},
      {"scanner 13 00\n", "script:1: scanner needs three hexadecimal bytes"},
      {"clock 2026-02-30 10:00:00\n", "script:1: clock needs a date and time"},
      {"scan abc\\q\n", "script:1: unknown escape \\q"},
      {"serial \\x4\n", "script:1: unknown escape \\x"},
      {"screen now\n", "script:1: screen takes no arguments"},
      {"key #99999\n", "script:1: key code '#99999' out of range"},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    auto r = test::RunOnTerminal(d, c.script);
    EXPECT_EQ(r.status, 2) << c.script;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    // Nothing ran, not even the start-up calls, although the first case opens with a good line.
    EXPECT_TRUE(r.trace.empty());
  }
}

}  // namespace
