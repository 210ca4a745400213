// The export conversion: readings file in, LETTURE1.TXT out.
#include <gtest/gtest.h>

#include "tests/unit/golden.h"
#include "download/download.h"
#include "platform/dosfile.h"
#include "tests/unit/download_prova.h"

using namespace prova_scarico;

namespace {

struct Conversione {
  const char* nome;
  std::string letture;  // LETTURE.TXT as on disk
  std::string export_;  // LETTURE1.TXT as on disk
};

class ConversioneExport : public ::testing::TestWithParam<Conversione> {};

TEST_P(ConversioneExport, ScriveIlFormatoDelPc) {
  Cartella c;
  c.Scrivi("LETTURE.TXT", GetParam().letture);
  auto r = Corri(c, "", [] { FiltraLetture("LETTURE.TXT", "LETTURE1.TXT"); });
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_EQ(c.Leggi("LETTURE1.TXT"), GetParam().export_);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, ConversioneExport,
    ::testing::Values(
        Conversione{"vuoto", "", ""},
        Conversione{"decimale", "[X123]2.5\r\n", "X123;2,5\r\n"},
        Conversione{"intero", "[X123]3\r\n[A.B]1\r\n", "X123;3\r\nA.B;1\r\n"},
        Conversione{"piu_parentesi", "[A]B.C]1.5\r\n", "A;B,C;1,5\r\n"},
        Conversione{"quadra_ovunque", "[A[B]2[\r\n", "AB;2\r\n"},
        Conversione{"ultima_senza_a_capo", "[A]1\r\n[B]2", "A;1\r\nB;2"},
        Conversione{"byte_alti", std::string("[\xFF\x80]1\r\n"), std::string("\xFF\x80;1\r\n")},
        Conversione{"fine_testo", "[A]1\r\n\x1A[B]2\r\n", "A;1\r\n"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(FiltraLetture, AvvisaPerOgniStxEEtx) {
  Cartella c;
  c.Scrivi("LETTURE.TXT", "[A\x02\x02]1\r\n[B\x03]2\r\n");
  auto r = Corri(c, "key 1\nscreen\nkey 2\nkey 3\n",
                 [] { FiltraLetture("LETTURE.TXT", "LETTURE1.TXT"); });
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_EQ(c.Leggi("LETTURE1.TXT"), "A__;1\r\nB-;2\r\n");
  // Three warnings of 18 tones each; the download screen is drawn again.
  EXPECT_EQ(Conta(r.trace, " INT 31 "), 54);
  EXPECT_TRUE(test::GoldenDumps(r));  // the second STX warning
  EXPECT_TRUE(test::Golden(r));       // the download screen again
}

TEST(FiltraLetture, LetturaMancanteNonToccaLExport) {
  Cartella c;
  c.Scrivi("LETTURE1.TXT", "vecchio");
  auto r = Corri(c, "", [] { FiltraLetture("LETTURE.TXT", "LETTURE1.TXT"); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(c.Leggi("LETTURE1.TXT"), "vecchio");
}

bool GuastoScritturaExport(dos::Passo passo, const char* nome) {
  return passo == dos::Passo::Scrittura && std::string(nome) == "LETTURE1.TXT";
}

TEST(FiltraLetture, ExportNonScrivibileFermaIlProgramma) {
  Cartella c;
  c.Scrivi("LETTURE.TXT", "[A]1\r\n");
  dos::ImpostaGuasto(GuastoScritturaExport);
  auto r = Corri(c, "key ENT\n", [] { FiltraLetture("LETTURE.TXT", "LETTURE1.TXT"); });
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.note.find("LETTURE1.TXT"), std::string::npos) << r.note;
  EXPECT_EQ(r.rows, test::EndOfProgramRows());
  EXPECT_FALSE(c.Esiste("LETTURE1.TXT"));
}

}  // namespace
