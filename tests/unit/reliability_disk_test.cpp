// Full and read-only disks under the acquisition, the export, the frame file
// of the PC transfer and the raw download's settings screen. Wherever a file
// that the data depends on cannot be written, the end-of-program screen
// follows, the program ends with status 1 naming the file, nothing stored is
// lost, and the next start finds every earlier reading.
//
// The real executable runs on a small tmpfs (as root); the same cases run in
// this process through the file layer's fault hook everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/unit/golden.h"
#include "host/session.h"
#include "platform/dosfile.h"
#include "tests/unit/reliability_aiuto.h"

namespace {

using affidabilita::DiscoPiccolo;
using affidabilita::Leggi;
using affidabilita::Scrivi;

// The first row of the end-of-program screen, as the program draws it.
const std::string& FineProgramma() { return test::EndOfProgramRows()[0]; }

// N records with codes of `lunghezza` characters.
std::string Letture(int n, size_t lunghezza = 40) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    std::string codice = "R" + std::to_string(1000 + i);
    codice.resize(lunghezza, 'x');
    s += "[" + codice + "]" + std::to_string(i % 9 + 1) + "\r\n";
  }
  return s;
}

struct Corsa {
  affidabilita::Esito esito;
  std::string schermi;
  // Row r (1..8) of the last dump.
  std::string Riga(int r) const {
    size_t p = schermi.rfind("--- screen");
    if (p == std::string::npos) return {};
    for (int i = 0; i < r; ++i) p = schermi.find('\n', p) + 1;
    size_t fine = schermi.find('\n', p);
    return schermi.substr(p + 1, fine - p - 2);
  }
  // The dumps before the first one whose first row is `riga1`.
  int DumpPrima(const std::string& riga1) const {
    int n = 0;
    for (size_t p = schermi.find("--- screen"); p != std::string::npos; p = schermi.find("--- screen", p + 1)) {
      size_t r = schermi.find('\n', p) + 2;
      if (schermi.compare(r, riga1.size(), riga1) == 0) break;
      ++n;
    }
    return n;
  }
};

Corsa Velmo(const DiscoPiccolo& disco, const std::string& script) {
  const auto& base = disco.Base();
  Scrivi(base / "s.script", script);
  Corsa c;
  c.esito = affidabilita::Esegui({VELMO_BINARY, "--dir", disco.Dir(), "--script", base / "s.script",
                                  "--screens", base / "schermi.txt"});
  c.schermi = Leggi(base / "schermi.txt");
  return c;
}

// A new start stores one more reading and ends normally; the file is then
// the earlier one with that record after it.
void ControllaRiavvio(const DiscoPiccolo& disco, const std::string& prima) {
  Corsa c = Velmo(disco, std::string("pace 10ms\nkey 1\n") + (prima.empty() ? "" : "key ENT\n") +
                             "scan ZZNEXT\nscreen\nkey ESC\nkey #27\n");
  EXPECT_EQ(c.esito.stato, 0) << c.esito.errori;
  EXPECT_TRUE(Leggi(disco.File("LETTURE.TXT")) == prima + "[ZZNEXT]1\r\n");
}

#define MONTA(disco)                                                         \
  DiscoPiccolo disco;                                                        \
  if (!disco.Montato()) GTEST_SKIP() << "needs root to mount a small tmpfs"; \
  (void)0

TEST(DiscoPieno, AcquisitionThatFillsTheDiskEndsWithEveryReadingBeforeIt) {
  MONTA(disco);
  disco.Riempi(3 * 4096);
  // New codes of 100 characters until the disk is full.
  std::string script = "pace 10ms\nkey 1\n";
  std::vector<std::string> codici;
  for (int i = 0; i < 120; ++i) {
    std::string codice = "N" + std::to_string(100 + i);
    codice.resize(100, 'y');
    codici.push_back(codice);
    script += "scan " + codice + "\nscreen\n";
  }
  script += "key ENT\nkey ESC\nkey #27\n";
  Corsa c = Velmo(disco, script);
  ASSERT_EQ(c.esito.stato, 1) << c.esito.errori;
  EXPECT_NE(c.esito.errori.find("LETTURE.TXT could not be written"), std::string::npos) << c.esito.errori;
  EXPECT_EQ(c.Riga(1), FineProgramma());
  // Every reading whose screen came before the end screen is in the file
  // (the script's later scans all meet the end screen's key wait).
  const int stored = c.DumpPrima(FineProgramma());
  ASSERT_GT(stored, 0);
  ASSERT_LT(stored, 120);
  std::string atteso;
  for (int i = 0; i < stored; ++i) atteso += "[" + codici[static_cast<size_t>(i)] + "]1\r\n";
  EXPECT_TRUE(Leggi(disco.File("LETTURE.TXT")) == atteso) << stored << " readings stored";
  EXPECT_FALSE(std::filesystem::exists(disco.File("TMP.TXT")));
  disco.Libera();
  ControllaRiavvio(disco, atteso);
}

// The cases that end the program on a disk with no room left: the script,
// the free room (in pages of the export copy, so that it still fits), the
// file named.
struct CasoPieno {
  const char* nome;
  const char* script;
  bool spazioPerEsportazione;
  const char* file;
};
void PrintTo(const CasoPieno& c, std::ostream* os) { *os << c.nome; }

class DiscoPienoCasi : public ::testing::TestWithParam<CasoPieno> {};

TEST_P(DiscoPienoCasi, EndsWithTheEndScreenAndKeepsTheReadings) {
  const CasoPieno& caso = GetParam();
  MONTA(disco);
  // About 8 KiB, filling its last page exactly: a new record appended in
  // place needs a page the disk no longer has.
  std::string letture = Letture(150);
  for (int i = 0; letture.size() % 4096 != 0; ++i) {
    size_t resto = 4096 - letture.size() % 4096;
    size_t riga = resto >= 12 && resto <= 80 ? resto : resto > 80 && resto <= 120 ? resto - 60 : 60;
    std::string codice = "F" + std::to_string(i);
    codice.resize(riga - 5, 'f');
    letture += "[" + codice + "]1\r\n";
  }
  const long long record = static_cast<long long>(std::count(letture.begin(), letture.end(), '\n'));
  Scrivi(disco.File("LETTURE.TXT"), letture);
  // The export copy is one byte a record shorter.
  const long long esportazione = static_cast<long long>(letture.size()) - record;
  disco.Riempi(caso.spazioPerEsportazione ? (esportazione + 4095) / 4096 * 4096 : 0);
  Corsa c = Velmo(disco, caso.script);
  EXPECT_EQ(c.esito.stato, 1) << c.esito.errori;
  EXPECT_NE(c.esito.errori.find(std::string(caso.file) + " could not be written"), std::string::npos)
      << c.esito.errori;
  EXPECT_EQ(c.Riga(1), FineProgramma());
  EXPECT_EQ(Leggi(disco.File("LETTURE.TXT")), letture);
  for (const char* scratch : {"TMP.TXT", "KVSCARIC.TXT", "RITARDO.$$$", "RITARDO.TXT"})
    EXPECT_FALSE(std::filesystem::exists(disco.File(scratch))) << scratch;
  disco.Libera();
  std::filesystem::remove(disco.File("LETTURE1.TXT"));
  ControllaRiavvio(disco, letture);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, DiscoPienoCasi,
    ::testing::Values(
        CasoPieno{"new_code", "pace 10ms\nkey 1\nkey ENT\nscan NEWCODE\nscreen\nkey ENT\n", false,
                  "LETTURE.TXT"},
        CasoPieno{"repeated_code", "pace 10ms\nkey 1\nkey ENT\nscan R1003xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nscreen\nkey ENT\n",
                  false, "LETTURE.TXT"},
        CasoPieno{"delete", "pace 10ms\nkey 1\nkey ENT\nkey F1\nkey 1\nscreen\nkey ENT\n", false, "TMP.TXT"},
        CasoPieno{"modify", "pace 10ms\nkey 1\nkey ENT\nkey F3\nkey ENT\ntype 7\nkey ENT\nscreen\nkey ENT\n",
                  false, "TMP.TXT"},
        CasoPieno{"export", "pace 10ms\nkey 2\nscreen\nkey ENT\n", false, "LETTURE1.TXT"},
        CasoPieno{"frame_file", "pace 10ms\nkey 2\nkey 3\nscreen\nkey ENT\n", true, "KVSCARIC.TXT"},
        CasoPieno{"settings", "pace 10ms\nkey 2\nkey 2\nkey F4\ntype 7\nkey ENT\nscreen\nkey ENT\n", true,
                  "RITARDO.TXT"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(DiscoSolaLettura, AcquisitionAndExportEndWithTheEndScreenAndLoseNothing) {
  MONTA(disco);
  const std::string letture = Letture(20);
  Scrivi(disco.File("LETTURE.TXT"), letture);
  ASSERT_TRUE(disco.SolaLettura(true));
  struct {
    const char* script;
    const char* file;
  } casi[] = {
      {"pace 10ms\nkey 1\nkey ENT\nscan NEWCODE\nscreen\nkey ENT\n", "LETTURE.TXT"},
      {"pace 10ms\nkey 1\nkey ENT\nscan R1000xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nscreen\nkey ENT\n", "LETTURE.TXT"},
      {"pace 10ms\nkey 2\nscreen\nkey ENT\n", "LETTURE1.TXT"},
  };
  for (const auto& caso : casi) {
    Corsa c = Velmo(disco, caso.script);
    EXPECT_EQ(c.esito.stato, 1) << caso.script << c.esito.errori;
    EXPECT_NE(c.esito.errori.find(std::string(caso.file) + " could not be written"), std::string::npos)
        << c.esito.errori;
    EXPECT_EQ(c.Riga(1), FineProgramma()) << caso.script;
    EXPECT_EQ(Leggi(disco.File("LETTURE.TXT")), letture);
  }
  // Browsing and leaving need no writing of the readings: a normal end.
  Corsa c = Velmo(disco, "pace 10ms\nkey 1\nkey ENT\nkey LEFT\nkey ESC\nkey #27\n");
  EXPECT_EQ(c.esito.stato, 0) << c.esito.errori;
  ASSERT_TRUE(disco.SolaLettura(false));
  ControllaRiavvio(disco, letture);
}

// ---- the same in this process, through the fault hook

// A full disk: writing steps fail, reading goes on.
const char* g_nomeGuasto = nullptr;  // nullptr: every write step fails
bool g_soloSync = false;             // only the syncs of that file
bool Guasto(dos::Passo passo, const char* nome) {
  if (passo == dos::Passo::Lettura) return false;
  if (g_soloSync && passo != dos::Passo::Sincronizzazione) return false;
  return g_nomeGuasto == nullptr || std::strncmp(nome, g_nomeGuasto, std::strlen(g_nomeGuasto)) == 0;
}

struct CasoGuasto {
  const char* nome;
  const char* script;
  const char* guasto;  // the file whose writing fails; nullptr: all
  const char* file;    // the file the end names
  bool soloSync = false;
};
void PrintTo(const CasoGuasto& c, std::ostream* os) { *os << c.nome; }

class GuastoDisco : public ::testing::TestWithParam<CasoGuasto> {
 protected:
  void TearDown() override { dos::ImpostaGuasto(nullptr); }
};

TEST_P(GuastoDisco, EndsWithTheEndScreenAndKeepsTheReadings) {
  const CasoGuasto& caso = GetParam();
  affidabilita::Scratch dir;
  const std::string letture = Letture(12);
  Scrivi(dir / "LETTURE.TXT", letture);
  g_nomeGuasto = caso.guasto;
  g_soloSync = caso.soloSync;
  dos::ImpostaGuasto(Guasto);
  host::SessionOptions o;
  o.directory = dir.Percorso();
  o.script = caso.script;
  host::SessionResult r = host::RunSession(o);
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(r.status, 1) << r.note;
  EXPECT_NE(r.note.find(std::string(caso.file) + " could not be written"), std::string::npos) << r.note;
  EXPECT_EQ(r.rows[0], FineProgramma());
  EXPECT_EQ(Leggi(dir / "LETTURE.TXT"), letture);

  o.script = "pace 10ms\nkey 1\nkey ENT\nscan ZZNEXT\nkey ESC\nkey #27\n";
  r = host::RunSession(o);
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_EQ(Leggi(dir / "LETTURE.TXT"), letture + "[ZZNEXT]1\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Casi, GuastoDisco,
    ::testing::Values(
        CasoGuasto{"new_code", "pace 10ms\nkey 1\nkey ENT\nscan NEWCODE\nkey ENT\n", nullptr, "LETTURE.TXT"},
        CasoGuasto{"new_code_sync", "pace 10ms\nkey 1\nkey ENT\nscan NEWCODE\nkey ENT\n", "LETTURE",
                   "LETTURE.TXT", true},
        CasoGuasto{"repeated_code",
                   "pace 10ms\nkey 1\nkey ENT\nscan R1003xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nkey ENT\n", nullptr,
                   "LETTURE.TXT"},
        CasoGuasto{"typed_quantity",
                   "pace 10ms\nkey 1\nkey ENT\nscan R1003xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\ntype 5\nkey ENT\nkey ENT\n",
                   nullptr, "LETTURE.TXT"},
        CasoGuasto{"delete", "pace 10ms\nkey 1\nkey ENT\nkey F1\nkey 1\nkey ENT\n", nullptr, "TMP.TXT"},
        CasoGuasto{"modify", "pace 10ms\nkey 1\nkey ENT\nkey F3\nkey ENT\ntype 7\nkey ENT\nkey ENT\n", nullptr,
                   "TMP.TXT"},
        CasoGuasto{"export", "pace 10ms\nkey 2\nkey ENT\n", nullptr, "LETTURE1.TXT"},
        CasoGuasto{"frame_file", "pace 10ms\nkey 2\nkey 3\nkey ENT\n", "KVSCARIC", "KVSCARIC.TXT"},
        CasoGuasto{"settings_delays", "pace 10ms\nkey 2\nkey 2\nkey F4\ntype 7\nkey ENT\nkey ENT\n", "RITARDO",
                   "RITARDO.TXT"},
        CasoGuasto{"settings_end_byte",
                   "pace 10ms\nkey 2\nkey 2\nkey F4\nkey ESC\nkey ESC\ntype 10\nkey ENT\nkey ENT\n", "FINEREC",
                   "FINEREC.TXT"}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
