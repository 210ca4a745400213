// Clearing a data file into the backup rotation, on the simulated terminal.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "host/session.h"
#include "tests/unit/golden_support.h"
#include "platform/dosfile.h"
#include "store/store.h"
#include "tests/unit/terminal_dir_support.h"

namespace {

// Runs CancellaDatiMagazzino under scripted keys and checks its result, the screens and the files
// left behind. Clear passes the script to RunOnTerminal and keeps the call's return value in
// result_: 1 when the file was moved, 0 when it was missing, kept by the user or could not be
// moved. Files a test needs are put in the directory before Clear and read back after it. A moved
// file becomes INUTILE.000 while older generations step up by one, ending at INUTILE.003.
class Clearing : public TerminalDir {
 protected:
  host::SessionResult Clear(const std::string& script, const char* name = "LETTURE.TXT") {
    // Reset to a value the tests never expect, so a run that ends before the call returns cannot
    // pass with an earlier result.
    result_ = -1;
    return RunOnTerminal(script, [&] { result_ = CancellaDatiMagazzino(name); });
  }
  int result_ = -1;
};

TEST_F(Clearing, MissingFileShowsNothing) {
  auto r = Clear("key 1\n");
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(r.rows[0], std::string(20, ' '));
  EXPECT_FALSE(Exists("INUTILE.000"));
}

TEST_F(Clearing, ConfirmedAfterIgnoredKeysMovesTheFile) {
  Put("LETTURE.TXT", "[1]1\r\n");
  auto r = Clear("key ESC 5 ENT\nscreen\nkey 1\nscreen\nkey ENT\n");
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(result_, 1);
  EXPECT_TRUE(test::GoldenDumps(r));  // the confirmation, twice
  EXPECT_TRUE(test::Golden(r));       // "File LETTURE.TXT ELIMINATO!"
  EXPECT_FALSE(Exists("LETTURE.TXT"));
  EXPECT_EQ(Contents("INUTILE.000"), "[1]1\r\n");
  EXPECT_FALSE(Exists("INUTILE.001"));
}

TEST_F(Clearing, DeclinedChangesNothing) {
  Put("LETTURE.TXT", "[1]1\r\n");
  Put("INUTILE.000", "zero");
  // ESC is no answer to the question; only the 0 that follows declines it.
  auto r = Clear("key ESC\nkey 0\n");
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(result_, 0);
  EXPECT_TRUE(test::Golden(r));  // the confirmation stays
  EXPECT_EQ(Contents("LETTURE.TXT"), "[1]1\r\n");
  EXPECT_EQ(Contents("INUTILE.000"), "zero");
}

TEST_F(Clearing, RotatesTheGenerations) {
  struct Case {
    std::array<const char*, 4> before;  // INUTILE.000..003, nullptr: missing
    std::array<const char*, 4> after;
  };
  // The second case has a gap: g0 moves to 001, the gap moves to 002 and g2 to 003, so a missing
  // generation shifts like a present one. In full sets g3 drops out.
  const Case cases[] = {
      {{"g0", "g1", "g2", "g3"}, {"data", "g0", "g1", "g2"}},
      {{"g0", nullptr, "g2", "g3"}, {"data", "g0", nullptr, "g2"}},
      {{"g0", "g1", "g2", nullptr}, {"data", "g0", "g1", "g2"}},
      {{nullptr, nullptr, nullptr, nullptr}, {"data", nullptr, nullptr, nullptr}},
  };
  const char* names[] = {"INUTILE.000", "INUTILE.001", "INUTILE.002", "INUTILE.003"};
  for (const auto& c : cases) {
    for (int g = 0; g < 4; ++g) {
      // All cases share one directory, so what the previous rotation left must go before this
      // case's files are put.
      std::filesystem::remove(dir_ + "/" + names[g]);
      if (c.before[g]) Put(names[g], c.before[g]);
    }
    Put("LETTURE.TXT", "data");
    Clear("key 1\nkey ENT\n");
    for (int g = 0; g < 4; ++g) EXPECT_EQ(Contents(names[g]), c.after[g] ? c.after[g] : "<absent>") << names[g];
    EXPECT_FALSE(Exists("LETTURE.TXT"));
  }
}

TEST_F(Clearing, AnEmptyFileAndTheBatteryLogGoTheSameWay) {
  Put("LETTURE.TXT", "");
  Clear("key 1\nkey ENT\n");
  EXPECT_EQ(Contents("INUTILE.000"), "");
  Put("BATTERIA.TXT", "log");
  auto r = Clear("key 1\nkey ENT\n", "BATTERIA.TXT");
  EXPECT_TRUE(test::Golden(r));  // "File BATTERIA.TXT", over the blank before the frame
  EXPECT_EQ(Contents("INUTILE.000"), "log");
  // The empty file from the first run counts as a generation and is pushed to 001 by the second.
  EXPECT_EQ(Contents("INUTILE.001"), "");
}

bool FailRenameOfReadings(dos::Passo step, const char* name) {
  return step == dos::Passo::Rinomina && std::strcmp(name, "LETTURE.TXT") == 0;
}

TEST_F(Clearing, AFileThatCouldNotBeMovedIsReported) {
  Put("LETTURE.TXT", "[1]1\r\n");
  dos::ImpostaGuasto(FailRenameOfReadings);
  auto r = Clear("key 1\nscreen\nkey ENT\n");
  // The hook is taken off before the checks, so a failing check cannot leave it in force for later
  // tests.
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(result_, 0);
  EXPECT_TRUE(test::Golden(r));  // "File LETTURE.TXT NON ELIMINATO!", "Dati ancora presenti"
  // The alarm: tones 1..6 three times on the beeper.
  EXPECT_NE(r.trace.find("INT 31"), std::string::npos);
  EXPECT_EQ(Contents("LETTURE.TXT"), "[1]1\r\n");
  EXPECT_FALSE(Exists("INUTILE.000"));
}

}  // namespace
