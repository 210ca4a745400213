// Record operations on the readings file: counting, search, reading,
// replacing and deleting, appending, and moving a record to the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store/store.h"
#include "tests/unit/terminal_dir.h"

namespace {

constexpr const char* L = "LETTURE.TXT";
const std::string TRE = "[111]1\r\n[222]2.5\r\n[333]3\r\n";

using Records = TerminalDir;

TEST_F(Records, Count) {
  struct Caso { std::string disco; int conta; };
  const Caso casi[] = {
      {"", 0},
      {TRE, 3},
      {"[1]1\n[2]2\n", 2},
      {"[1]1\n[2]2", 1},
      {"\n\n\r\n", 3},
      {"[1]1\r\n\x1A[2]2\r\n", 1},
  };
  for (const auto& c : casi) {
    Metti(L, c.disco);
    EXPECT_EQ(ContaRecordDeiFile(L, '\n'), c.conta) << c.disco;
  }
  EXPECT_EQ(ContaRecordDeiFile("MANCA.TXT", '\n'), 0);
  Metti(L, "a;b;c");
  EXPECT_EQ(ContaRecordDeiFile(L, ';'), 2);
}

TEST_F(Records, Search) {
  struct Caso { std::string disco, cerca; int riga; };
  const Caso casi[] = {
      {"[123]1\r\n[12]3\r\n", "[12]", 1},
      {"[123]1\r\n[12]3\r\n", "[123]", 0},
      {"[12]1\r\n[5]1\r\n[12]9\r\n", "[12]", 0},
      {TRE, "[333]", 2},
      {TRE, "[444]", -1},
      {"[111]1\n[222]2\n", "[222]", 1},
      {"\n\n[7]1\n", "[7]", 2},
      // The byte that breaks a partial match does not start a new one.
      {"[[1]1\n", "[1]", -1},
      {"[1]1\r\n\x1A[2]2\r\n", "[2]", -1},
      {"", "[1]", -1},
      {"[\xE9]1\n", "[\xE9]", 0},
  };
  for (const auto& c : casi) {
    Metti(L, c.disco);
    EXPECT_EQ(CercaRecord(L, c.cerca.c_str()), c.riga) << c.disco << " " << c.cerca;
  }
  EXPECT_EQ(CercaRecord("MANCA.TXT", "[1]"), -1);
}

TEST_F(Records, Read) {
  struct Caso { std::string disco; int numero; std::string atteso; };
  const Caso casi[] = {
      {TRE, 0, "[111]1\n\r"},
      {TRE, 1, "[222]2.5\n\r"},
      {TRE, 2, "[333]3\n\r"},
      {TRE, 3, "untouched"},
      {TRE, -1, "untouched"},
      {"[1]1\n[2]2\n", 1, "[2]2\n\r"},
      {"[1]1\n\n[3]3\n", 1, "\n\r"},
      {"[1]1\n[2]2", 1, "[2]2\n\r"},  // last line without its line end
      {"[1]1\r\n\x1A[2]2\r\n", 1, "untouched"},
      {"", 0, "untouched"},
  };
  for (const auto& c : casi) {
    Metti(L, c.disco);
    char record[DIMENSIONE_RECORD] = "untouched";
    LeggiRecord(L, record, static_cast<int16_t>(c.numero));
    EXPECT_EQ(std::string(record), c.atteso) << c.disco << " " << c.numero;
  }
  char record[DIMENSIONE_RECORD] = "untouched";
  LeggiRecord("MANCA.TXT", record, 0);
  EXPECT_STREQ(record, "untouched");
}

TEST_F(Records, ReadCutsALongLineToTheBuffer) {
  std::string lunga = "[" + std::string(300, '9') + "]1";
  Metti(L, "[1]1\r\n" + lunga + "\r\n[3]3\r\n");
  char buffer[DIMENSIONE_RECORD + 16];
  std::memset(buffer, 0x55, sizeof buffer);
  LeggiRecord(L, buffer, 1);
  EXPECT_EQ(std::string(buffer), lunga.substr(0, LUNGHEZZA_MASSIMA_RIGA) + "\n\r");
  for (size_t i = DIMENSIONE_RECORD; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x55);
  LeggiRecord(L, buffer, 2);
  EXPECT_STREQ(buffer, "[3]3\n\r");
}

TEST_F(Records, WriteReplacesOrDeletes) {
  struct Caso { std::string disco, record; int numero; std::string atteso; };
  const Caso casi[] = {
      {TRE, "", 0, "[222]2.5\r\n[333]3\r\n"},
      {TRE, "", 2, "[111]1\r\n[222]2.5\r\n"},
      {TRE, "[999]7\n", 1, "[111]1\r\n[999]7\r\n[333]3\r\n"},
      {"[1]1\n[2]2\n[3]3\n", "[2]5\n", 1, "[1]1\r\n[2]5\r\n[3]3\r\n"},
      {"[1]1\n[2]2", "[2]5\n", 1, "[1]1\r\n[2]5\r\n"},
      {"[1]1\n[2]2", "", 1, "[1]1\r\n"},
      {"[1]1\n\n[3]3\n", "", 1, "[1]1\r\n[3]3\r\n"},
      // What follows a byte 1Ah is kept after the new text, as it was.
      {"[1]1\r\n[2]2\r\n\x1A[9]9\r\n", "", 0, "[2]2\r\n\x1A[9]9\r\n"},
      // A lone final 1Ah is only the old end-of-file mark.
      {"[1]1\r\n[2]2\r\n\x1A", "", 0, "[2]2\r\n"},
      {"[1]1\n", "", 0, ""},
  };
  for (const auto& c : casi) {
    Metti(L, c.disco);
    ScriviRecord(L, c.record.c_str(), static_cast<int16_t>(c.numero));
    EXPECT_EQ(Prendi(L), c.atteso) << c.disco << " " << c.numero;
    EXPECT_FALSE(C_e("TMP.TXT"));
  }
}

TEST_F(Records, WriteOutOfRangeLeavesTheFileAsItIs) {
  const std::string dischi[] = {TRE, "[1]1\n[2]2\n", "[1]1\r\n\x1A[2]2\r\n", "", "[1]1"};
  for (const auto& disco : dischi) {
    for (int numero : {-1, -32768, 5, 32767}) {
      Metti(L, disco);
      ScriviRecord(L, "[x]1\n", static_cast<int16_t>(numero));
      EXPECT_EQ(Prendi(L), disco) << numero;
      EXPECT_FALSE(C_e("TMP.TXT"));
    }
  }
  ScriviRecord("MANCA.TXT", "", 0);
  EXPECT_FALSE(C_e("MANCA.TXT"));
  EXPECT_FALSE(C_e("TMP.TXT"));
}

TEST_F(Records, AppendStandsOnItsOwnLine) {
  // The new line goes in place after the old bytes; the count returned is
  // the file's own afterwards.
  struct Caso { std::string disco, record, atteso; int conta; };
  const Caso casi[] = {
      {"<absent>", "[1]1\n", "[1]1\r\n", 1},
      {"", "[1]1\n", "[1]1\r\n", 1},
      {TRE, "[4]1\n", TRE + "[4]1\r\n", 4},
      {"[1]1\r\n\x1A", "[4]1\n", "[1]1\r\n[4]1\r\n", 2},
      {"[1]1", "[4]1\n", "[1]1\r\n[4]1\r\n", 2},
      {"[1]1\x1A", "[4]1\n", "[1]1\r\n[4]1\r\n", 2},
      {"[1]1\n", "[4]1", "[1]1\n[4]1\r\n", 2},
      {"[1]1\r[2]2\r", "[4]1\n", "[1]1\r[2]2\r\n[4]1\r\n", 2},
      // Bytes after a 1Ah: the record goes before it, they stay after it.
      {"[1]1\r\n\x1A[2]2\r\n", "[4]1\n", "[1]1\r\n[4]1\r\n\x1A[2]2\r\n", 2},
  };
  for (const auto& c : casi) {
    if (c.disco == "<absent>") std::filesystem::remove(dir_ + "/" + L);
    else Metti(L, c.disco);
    EXPECT_EQ(AggiungiRecord(L, c.record.c_str()), c.conta) << c.disco;
    EXPECT_EQ(Prendi(L), c.atteso) << c.disco;
    EXPECT_EQ(ContaRecordDeiFile(L, '\n'), c.conta) << c.disco;
    EXPECT_FALSE(C_e("TMP.TXT"));
  }
  // What was appended is seen by every reader.
  Metti(L, "[1]1\r\n\x1A");
  ASSERT_EQ(AggiungiRecord(L, "[2]1\n"), 2);
  EXPECT_EQ(ContaRecordDeiFile(L, '\n'), 2);
  EXPECT_EQ(CercaRecord(L, "[2]"), 1);
}

TEST_F(Records, MoveToTheEnd) {
  struct Caso { std::string disco; int numero; std::string atteso; int conta; };
  const Caso casi[] = {
      {TRE, 0, "[222]2.5\r\n[333]3\r\n[111]2\r\n", 3},
      {TRE, 2, "[111]1\r\n[222]2.5\r\n[111]2\r\n", 3},
      {"[5]5\n[111]1", 1, "[5]5\r\n[111]2\r\n", 2},
      {"[5]5\n[111]1\n\x1A", 1, "[5]5\r\n[111]2\r\n", 2},
      {"[5]5\n[111]1\n\x1A[9]9", 1, "[5]5\r\n[111]2\r\n\x1A[9]9", 2},
      // A last line without line end gets one, and then counts.
      {"[111]1\r\n[5]5", 0, "[5]5\r\n[111]2\r\n", 2},
      // A record that is gone: the reading is kept all the same.
      {"[5]5", 4, "[5]5\r\n[111]2\r\n", 2},
      {"<absent>", 0, "[111]2\r\n", 1},
  };
  for (const auto& c : casi) {
    if (c.disco == "<absent>") std::filesystem::remove(dir_ + "/" + L);
    else Metti(L, c.disco);
    EXPECT_EQ(SpostaRecordInFondo(L, static_cast<int16_t>(c.numero), "[111]2\n"), c.conta) << c.disco;
    EXPECT_EQ(Prendi(L), c.atteso) << c.disco;
    EXPECT_FALSE(C_e("TMP.TXT"));
  }
}

bool g_senzaTmp(dos::Passo passo, const char* nome) {
  return passo == dos::Passo::Apertura && std::strcmp(nome, "TMP.TXT") == 0;
}
bool g_discoPieno(dos::Passo passo, const char*) { return passo == dos::Passo::Scrittura; }
bool g_senzaRinomina(dos::Passo passo, const char*) { return passo == dos::Passo::Rinomina; }

TEST_F(Records, AnUnwritableScratchFileLosesNothing) {
  BackendMuto::Installa();
  for (auto guasto : {g_senzaTmp, g_discoPieno, g_senzaRinomina}) {
    Metti(L, TRE);
    dos::ImpostaGuasto(guasto);
    // A new record needs no scratch file, only a write that works.
    if (guasto == g_discoPieno) {
      EXPECT_LT(AggiungiRecord(L, "[4]1\n"), 0);
    }
    EXPECT_LT(SpostaRecordInFondo(L, 0, "[111]2\n"), 0);
    try {
      ScriviRecord(L, "", 0);
      ADD_FAILURE() << "the program should have ended";
    } catch (const FinePerFile& fine) {
      EXPECT_STREQ(fine.what(), "TMP.TXT");
    }
    ScriviRecord(L, "", 3);  // no such record: nothing to write, the program goes on
    dos::ImpostaGuasto(nullptr);
    EXPECT_EQ(Prendi(L), TRE);
    EXPECT_FALSE(C_e("TMP.TXT"));
  }
}

TEST_F(Records, AReadingsFileThatCannotBeReadIsNotReplaced) {
  std::filesystem::create_directory(dir_ + "/" + L);  // exists, cannot be opened as a file
  EXPECT_LT(AggiungiRecord(L, "[1]1\n"), 0);
  EXPECT_LT(SpostaRecordInFondo(L, 0, "[1]1\n"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/" + L));
}

}  // namespace
