// The acquisition on a simulated terminal: the full file, disks that refuse
// writes, and the keyboard-lock file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/unit/golden.h"
#include "helpers.h"
#include "platform/dosfile.h"

namespace {

// Records "[Rnnnnn]1" for n = 0 .. quanti - 1.
std::string Registri(int quanti) {
  std::string s;
  s.reserve(static_cast<size_t>(quanti) * 11);
  char riga[32];
  for (int i = 0; i < quanti; ++i) {
    std::snprintf(riga, sizeof riga, "[R%05d]1\r\n", i);
    s += riga;
  }
  return s;
}

bool Contiene(const std::string& testo, const std::string& parte) {
  return testo.find(parte) != std::string::npos;
}

TEST(Acquisizione, FileFullRefusesNewCodesAndStillMergesRepeatedOnes) {
  test::Cartella dir;
  std::string prima = Registri(32767);
  dir.Scrivi("LETTURE.TXT", prima);
  auto r = test::Corri(dir,
                       "key 1\nkey ENT\n"
                       "scan NUOVO\nscreen\nkey ENT\n"
                       "scan R00005\nscreen\nkey ESC\nkey #27\n");
  ASSERT_EQ(r.status, 0) << r.error << r.note;
  EXPECT_TRUE(test::GoldenDumps(r));  // "Archivio pieno", "32767 Record MAX", then the merge
  // The alarm pattern played for the refusal.
  EXPECT_TRUE(Contiene(r.trace, "INT 31 AX=0008 BX=0001 CX=0000 DX=0000\n"));

  std::string atteso = prima;
  atteso.erase(5 * 11, 11);
  atteso += "[R00005]2\r\n";
  std::string dopo = dir.Leggi("LETTURE.TXT");
  EXPECT_EQ(dopo.size(), atteso.size());
  EXPECT_TRUE(dopo == atteso);
  EXPECT_FALSE(Contiene(dopo, "NUOVO"));
}

// Fails every step of one kind from the PassoCheFallisce-th on (counted from
// 1): renames (no rewrite of a file can be committed after that) or writes
// (no append in place either).
dos::Passo PassoGuasto = dos::Passo::Rinomina;
int PassiFatti = 0;
int PassoCheFallisce = 1;
bool PassoRifiutato(dos::Passo passo, const char*) {
  return passo == PassoGuasto && ++PassiFatti >= PassoCheFallisce;
}
void GuastoDalPasso(dos::Passo passo, int n) {
  PassoGuasto = passo;
  PassiFatti = 0;
  PassoCheFallisce = n;
  dos::ImpostaGuasto(PassoRifiutato);
}
void GuastoDallaRinomina(int n) { GuastoDalPasso(dos::Passo::Rinomina, n); }

struct CasoGuasto {
  const char* nome;
  dos::Passo passo;
  int numero;  // the first step of that kind that fails
  const char* script;
  const char* dopo;  // LETTURE.TXT afterwards
};

class DiscoCheRifiuta : public ::testing::TestWithParam<CasoGuasto> {};

TEST_P(DiscoCheRifiuta, EndsTheProgramAndKeepsWhatWasStored) {
  test::Cartella dir;
  dir.Scrivi("LETTURE.TXT", "[A]1\r\n[B]2.5\r\n");
  GuastoDalPasso(GetParam().passo, GetParam().numero);
  auto r = test::Corri(dir, GetParam().script);
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(r.status, 1) << r.error;
  EXPECT_TRUE(Contiene(r.note, "LETTURE.TXT")) << r.note;
  // The end-of-program screen was shown.
  EXPECT_EQ(r.rows, test::EndOfProgramRows());
  EXPECT_EQ(dir.Leggi("LETTURE.TXT"), GetParam().dopo);
  EXPECT_FALSE(dir.Esiste("TMP.TXT"));
}

INSTANTIATE_TEST_SUITE_P(
    Acquisizione, DiscoCheRifiuta,
    ::testing::Values(
        CasoGuasto{"NewCode", dos::Passo::Scrittura, 1, "key 1\nkey ENT\nscan C\nkey ENT\n",
                   "[A]1\r\n[B]2.5\r\n"},
        CasoGuasto{"NewCodeSync", dos::Passo::Sincronizzazione, 1, "key 1\nkey ENT\nscan C\nkey ENT\n",
                   "[A]1\r\n[B]2.5\r\n"},
        CasoGuasto{"RepeatedCode", dos::Passo::Rinomina, 1, "key 1\nkey ENT\nscan A\nkey ENT\n",
                   "[A]1\r\n[B]2.5\r\n"},
        CasoGuasto{"TypedQuantity", dos::Passo::Rinomina, 1,
                   "key 1\nkey ENT\nscan C\ntype 4\nkey ENT\nkey ENT\n", "[A]1\r\n[B]2.5\r\n[C]1\r\n"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(Acquisizione, TypedQuantityAfterARepeatedReadingAddsToIt) {
  test::Cartella dir;
  dir.Scrivi("LETTURE.TXT", "[A]1\r\n[B]2.5\r\n");
  auto r = test::Corri(dir, "key 1\nkey ENT\nscan B\ntype 1.5\nkey ENT\nkey ESC\nkey #27\n");
  ASSERT_EQ(r.status, 0) << r.error << r.note;
  EXPECT_EQ(dir.Leggi("LETTURE.TXT"), "[A]1\r\n[B]4\r\n");
}

TEST(Acquisizione, KeylockThatCannotBeWrittenStaysAsItWas) {
  test::Cartella dir;
  dir.Scrivi("KEYLOCK.TXT", std::string(1, '\x01'));
  GuastoDallaRinomina(1);
  // Unlocked in the acquisition, but the new state cannot be committed.
  auto r = test::Corri(dir, "key 1\nkey ENT\nkey F8\nkey F8\nkey ESC\nkey #27\n");
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(r.status, 0) << r.error << r.note;
  EXPECT_EQ(dir.Leggi("KEYLOCK.TXT"), std::string(1, '\x01'));
  EXPECT_FALSE(dir.Esiste("KEYLOCK.TMP"));
}

TEST(Acquisizione, KeylockFileIsOneByteAfterEveryExit) {
  test::Cartella dir;
  dir.Scrivi("KEYLOCK.TXT", std::string("\x01\r\n", 3));
  auto r = test::Corri(dir, "key 1\nkey ENT\nkey ESC\nkey #27\n");
  ASSERT_EQ(r.status, 0) << r.error << r.note;
  EXPECT_EQ(dir.Leggi("KEYLOCK.TXT"), std::string(1, '\x01'));
}

}  // namespace
