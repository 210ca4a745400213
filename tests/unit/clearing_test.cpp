// Clearing a data file into the backup rotation, on the simulated terminal.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "host/session.h"
#include "tests/unit/golden.h"
#include "platform/dosfile.h"
#include "store/store.h"
#include "tests/unit/terminal_dir.h"

namespace {

class Clearing : public TerminalDir {
 protected:
  host::SessionResult Cancella(const std::string& script, const char* nome = "LETTURE.TXT") {
    host::SessionOptions opzioni;
    opzioni.directory = dir_;
    opzioni.script = script;
    esito_ = -1;
    auto r = host::RunSession(opzioni, [&] {
      esito_ = CancellaDatiMagazzino(nome);
      return 0;
    });
    dos::ImpostaDirectory(dir_);
    return r;
  }
  int esito_ = -1;
};

TEST_F(Clearing, MissingFileShowsNothing) {
  auto r = Cancella("key 1\n");
  EXPECT_EQ(esito_, 0);
  EXPECT_EQ(r.rows[0], std::string(20, ' '));
  EXPECT_FALSE(C_e("INUTILE.000"));
}

TEST_F(Clearing, ConfirmedAfterIgnoredKeysMovesTheFile) {
  Metti("LETTURE.TXT", "[1]1\r\n");
  auto r = Cancella("key ESC 5 ENT\nscreen\nkey 1\nscreen\nkey ENT\n");
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(esito_, 1);
  EXPECT_TRUE(test::GoldenDumps(r));  // the confirmation, twice
  EXPECT_TRUE(test::Golden(r));       // "File LETTURE.TXT ELIMINATO!"
  EXPECT_FALSE(C_e("LETTURE.TXT"));
  EXPECT_EQ(Prendi("INUTILE.000"), "[1]1\r\n");
  EXPECT_FALSE(C_e("INUTILE.001"));
}

TEST_F(Clearing, DeclinedChangesNothing) {
  Metti("LETTURE.TXT", "[1]1\r\n");
  Metti("INUTILE.000", "zero");
  auto r = Cancella("key ESC\nkey 0\n");
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(esito_, 0);
  EXPECT_TRUE(test::Golden(r));  // the confirmation stays
  EXPECT_EQ(Prendi("LETTURE.TXT"), "[1]1\r\n");
  EXPECT_EQ(Prendi("INUTILE.000"), "zero");
}

TEST_F(Clearing, RotatesTheGenerations) {
  struct Caso {
    std::array<const char*, 4> prima;  // INUTILE.000..003, nullptr: missing
    std::array<const char*, 4> dopo;
  };
  const Caso casi[] = {
      {{"g0", "g1", "g2", "g3"}, {"dati", "g0", "g1", "g2"}},
      {{"g0", nullptr, "g2", "g3"}, {"dati", "g0", nullptr, "g2"}},
      {{"g0", "g1", "g2", nullptr}, {"dati", "g0", "g1", "g2"}},
      {{nullptr, nullptr, nullptr, nullptr}, {"dati", nullptr, nullptr, nullptr}},
  };
  const char* nomi[] = {"INUTILE.000", "INUTILE.001", "INUTILE.002", "INUTILE.003"};
  for (const auto& c : casi) {
    for (int g = 0; g < 4; ++g) {
      std::filesystem::remove(dir_ + "/" + nomi[g]);
      if (c.prima[g]) Metti(nomi[g], c.prima[g]);
    }
    Metti("LETTURE.TXT", "dati");
    Cancella("key 1\nkey ENT\n");
    for (int g = 0; g < 4; ++g) EXPECT_EQ(Prendi(nomi[g]), c.dopo[g] ? c.dopo[g] : "<absent>") << nomi[g];
    EXPECT_FALSE(C_e("LETTURE.TXT"));
  }
}

TEST_F(Clearing, AnEmptyFileAndTheBatteryLogGoTheSameWay) {
  Metti("LETTURE.TXT", "");
  Cancella("key 1\nkey ENT\n");
  EXPECT_EQ(Prendi("INUTILE.000"), "");
  Metti("BATTERIA.TXT", "log");
  auto r = Cancella("key 1\nkey ENT\n", "BATTERIA.TXT");
  EXPECT_TRUE(test::Golden(r));  // "File BATTERIA.TXT", over the blank before the frame
  EXPECT_EQ(Prendi("INUTILE.000"), "log");
  EXPECT_EQ(Prendi("INUTILE.001"), "");
}

bool g_rinominaLetture(dos::Passo passo, const char* nome) {
  return passo == dos::Passo::Rinomina && std::strcmp(nome, "LETTURE.TXT") == 0;
}

TEST_F(Clearing, AFileThatCouldNotBeMovedIsReported) {
  Metti("LETTURE.TXT", "[1]1\r\n");
  dos::ImpostaGuasto(g_rinominaLetture);
  auto r = Cancella("key 1\nscreen\nkey ENT\n");
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(esito_, 0);
  EXPECT_TRUE(test::Golden(r));  // "File LETTURE.TXT NON ELIMINATO!", "Dati ancora presenti"
  // The alarm: tones 1..6 three times on the beeper.
  EXPECT_NE(r.trace.find("INT 31"), std::string::npos);
  EXPECT_EQ(Prendi("LETTURE.TXT"), "[1]1\r\n");
  EXPECT_FALSE(C_e("INUTILE.000"));
}

}  // namespace
