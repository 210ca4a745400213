// Barcode analysis: the symbology of every firmware code, as mapped and as
// shown after a read, and the inactivity close.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/cp437.h"
#include "tests/unit/golden.h"
#include "tests/unit/helpers.h"
#include "tools/tools.h"

namespace {

struct Simbologia {
  int bl;
  int16_t tipo;  // the index into TipiBarcode, whose name row 6 shows
};

void PrintTo(const Simbologia& s, std::ostream* os) { *os << "BL=" << s.bl; }

std::string Utf8(const char* cp437) {
  std::string out;
  for (const char* c = cp437; *c; ++c) cp437::AggiungiUtf8(out, static_cast<uint8_t>(*c));
  return out;
}

class Simbologie : public ::testing::TestWithParam<Simbologia> {};

TEST_P(Simbologie, NomeERegistriDopoUnaLettura) {
  const Simbologia& p = GetParam();
  REGS r{};
  r.h.bl = static_cast<uint8_t>(p.bl);
  EXPECT_EQ(TipoBarcode(r), p.tipo);

  test::Cartella dir;
  char script[96];
  std::snprintf(script, sizeof script, "scanner %02x 5a a5\nscan 4006381333931\nscreen\nkey ESC\n",
                p.bl);
  auto esito = test::Corri(dir, script, [] {
    VisualizzaBarcodeType();
    return 0;
  });
  ASSERT_EQ(esito.status, 0) << esito.error << esito.note;
  char registri[32];
  std::snprintf(registri, sizeof registri, "AH:5aH BH:a5H BL:%02xH", p.bl);
  // The name fills row 6 and the register line row 7 (dump of the read).
  std::string atteso = "|" + Utf8(TipiBarcode[p.tipo]) + "|\n|" + registri + "|\n";
  EXPECT_NE(esito.screens.find(atteso), std::string::npos) << esito.screens;
}

// The names themselves are pinned by the scenario tools_barcode_types.
INSTANTIATE_TEST_SUITE_P(
    Tabella, Simbologie,
    ::testing::Values(Simbologia{0x00, 0}, Simbologia{0x01, 1}, Simbologia{0x02, 2},
                      Simbologia{0x03, 3}, Simbologia{0x04, 4}, Simbologia{0x05, 5},
                      Simbologia{0x06, 6}, Simbologia{0x07, 7}, Simbologia{0x08, 8},
                      Simbologia{0x09, 9}, Simbologia{0x0A, 0}, Simbologia{0x10, 0},
                      Simbologia{0x11, 10}, Simbologia{0x12, 11}, Simbologia{0x13, 12},
                      Simbologia{0x14, 13}, Simbologia{0x15, 0}, Simbologia{0xFF, 0}),
    [](const auto& info) {
      char n[8];
      std::snprintf(n, sizeof n, "BL%02X", info.param.bl);
      return std::string(n);
    });

TEST(TipoBarcode, OgniCodiceNonElencatoESconosciuto) {
  const int elencati[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x11, 0x12, 0x13, 0x14};
  for (int bl = 0; bl < 256; ++bl) {
    REGS r{};
    r.h.bl = static_cast<uint8_t>(bl);
    r.h.ah = 0x13;  // only BL decides
    r.h.bh = 0x01;
    bool elencato = false;
    for (int e : elencati) elencato |= e == bl;
    int16_t tipo = TipoBarcode(r);
    ASSERT_GE(tipo, 0);
    ASSERT_LT(tipo, 14);
    EXPECT_EQ(tipo != 0, elencato) << "BL=" << bl;
  }
  for (const char* nome : TipiBarcode) EXPECT_EQ(std::strlen(nome), 20u);
}

TEST(VisualizzaBarcodeType, UnTestoDi49CaratteriPoiIlNome) {
  test::Cartella dir;
  const std::string testo(49, 'Q');
  auto r = test::Corri(dir, "scan " + testo + "\nscreen\nkey ESC\n", [] {
    VisualizzaBarcodeType();
    return 0;
  });
  EXPECT_TRUE(test::GoldenDumps(r));  // rows 4 and 5 of Q, nine on row 6, then the name over them
}

TEST(VisualizzaBarcodeType, UnTestoTroppoLungoNonEsceDalBuffer) {
  test::Cartella dir;
  // The scanner delivers no more than the buffer holds with its zero byte.
  auto r = test::Corri(dir, "scan " + std::string(120, 'W') + "\nscreen\nkey ESC\n", [] {
    VisualizzaBarcodeType();
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(test::Golden(r));  // 49 W, the name and registers, the hint on row 8
}

TEST(VisualizzaBarcodeType, UnTastoNelPassaggioDelTimeoutTieneApertoLoSchermo) {
  test::Cartella dir;
  // The key arrives as the count reaches 180 seconds: it becomes the end
  // key, so the screen stays open until ESC.
  auto r = test::Corri(dir, "clock 2026-05-04 10:00:00\npace 0\nwait 180s\nkey 5\nwait 10s\nscreen\nkey ESC\n",
                       [] {
                         VisualizzaBarcodeType();
                         return 0;
                       });
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_NE(r.screens.find("Leggi il Barcode"), std::string::npos) << r.screens;
}

TEST(VisualizzaBarcodeType, UnaListaDiTreMinutiChiudeLoSchermoSubitoDopo) {
  test::Cartella dir;
  // Four minutes spent on a debug listing: its keys do not restart the
  // inactivity count, so the screen closes as soon as the listing ends.
  auto r = test::Corri(dir,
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
