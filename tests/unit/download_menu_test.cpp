// The download chooser: its result for each way out, and the export file.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/unit/golden.h"
#include "shell/velmo_ht.h"
#include "tests/unit/download_prova.h"

using namespace prova_scarico;

namespace {

struct Uscita {
  const char* nome;
  bool letture;
  std::string script;
  int16_t risultato;
};

void PrintTo(const Uscita& u, std::ostream* os) { *os << u.nome; }

class RisultatoDelMenu : public ::testing::TestWithParam<Uscita> {};

TEST_P(RisultatoDelMenu, DecideSeSegueLaCancellazione) {
  const Uscita& p = GetParam();
  Cartella c;
  if (p.letture) c.Scrivi("LETTURE.TXT", "[A]1\r\n");
  c.Scrivi("KVSCARIC.TXT", "vecchio");
  int16_t risultato = 0;
  auto r = Corri(c, p.script, [&] { risultato = MenuScarico(); });
  EXPECT_EQ(risultato, p.risultato) << r.note;
  EXPECT_FALSE(c.Esiste("LETTURE1.TXT"));
  if (p.letture) {
    // The port ends at the standard setting, whatever way was taken.
    std::string ultima;
    std::istringstream righe(r.trace);
    for (std::string riga; std::getline(righe, riga);)
      if (riga.find("INT 21 AX=1C") != std::string::npos && riga.find("BX=01") != std::string::npos)
        ultima = riga;
    EXPECT_NE(ultima.find("AX=1CA1"), std::string::npos) << ultima;
  } else {
    EXPECT_TRUE(r.trace.empty()) << r.trace;
    EXPECT_TRUE(r.screens.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Casi, RisultatoDelMenu,
    ::testing::Values(
        Uscita{"senza_letture", false, "", 50},
        Uscita{"esc", true, "key 9 ESC\n", 132},
        Uscita{"kermit", true, "key 1\n", 51},
        Uscita{"seriale", true, "key 2 ENT\n", 51},
        Uscita{"seriale_fermata_con_esc", true, "key 2 ENT ESC\n", 51},
        Uscita{"vavuzirud_accettato", true, "key 3\nserial ?\nwait 5s\nserial o\nkey ENT\n", 51},
        Uscita{"vavuzirud_fermato", true, "key 3\nserial \\x1b\n", 132}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(MenuScarico, LetturaVuotaDaUnExportVuoto) {
  Cartella c;
  c.Scrivi("LETTURE.TXT", "");
  int16_t risultato = 0;
  auto r = Corri(c, "key 2 ENT\n", [&] { risultato = MenuScarico(); });
  EXPECT_EQ(risultato, 51);
  EXPECT_TRUE(r.sent.empty());
  EXPECT_TRUE(test::Golden(r));  // the send's completion screen
}

}  // namespace
