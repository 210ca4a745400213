// The Tools menu's results, the port around the file chooser, the battery
// log when the disk refuses it, and the serial test's end codes.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/golden.h"
#include "platform/dosfile.h"
#include "tests/unit/helpers.h"
#include "tools/tools.h"

namespace {

struct Uscita {
  const char* nome;
  std::string script;
  int16_t risultato;
};

void PrintTo(const Uscita& u, std::ostream* os) { *os << u.nome; }

class RisultatoMenuTools : public ::testing::TestWithParam<Uscita> {};

TEST_P(RisultatoMenuTools, DiceAlChiamanteSeFinire) {
  const Uscita& p = GetParam();
  test::Cartella dir;
  int16_t risultato = -1;
  auto r = test::Corri(dir, p.script, [&] {
    risultato = MenuTools();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.error << r.note;
  EXPECT_EQ(risultato, p.risultato);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, RisultatoMenuTools,
    ::testing::Values(Uscita{"esc", "key ESC\n", 0}, Uscita{"fine", "key 9\n", 27},
                      Uscita{"fine_da_pagina_1", "key LEFT 9\n", 27},
                      Uscita{"kermit", "key 4\n", 27},
                      Uscita{"tasti_senza_scelta", "key 0 5 8 ENT F1 #27 ESC\n", 0},
                      Uscita{"esc_dalla_scelta_file", "key 2 ESC ESC\n", 0}),
    [](const auto& info) { return std::string(info.param.nome); });

// The serial set-ups of a trace, as "AX=1Cnn" of the line-settings call.
std::vector<std::string> Impostazioni(const std::string& traccia) {
  std::vector<std::string> out;
  for (const std::string& l : test::Interrupt(traccia))
    if (l.rfind("INT 21 AX=1C", 0) == 0 && l.find("BX=01") != std::string::npos)
      out.push_back(l.substr(7, 7));
  return out;
}

TEST(SceltaFile, EscNonToccaLaPorta) {
  test::Cartella dir;
  dir.Scrivi("LETTURE.TXT", "[1]1\r\n");
  auto r = test::Corri(dir, "key 2 ESC ESC\n", [] { return MenuTools(); });
  EXPECT_TRUE(Impostazioni(r.trace).empty()) << r.trace;
}

TEST(SceltaFile, Invia19200PoiRimette57600) {
  test::Cartella dir;
  dir.Scrivi("LETTURE.TXT", "[1]1\r\n");
  dir.Scrivi("BATTERIA.TXT", "riga\r\n");
  auto r = test::Corri(dir, "key 2 3\nwait 5s\nkey ESC\n", [] { return MenuTools(); });
  EXPECT_EQ(Impostazioni(r.trace), (std::vector<std::string>{"AX=1C81", "AX=1CA1"}));
  EXPECT_EQ(std::string(r.sent.begin(), r.sent.end()), "[1]1\nriga\n");
}

TEST(MenuTools, KermitHandsOverAtOnceAndEndsTheProgram) {
  test::Cartella dir;
  int esito = -1;
  auto r = test::Corri(dir, "key 4\n", [&] {
    esito = MenuTools();
    return 0;
  });
  EXPECT_EQ(esito, 27);
  auto righe = test::Interrupt(r.trace);
  ASSERT_FALSE(righe.empty());
  EXPECT_EQ(righe.back(), "INT 1F AX=0000 BX=0000 CX=0000 DX=0000");
}

// Disk steps of BATTERIA.TXT: the opening number `g_rifiuta` fails.
int g_aperture = 0;
int g_rifiuta = 0;
bool RifiutaUnApertura(dos::Passo passo, const char* nome) {
  if (passo != dos::Passo::Apertura || std::strcmp(nome, "BATTERIA.TXT") != 0) return false;
  return ++g_aperture == g_rifiuta;
}

TEST(TestBatteria, UnaRigaNonScrittaSiVedeEIlTestContinua) {
  test::Cartella dir;
  g_aperture = 0;
  g_rifiuta = 2;  // the first minute line
  dos::ImpostaGuasto(RifiutaUnApertura);
  auto r = test::Corri(dir, "clock 2026-01-10 07:59:58\nwait 3s\nscreen\nwait 60s\nkey ESC\n",
                       [] {
                         TestBatteria();
                         return 0;
                       });
  dos::ImpostaGuasto(nullptr);
  EXPECT_TRUE(test::GoldenDumps(r));  // "ERRORE BATTERIA.TXT" on the display
  const std::string log = dir.Leggi("BATTERIA.TXT");
  EXPECT_EQ(log.find("08:00:00"), std::string::npos);
  EXPECT_EQ(log.find(" Ora: 07:59:58 Data:10 Gennaio 2026 i=000000000 Minuto:000 (INIZIO TEST)\r\n"), 0u)
      << log;
  // The next minute goes in, counted as the second line of the run.
  EXPECT_NE(log.find(" Ora: 08:01:00 Data:10 Gennaio 2026 i="), std::string::npos) << log;
  EXPECT_NE(log.find(" Minuto=002 (00 Ore 02 Min)\r\n"), std::string::npos) << log;
  // Once the next minute mark has blanked the display the warning is gone.
  EXPECT_EQ(r.rows[7], "                    ");
}

TEST(MyHyperTerminal, UnTastoNelloStessoPassaggioSostituisceIl27) {
  test::Cartella dir;
  auto r = test::Corri(dir, "wait 1s\npace 0\nserial \\x1b\nwait 50us\nkey a\npace 100ms\nscreen\nkey ESC\nkey 0\n", [] {
    MyHyperTerminal();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.note;
  // The byte and the key were both handled in one pass: the key's code
  // replaced the 27, so the test went on until ESC.
  EXPECT_TRUE(test::GoldenDumps(r));  // "Ricevuto:[] [027]", then "Inviato:[a] [097]"
  EXPECT_EQ(std::string(r.sent.begin(), r.sent.end()), "provaa\x84");
}

TEST(MyHyperTerminal, UnTastoDiCodice27FinisceIlTest) {
  test::Cartella dir;
  auto r = test::Corri(dir, "key #27\nkey 0\n", [] {
    MyHyperTerminal();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_EQ(std::string(r.sent.begin(), r.sent.end()), "prova\x1b");
  EXPECT_TRUE(test::Golden(r));  // the end box over rows 1 to 7, "Inviato:[←] [027]" left on row 8
}

}  // namespace
