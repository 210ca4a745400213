// Record operations on the readings file: counting, search, reading,
// replacing and deleting, appending, and moving a record to the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store/store.h"
#include "tests/unit/terminal_dir_support.h"

namespace {

constexpr const char* L = "LETTURE.TXT";
const std::string kThree = "[111]1\r\n[222]2.5\r\n[333]3\r\n";

using Records = TerminalDir;

TEST_F(Records, Count) {
  struct Case { std::string disk; int count; };
  const Case cases[] = {
      {"", 0},
      {kThree, 3},
      {"[1]1\n[2]2\n", 2},
      {"[1]1\n[2]2", 1},
      {"\n\n\r\n", 3},
      {"[1]1\r\n\x1A[2]2\r\n", 1},
  };
  for (const auto& c : cases) {
    Put(L, c.disk);
    EXPECT_EQ(ContaRecordDeiFile(L, '\n'), c.count) << c.disk;
  }
  EXPECT_EQ(ContaRecordDeiFile("MANCA.TXT", '\n'), 0);
  Put(L, "a;b;c");
  EXPECT_EQ(ContaRecordDeiFile(L, ';'), 2);
}

TEST_F(Records, Search) {
  struct Case { std::string disk, search; int line; };
  const Case cases[] = {
      {"[123]1\r\n[12]3\r\n", "[12]", 1},
      {"[123]1\r\n[12]3\r\n", "[123]", 0},
      {"[12]1\r\n[5]1\r\n[12]9\r\n", "[12]", 0},
      {kThree, "[333]", 2},
      {kThree, "[444]", -1},
      {"[111]1\n[222]2\n", "[222]", 1},
      {"\n\n[7]1\n", "[7]", 2},
      // The byte that breaks a partial match does not start a new one.
      {"[[1]1\n", "[1]", -1},
      {"[1]1\r\n\x1A[2]2\r\n", "[2]", -1},
      {"", "[1]", -1},
      {"[\xE9]1\n", "[\xE9]", 0},
  };
  for (const auto& c : cases) {
    Put(L, c.disk);
    EXPECT_EQ(CercaRecord(L, c.search.c_str()), c.line) << c.disk << " " << c.search;
  }
  EXPECT_EQ(CercaRecord("MANCA.TXT", "[1]"), -1);
}

TEST_F(Records, Read) {
  struct Case { std::string disk; int number; std::string expected; };
  const Case cases[] = {
      {kThree, 0, "[111]1\n\r"},
      {kThree, 1, "[222]2.5\n\r"},
      {kThree, 2, "[333]3\n\r"},
      {kThree, 3, "untouched"},
      {kThree, -1, "untouched"},
      {"[1]1\n[2]2\n", 1, "[2]2\n\r"},
      {"[1]1\n\n[3]3\n", 1, "\n\r"},
      {"[1]1\n[2]2", 1, "[2]2\n\r"},  // last line without its line end
      {"[1]1\r\n\x1A[2]2\r\n", 1, "untouched"},
      {"", 0, "untouched"},
  };
  for (const auto& c : cases) {
    Put(L, c.disk);
    char record[DIMENSIONE_RECORD] = "untouched";
    LeggiRecord(L, record, static_cast<int16_t>(c.number));
    EXPECT_EQ(std::string(record), c.expected) << c.disk << " " << c.number;
  }
  char record[DIMENSIONE_RECORD] = "untouched";
  LeggiRecord("MANCA.TXT", record, 0);
  EXPECT_STREQ(record, "untouched");
}

TEST_F(Records, ReadCutsALongLineToTheBuffer) {
  std::string longLine = "[" + std::string(300, '9') + "]1";
  Put(L, "[1]1\r\n" + longLine + "\r\n[3]3\r\n");
  char buffer[DIMENSIONE_RECORD + 16];
  std::memset(buffer, 0x55, sizeof buffer);
  LeggiRecord(L, buffer, 1);
  EXPECT_EQ(std::string(buffer), longLine.substr(0, LUNGHEZZA_MASSIMA_RIGA) + "\n\r");
  for (size_t i = DIMENSIONE_RECORD; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x55);
  LeggiRecord(L, buffer, 2);
  EXPECT_STREQ(buffer, "[3]3\n\r");
}

TEST_F(Records, WriteReplacesOrDeletes) {
  struct Case { std::string disk, record; int number; std::string expected; };
  const Case cases[] = {
      {kThree, "", 0, "[222]2.5\r\n[333]3\r\n"},
      {kThree, "", 2, "[111]1\r\n[222]2.5\r\n"},
      {kThree, "[999]7\n", 1, "[111]1\r\n[999]7\r\n[333]3\r\n"},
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
  for (const auto& c : cases) {
    Put(L, c.disk);
    ScriviRecord(L, c.record.c_str(), static_cast<int16_t>(c.number));
    EXPECT_EQ(Contents(L), c.expected) << c.disk << " " << c.number;
    EXPECT_FALSE(Exists("TMP.TXT"));
  }
}

TEST_F(Records, WriteOutOfRangeLeavesTheFileAsItIs) {
  const std::string disks[] = {kThree, "[1]1\n[2]2\n", "[1]1\r\n\x1A[2]2\r\n", "", "[1]1"};
  for (const auto& disk : disks) {
    for (int number : {-1, -32768, 5, 32767}) {
      Put(L, disk);
      ScriviRecord(L, "[x]1\n", static_cast<int16_t>(number));
      EXPECT_EQ(Contents(L), disk) << number;
      EXPECT_FALSE(Exists("TMP.TXT"));
    }
  }
  ScriviRecord("MANCA.TXT", "", 0);
  EXPECT_FALSE(Exists("MANCA.TXT"));
  EXPECT_FALSE(Exists("TMP.TXT"));
}

TEST_F(Records, AppendStandsOnItsOwnLine) {
  // The new line goes in place after the old bytes; the count returned is
  // the file's own afterwards.
  struct Case { std::string disk, record, expected; int count; };
  const Case cases[] = {
      {"<absent>", "[1]1\n", "[1]1\r\n", 1},
      {"", "[1]1\n", "[1]1\r\n", 1},
      {kThree, "[4]1\n", kThree + "[4]1\r\n", 4},
      {"[1]1\r\n\x1A", "[4]1\n", "[1]1\r\n[4]1\r\n", 2},
      {"[1]1", "[4]1\n", "[1]1\r\n[4]1\r\n", 2},
      {"[1]1\x1A", "[4]1\n", "[1]1\r\n[4]1\r\n", 2},
      {"[1]1\n", "[4]1", "[1]1\n[4]1\r\n", 2},
      {"[1]1\r[2]2\r", "[4]1\n", "[1]1\r[2]2\r\n[4]1\r\n", 2},
      // Bytes after a 1Ah: the record goes before it, they stay after it.
      {"[1]1\r\n\x1A[2]2\r\n", "[4]1\n", "[1]1\r\n[4]1\r\n\x1A[2]2\r\n", 2},
  };
  for (const auto& c : cases) {
    if (c.disk == "<absent>") std::filesystem::remove(dir_ + "/" + L);
    else Put(L, c.disk);
    EXPECT_EQ(AggiungiRecord(L, c.record.c_str()), c.count) << c.disk;
    EXPECT_EQ(Contents(L), c.expected) << c.disk;
    EXPECT_EQ(ContaRecordDeiFile(L, '\n'), c.count) << c.disk;
    EXPECT_FALSE(Exists("TMP.TXT"));
  }
  // What was appended is seen by every reader.
  Put(L, "[1]1\r\n\x1A");
  ASSERT_EQ(AggiungiRecord(L, "[2]1\n"), 2);
  EXPECT_EQ(ContaRecordDeiFile(L, '\n'), 2);
  EXPECT_EQ(CercaRecord(L, "[2]"), 1);
}

TEST_F(Records, MoveToTheEnd) {
  struct Case { std::string disk; int number; std::string expected; int count; };
  const Case cases[] = {
      {kThree, 0, "[222]2.5\r\n[333]3\r\n[111]2\r\n", 3},
      {kThree, 2, "[111]1\r\n[222]2.5\r\n[111]2\r\n", 3},
      {"[5]5\n[111]1", 1, "[5]5\r\n[111]2\r\n", 2},
      {"[5]5\n[111]1\n\x1A", 1, "[5]5\r\n[111]2\r\n", 2},
      {"[5]5\n[111]1\n\x1A[9]9", 1, "[5]5\r\n[111]2\r\n\x1A[9]9", 2},
      // A last line without line end gets one, and then counts.
      {"[111]1\r\n[5]5", 0, "[5]5\r\n[111]2\r\n", 2},
      // A record that is gone: the reading is kept all the same.
      {"[5]5", 4, "[5]5\r\n[111]2\r\n", 2},
      {"<absent>", 0, "[111]2\r\n", 1},
  };
  for (const auto& c : cases) {
    if (c.disk == "<absent>") std::filesystem::remove(dir_ + "/" + L);
    else Put(L, c.disk);
    EXPECT_EQ(SpostaRecordInFondo(L, static_cast<int16_t>(c.number), "[111]2\n"), c.count) << c.disk;
    EXPECT_EQ(Contents(L), c.expected) << c.disk;
    EXPECT_FALSE(Exists("TMP.TXT"));
  }
}

bool FailTmpOpen(dos::Passo step, const char* name) {
  return step == dos::Passo::Apertura && std::strcmp(name, "TMP.TXT") == 0;
}
bool FailWrites(dos::Passo step, const char*) { return step == dos::Passo::Scrittura; }
bool FailRenames(dos::Passo step, const char*) { return step == dos::Passo::Rinomina; }

TEST_F(Records, AnUnwritableScratchFileLosesNothing) {
  SilentBackend::Install();
  for (auto fault : {FailTmpOpen, FailWrites, FailRenames}) {
    Put(L, kThree);
    dos::ImpostaGuasto(fault);
    // A new record needs no scratch file, only a write that works.
    if (fault == FailWrites) {
      EXPECT_LT(AggiungiRecord(L, "[4]1\n"), 0);
    }
    EXPECT_LT(SpostaRecordInFondo(L, 0, "[111]2\n"), 0);
    try {
      ScriviRecord(L, "", 0);
      ADD_FAILURE() << "the program should have ended";
    } catch (const EndedForFile& ended) {
      EXPECT_STREQ(ended.what(), "TMP.TXT");
    }
    ScriviRecord(L, "", 3);  // no such record: nothing to write, the program goes on
    dos::ImpostaGuasto(nullptr);
    EXPECT_EQ(Contents(L), kThree);
    EXPECT_FALSE(Exists("TMP.TXT"));
  }
}

TEST_F(Records, AReadingsFileThatCannotBeReadIsNotReplaced) {
  std::filesystem::create_directory(dir_ + "/" + L);  // exists, cannot be opened as a file
  EXPECT_LT(AggiungiRecord(L, "[1]1\n"), 0);
  EXPECT_LT(SpostaRecordInFondo(L, 0, "[1]1\n"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/" + L));
}

}  // namespace
