// Start-up, the main loop, the fixed screens, the display's wrap and scroll,
// Ritardo, and the script runner's time rules.
#include <gtest/gtest.h>

#include "golden.h"
#include "helpers.h"
#include "input/input.h"
#include "platform/console.h"
#include "shell/grafica.h"
#include "terminal/funzioni.h"

namespace {

using test::Cartella;
using test::Interrupt;

const std::vector<std::string> kAvvio = {
    "INT 10 AX=0500 BX=0000 CX=0000 DX=0000",  // cursor hidden
    "INT 09 AX=0100 BX=0000 CX=0000 DX=0000",  // small font
    "INT 09 AX=0201 BX=0000 CX=0000 DX=0000",
    "INT 21 AX=1CA1 BX=0100 CX=0000 DX=0000",  // 57600 8N1
    "INT 21 AX=1C00 BX=0200 CX=0000 DX=0000",  // no flow control
    "INT 21 AX=1C03 BX=0400 CX=0000 DX=0000",
    "INT 33 AX=0303 BX=0400 CX=0000 DX=0000",  // port open
    "INT 21 AX=5100 BX=0000 CX=0000 DX=0000",  // scanner off
};

std::vector<std::string> Fine() {
  std::vector<std::string> v = {"INT 10 AX=0500 BX=0000 CX=0000 DX=0000"};
  for (int d = 0; d <= 8; ++d) {
    char s[64];
    std::snprintf(s, sizeof s, "INT 31 AX=%04X BX=0001 CX=0000 DX=0000", 9 - d);
    v.push_back(s);
  }
  return v;
}

std::vector<std::string> Concatena(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Avvio, StartUpInOrderThenNineRisingTonesOnCode27) {
  Cartella d;
  auto r = test::Corri(d, "key #27\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Interrupt(r.trace), Concatena(kAvvio, Fine()));
  EXPECT_TRUE(test::Golden(r));  // the main menu
  EXPECT_FALSE(r.cursorVisible);
}

TEST(Avvio, OtherKeysOnlyRedrawTheMenu) {
  Cartella d;
  auto r = test::Corri(d, "key ESC 5 6 7 8 9 0 ENT F1 LEFT\nscreen\nkey #27\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Interrupt(r.trace), Concatena(kAvvio, Fine()));
  EXPECT_TRUE(test::Golden(r));  // the main menu
}

TEST(Avvio, OneKeyPressedBeforeStartUpIsDiscardedTheSecondIsRead) {
  Cartella d;
  // "1" would open the acquisition (scanner on); it is discarded, and the
  // second key ends the program.
  auto r = test::Corri(d, "pace 0\nkey 1\nkey #27\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Interrupt(r.trace), Concatena(kAvvio, Fine()));
}

TEST(Avvio, ScriptRunningOutAtTheMenuEndsWithStatus3) {
  Cartella d;
  auto r = test::Corri(d, "key 5\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.note.find("script ran out"), std::string::npos);
}

TEST(Schermate, AcquisitionScreenCounter) {
  struct Caso {
    int16_t attuale, totale;
  } casi[] = {
      {-1, 0},  // 000 di 000
      {4, 5},
      {999, 1000},  // four-digit numbers run past column 20 onto row 8
  };
  for (const auto& c : casi) {
    Cartella d;
    auto r = test::Corri(d, "", [&] {
      SchermataAcquisizione(c.attuale, c.totale);
      return 0;
    });
    EXPECT_TRUE(test::Golden(r)) << c.attuale << " di " << c.totale;
    EXPECT_EQ(r.column, 1);
    EXPECT_EQ(r.row, 3);
  }
}

TEST(Schermate, FixedScreensCellForCell) {
  Cartella d;
  auto r = test::Corri(d, "", [] {
    VideataScaricoDati();
    return 0;
  });
  EXPECT_TRUE(test::Golden(r));
  // The 19-character last row leaves the cursor on row 8: nothing scrolled.
  EXPECT_EQ(r.row, 8);
  EXPECT_EQ(r.column, 20);
}

TEST(Schermate, EndOfProgramScreenWaitsForAKeyAndEndsWithStatus1NamingTheFile) {
  Cartella d;
  auto r = test::Corri(d, "key 1\n", [] {
    FineProgrammaPerFile("TMP.TXT");
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.note.find("TMP.TXT"), std::string::npos);
  EXPECT_TRUE(test::Golden(r));  // the end-of-program screen
}

TEST(Schermate, DayAndMonthNamesUseCodePage437) {
  EXPECT_STREQ(ng[1], "Luned\x8D");
  EXPECT_STREQ(ng[0], "Domenica");
  EXPECT_STREQ(nm[8], "Settembre");
  EXPECT_STREQ(nm[11], "Dicembre");
}

TEST(Display, WrapsAfterColumn20AndScrollsPastRow8) {
  Cartella d;
  auto r = test::Corri(d, "", [] {
    gotoxy(1, 8);
    cputs("ABCDEFGHIJKLMNOPQRST");  // 20 characters on row 8: scrolls at the last
    return 0;
  });
  EXPECT_EQ(r.rows[6], "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(r.rows[7], "                    ");
  EXPECT_EQ(r.row, 8);
  EXPECT_EQ(r.column, 1);

  auto w = test::Corri(d, "", [] {
    gotoxy(15, 2);
    cputs("0123456789");
    cprintf("\nx\ry");
    return 0;
  });
  EXPECT_EQ(w.rows[1], "              012345");
  EXPECT_EQ(w.rows[2], "6789                ");
  EXPECT_EQ(w.rows[3], "y                   ");
}

TEST(Ritardo, SixtyLoopStepsPerUnitAndNoneForZeroOrLess) {
  Cartella d;
  auto a = test::Corri(d, "", [] { Ritardo(0); Ritardo(-1); return 0; });
  EXPECT_EQ(a.seconds, 0);
  auto b = test::Corri(d, "", [] { Ritardo(1000); return 0; });
  EXPECT_DOUBLE_EQ(b.seconds, 0.060);
  auto c = test::Corri(d, "", [] { Ritardo(32767); return 0; });
  EXPECT_NEAR(c.seconds, 1.96602, 1e-9);
}

TEST(Script, KeysAreDueOnePaceAfterThePreviousWasDoneAndWaitsAdd) {
  Cartella d;
  auto r = test::Corri(d, "key 1\nkey 2\nwait 2s\nkey 3\npace 10ms\nkey 4\n", [&] {
    for (int i = 0; i < 4; ++i) getch();
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(r.seconds, 0.1 + 0.1 + 2.0 + 0.1 + 0.01, 1e-9);
}

TEST(Script, AScreenAfterAScanShowsTheStoredCode) {
  Cartella d;
  auto r = test::Corri(d, "scan 4711\nscreen\nkey ESC\n", [] {
    AttivaScanner(1);
    char b[128] = {};
    for (;;) {
      if (LeggiCodiceScanner(b).h.al == 0) {
        gotoxy(1, 3);
        cputs(b);
      }
      if (kbhit()) break;
    }
    getch();
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  ASSERT_NE(r.screens.find("--- screen 1 t="), std::string::npos);
  EXPECT_NE(r.screens.find("|4711                |"), std::string::npos) << r.screens;
}

TEST(Script, ParseErrorsNameTheLine) {
  struct Caso {
    const char* script;
    const char* messaggio;
  } casi[] = {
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
  for (const auto& c : casi) {
    Cartella d;
    auto r = test::Corri(d, c.script);
    EXPECT_EQ(r.status, 2) << c.script;
    EXPECT_NE(r.error.find(c.messaggio), std::string::npos) << r.error;
    EXPECT_TRUE(r.trace.empty());
  }
}

}  // namespace
