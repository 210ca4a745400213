// The raw serial download: its settings files, read leniently and written
// exactly, and the settings screen.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "tests/unit/golden.h"
#include "download/download.h"
#include "platform/dosfile.h"
#include "tests/unit/download_prova.h"

using namespace prova_scarico;

namespace {

constexpr double kPoll = 28e-6;
constexpr double kUnita = 60e-6;

// What a send of "AB\nC\n" shows of the pacing and the end-of-record byte.
struct Misura {
  int delayCarattere;
  int delayRecord;
  uint8_t fineRecord;
};

Misura Misura_(const std::vector<Invio>& v) {
  Misura m{-1, -1, 0};
  if (v.size() != 5) return m;
  m.delayCarattere = static_cast<int>(std::lround((v[1].t - v[0].t - kPoll) / kUnita));
  m.delayRecord = static_cast<int>(
      std::lround((v[3].t - v[2].t - kPoll) / kUnita) - m.delayCarattere);
  m.fineRecord = v[2].byte;
  return m;
}

struct Impostazioni {
  const char* nome;
  std::optional<std::string> ritardo;
  std::optional<std::string> finerec;
  int delayCarattere;  // the pacing in effect (a negative wait is none)
  int delayRecord;
  uint8_t fineRecord;
};

class LetturaImpostazioni : public ::testing::TestWithParam<Impostazioni> {};

TEST_P(LetturaImpostazioni, SiApplicanoAllInvio) {
  const Impostazioni& p = GetParam();
  Cartella c;
  c.Scrivi("DATI.TXT", "AB\r\nC\r\n");
  if (p.ritardo) c.Scrivi("RITARDO.TXT", *p.ritardo);
  if (p.finerec) c.Scrivi("FINEREC.TXT", *p.finerec);
  auto r = Corri(c, "key ENT\n", [] { ScaricaDatiNuova("DATI.TXT"); });
  EXPECT_EQ(r.status, 0) << r.note;
  Misura m = Misura_(Invii(r.trace));
  EXPECT_EQ(m.delayCarattere, p.delayCarattere);
  EXPECT_EQ(m.delayRecord, p.delayRecord);
  EXPECT_EQ(m.fineRecord, p.fineRecord);
  EXPECT_EQ(c.Leggi("RITARDO.TXT"), p.ritardo);  // never written without F4
  EXPECT_EQ(c.Leggi("FINEREC.TXT"), p.finerec);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, LetturaImpostazioni,
    ::testing::Values(
        Impostazioni{"predefiniti", std::nullopt, std::nullopt, 50, 22000, 13},
        Impostazioni{"due_righe", "7;\r\n300:\r\n", std::nullopt, 7, 300, 13},
        Impostazioni{"solo_record", "300:", std::nullopt, 50, 300, 13},
        Impostazioni{"sei_cifre", "123456;\r\n1:\r\n", std::nullopt, 12345, 1, 13},
        Impostazioni{"separatori_vuoti", ";:", std::nullopt, 0, 0, 13},
        Impostazioni{"rumore", " x7a;\r\n-3 0b0:", std::nullopt, 7, 300, 13},
        // 40000 wraps to a negative wait: none at all.
        Impostazioni{"oltre_32767", "40000;\r\n2:\r\n", std::nullopt, 0, 2, 13},
        Impostazioni{"lf", "0;0:", "010", 0, 0, 10},
        Impostazioni{"fuori_limite", "0;0:", "999", 0, 0, 13},
        Impostazioni{"quattro_cifre", "0;0:", "1000", 0, 0, 13},
        Impostazioni{"prime_quattro", "0;0:", "0012345", 0, 0, 12},
        Impostazioni{"vuoto_da_zero", "0;0:", "", 0, 0, 0},
        Impostazioni{"cifre_sparse", "0;0:", "x0y9", 0, 0, 9}),
    [](const auto& info) { return std::string(info.param.nome); });

struct Modifica {
  const char* nome;
  std::string tasti;  // after F4
  std::optional<std::string> ritardo;
  std::optional<std::string> finerec;
  Misura misura;
};

class SchermataImpostazioni : public ::testing::TestWithParam<Modifica> {};

TEST_P(SchermataImpostazioni, ScriveEApplica) {
  const Modifica& p = GetParam();
  Cartella c;
  c.Scrivi("DATI.TXT", "AB\r\nC\r\n");
  std::string script = "key F4\nkey " + p.tasti + "\n";
  auto r = Corri(c, script, [] { ScaricaDatiNuova("DATI.TXT"); });
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_EQ(c.Leggi("RITARDO.TXT"), p.ritardo);
  EXPECT_EQ(c.Leggi("FINEREC.TXT"), p.finerec);
  EXPECT_FALSE(c.Esiste("RITARDO.$$$"));
  Misura m = Misura_(Invii(r.trace));
  EXPECT_EQ(m.delayCarattere, p.misura.delayCarattere);
  EXPECT_EQ(m.delayRecord, p.misura.delayRecord);
  EXPECT_EQ(m.fineRecord, p.misura.fineRecord);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, SchermataImpostazioni,
    ::testing::Values(
        Modifica{"tutto_annullato", "ESC ESC ESC", std::nullopt, std::nullopt, {50, 22000, 13}},
        Modifica{"ent_vuoto_annulla", "ENT ENT ENT", std::nullopt, std::nullopt, {50, 22000, 13}},
        Modifica{"ritardo_carattere", "7 ENT ESC ESC", "7;\r\n22000:\r\n", std::nullopt, {7, 22000, 13}},
        Modifica{"zeri_in_testa", "0 0 7 ENT 1 2 ENT ESC", "007;\r\n12:\r\n", std::nullopt, {7, 12, 13}},
        Modifica{"oltre_il_limite", "9 9 9 9 9 ENT 0 ENT ESC", "32767;\r\n0:\r\n", std::nullopt, {32767, 0, 13}},
        Modifica{"cinque_cifre_al_massimo", "1 2 3 4 5 6 ENT 0 ENT ESC", "12345;\r\n0:\r\n",
                 std::nullopt, {12345, 0, 13}},
        Modifica{"indietro_lascia_il_vecchio", "4 4 BS ENT 0 ENT ESC", "50;\r\n0:\r\n",
                 std::nullopt, {50, 0, 13}},
        Modifica{"fine_record_300_diventa_010", "0 ENT 0 ENT 3 0 0 ENT", "0;\r\n0:\r\n", "010", {0, 0, 10}},
        Modifica{"fine_record_7", "0 ENT 0 ENT 7 ENT", "0;\r\n0:\r\n", "007", {0, 0, 7}},
        Modifica{"altri_tasti_ignorati", "a F1 0 . ENT 0 ENT ESC", "0;\r\n0:\r\n", std::nullopt, {0, 0, 13}}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(ScaricaDatiNuova, SchermataDelleImpostazioni) {
  Cartella c;
  c.Scrivi("DATI.TXT", "A\r\n");
  c.Scrivi("FINEREC.TXT", "10");
  auto r = Corri(c, "key F4\nscreen\nkey 9 9 9 9 9 ENT\nscreen\nkey ESC 3\nscreen\nkey 0 0 ENT\n",
                 [] { ScaricaDatiNuova("DATI.TXT"); });
  EXPECT_EQ(r.status, 0) << r.note;
  // The values over the fields (50, 22000, 010), 32767 for the value past
  // the limit; ESC left the second field as it was; the first digit of the
  // third blanks it. The cursor waits in the first field.
  EXPECT_TRUE(test::GoldenDumps(r));
  EXPECT_NE(r.screens.find("cursor=15,4 shown"), std::string::npos) << r.screens;
  EXPECT_EQ(c.Leggi("RITARDO.TXT"), "32767;\r\n22000:\r\n");
  EXPECT_EQ(c.Leggi("FINEREC.TXT"), "010");  // 300 is above 255
  EXPECT_FALSE(r.cursorVisible);
}

bool GuastoSostituzione(dos::Passo passo, const char*) { return passo == dos::Passo::Rinomina; }

TEST(ScaricaDatiNuova, ImpostazioniNonScrivibiliFermanoIlProgramma) {
  Cartella c;
  c.Scrivi("DATI.TXT", "A\r\n");
  c.Scrivi("RITARDO.TXT", "1;\r\n2:\r\n");
  dos::ImpostaGuasto(GuastoSostituzione);
  auto r = Corri(c, "key F4\nkey 7 ENT\nkey ENT\n", [] { ScaricaDatiNuova("DATI.TXT"); });
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.note.find("RITARDO.TXT"), std::string::npos) << r.note;
  EXPECT_EQ(c.Leggi("RITARDO.TXT"), "1;\r\n2:\r\n");  // the old settings stay whole
  EXPECT_FALSE(c.Esiste("RITARDO.$$$"));
  EXPECT_TRUE(r.sent.empty());
}

}  // namespace
