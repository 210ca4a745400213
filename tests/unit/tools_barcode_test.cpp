// Barcode analysis: the symbology of every firmware code, as mapped and as
// shown after a read, and the inactivity close.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/cp437.h"
#include "tests/unit/golden_support.h"
#include "tests/unit/session_support.h"
#include "tools/tools.h"

namespace {

struct Symbology {
  int bl;
  int16_t kind;  // the index into TipiBarcode, whose name row 6 shows
};

void PrintTo(const Symbology& s, std::ostream* os) { *os << "BL=" << s.bl; }

std::string Utf8(const char* cp437) {
  std::string out;
  for (const char* c = cp437; *c; ++c) cp437::AggiungiUtf8(out, static_cast<uint8_t>(*c));
  return out;
}

class Symbologies : public ::testing::TestWithParam<Symbology> {};

TEST_P(Symbologies, NameAndRegistersAfterARead) {
  const Symbology& p = GetParam();
  REGS r{};
  r.h.bl = static_cast<uint8_t>(p.bl);
  EXPECT_EQ(TipoBarcode(r), p.kind);

  test::ScratchDir dir;
  char script[96];
  std::snprintf(script, sizeof script, "scanner %02x 5a a5\nscan 4006381333931\nscreen\nkey ESC\n",
                p.bl);
  auto result = test::RunOnTerminal(dir, script, [] {
    VisualizzaBarcodeType();
    return 0;
  });
  ASSERT_EQ(result.status, 0) << result.error << result.note;
  char registers[32];
  std::snprintf(registers, sizeof registers, "AH:5aH BH:a5H BL:%02xH", p.bl);
  // The name fills row 6 and the register line row 7 (dump of the read).
  std::string expected = "|" + Utf8(TipiBarcode[p.kind]) + "|\n|" + registers + "|\n";
  EXPECT_NE(result.screens.find(expected), std::string::npos) << result.screens;
}

// The names themselves are pinned by the scenario tools_barcode_types.
INSTANTIATE_TEST_SUITE_P(
    Table, Symbologies,
    ::testing::Values(Symbology{0x00, 0}, Symbology{0x01, 1}, Symbology{0x02, 2},
                      Symbology{0x03, 3}, Symbology{0x04, 4}, Symbology{0x05, 5},
                      Symbology{0x06, 6}, Symbology{0x07, 7}, Symbology{0x08, 8},
                      Symbology{0x09, 9}, Symbology{0x0A, 0}, Symbology{0x10, 0},
                      Symbology{0x11, 10}, Symbology{0x12, 11}, Symbology{0x13, 12},
                      Symbology{0x14, 13}, Symbology{0x15, 0}, Symbology{0xFF, 0}),
    [](const auto& test) {
      char n[8];
      std::snprintf(n, sizeof n, "BL%02X", test.param.bl);
      return std::string(n);
    });

TEST(TipoBarcode, EveryCodeNotListedIsUnknown) {
  const int listedTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x11, 0x12, 0x13, 0x14};
  for (int bl = 0; bl < 256; ++bl) {
    REGS r{};
    r.h.bl = static_cast<uint8_t>(bl);
    r.h.ah = 0x13;  // only BL decides
    r.h.bh = 0x01;
    bool listed = false;
    for (int e : listedTypes) listed |= e == bl;
    int16_t kind = TipoBarcode(r);
    ASSERT_GE(kind, 0);
    ASSERT_LT(kind, 14);
    EXPECT_EQ(kind != 0, listed) << "BL=" << bl;
  }
  for (const char* name : TipiBarcode) EXPECT_EQ(std::strlen(name), 20u);
}

TEST(VisualizzaBarcodeType, A49CharacterTextThenTheName) {
  test::ScratchDir dir;
  const std::string text(49, 'Q');
  auto r = test::RunOnTerminal(dir, "scan " + text + "\nscreen\nkey ESC\n", [] {
    VisualizzaBarcodeType();
    return 0;
  });
  EXPECT_TRUE(test::GoldenDumps(r));  // rows 4 and 5 of Q, nine on row 6, then the name over them
}

TEST(VisualizzaBarcodeType, ATooLongTextStaysInsideTheBuffer) {
  test::ScratchDir dir;
  // The scanner delivers no more than the buffer holds with its zero byte.
  auto r = test::RunOnTerminal(dir, "scan " + std::string(120, 'W') + "\nscreen\nkey ESC\n", [] {
    VisualizzaBarcodeType();
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(test::Golden(r));  // 49 W, the name and registers, the hint on row 8
}

TEST(VisualizzaBarcodeType, AKeyInTheTimeoutPassKeepsTheScreenOpen) {
  test::ScratchDir dir;
  // The key arrives as the count reaches 180 seconds: it becomes the end
  // key, so the screen stays open until ESC.
  auto r = test::RunOnTerminal(dir, "clock 2026-05-04 10:00:00\npace 0\nwait 180s\nkey 5\nwait 10s\nscreen\nkey ESC\n",
                       [] {
                         VisualizzaBarcodeType();
                         return 0;
                       });
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_NE(r.screens.find("Leggi il Barcode"), std::string::npos) << r.screens;
}

TEST(VisualizzaBarcodeType, AThreeMinuteListClosesTheScreenRightAfter) {
  test::ScratchDir dir;
  // Four minutes spent on a debug listing: its keys do not restart the
  // inactivity count, so the screen closes as soon as the listing ends.
  auto r = test::RunOnTerminal(dir,
                       "clock 2026-05-04 10:00:00\nkey F3\nscan AB\nwait 4m\nkey 1\nkey 2\nkey 3\n"
                       "wait 1s\n",
                       [] {
                         VisualizzaBarcodeType();
                         return 0;
                       });
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_GT(r.seconds, 240.0);
  EXPECT_LT(r.seconds, 241.0);
  EXPECT_NE(r.trace.rfind("AX=5100"), std::string::npos);  // scanner left off
}

}  // namespace
