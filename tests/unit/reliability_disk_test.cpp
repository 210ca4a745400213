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

#include "tests/unit/golden_support.h"
#include "host/session.h"
#include "platform/dosfile.h"
#include "tests/unit/reliability_support.h"

namespace {

using test::SmallDisk;
using test::ReadFile;
using test::WriteFile;

// The first row of the end-of-program screen, as the program draws it.
const std::string& EndOfProgramRow() { return test::EndOfProgramRows()[0]; }

// N records with codes of `length` characters.
std::string Readings(int n, size_t length = 40) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    std::string code = "R" + std::to_string(1000 + i);
    code.resize(length, 'x');
    s += "[" + code + "]" + std::to_string(i % 9 + 1) + "\r\n";
  }
  return s;
}

struct ScreenRun {
  test::Outcome outcome;
  std::string screens;
  // Row r (1..8) of the last dump.
  std::string Row(int r) const {
    size_t p = screens.rfind("--- screen");
    if (p == std::string::npos) return {};
    for (int i = 0; i < r; ++i) p = screens.find('\n', p) + 1;
    size_t end = screens.find('\n', p);
    return screens.substr(p + 1, end - p - 2);
  }
  // The dumps before the first one whose first row is `row1`.
  int DumpsBefore(const std::string& row1) const {
    int n = 0;
    for (size_t p = screens.find("--- screen"); p != std::string::npos; p = screens.find("--- screen", p + 1)) {
      size_t r = screens.find('\n', p) + 2;
      if (screens.compare(r, row1.size(), row1) == 0) break;
      ++n;
    }
    return n;
  }
};

ScreenRun Velmo(const SmallDisk& disk, const std::string& script) {
  const auto& base = disk.Base();
  WriteFile(base / "s.script", script);
  ScreenRun c;
  c.outcome = test::Run({VELMO_BINARY, "--dir", disk.Dir(), "--script", base / "s.script",
                                  "--screens", base / "screens.txt"});
  c.screens = ReadFile(base / "screens.txt");
  return c;
}

// A new start stores one more reading and ends normally; the file is then
// the earlier one with that record after it.
void CheckRestart(const SmallDisk& disk, const std::string& before) {
  ScreenRun c = Velmo(disk, std::string("pace 10ms\nkey 1\n") + (before.empty() ? "" : "key ENT\n") +
                             "scan ZZNEXT\nscreen\nkey ESC\nkey #27\n");
  EXPECT_EQ(c.outcome.status, 0) << c.outcome.err;
  EXPECT_TRUE(ReadFile(disk.File("LETTURE.TXT")) == before + "[ZZNEXT]1\r\n");
}

#define MOUNT_SMALL_DISK(disk)                                                         \
  SmallDisk disk;                                                        \
  if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs"; \
  (void)0

TEST(FullDisk, AcquisitionThatFillsTheDiskEndsWithEveryReadingBeforeIt) {
  MOUNT_SMALL_DISK(disk);
  disk.Fill(3 * 4096);
  // New codes of 100 characters until the disk is full.
  std::string script = "pace 10ms\nkey 1\n";
  std::vector<std::string> codes;
  for (int i = 0; i < 120; ++i) {
    std::string code = "N" + std::to_string(100 + i);
    code.resize(100, 'y');
    codes.push_back(code);
    script += "scan " + code + "\nscreen\n";
  }
  script += "key ENT\nkey ESC\nkey #27\n";
  ScreenRun c = Velmo(disk, script);
  ASSERT_EQ(c.outcome.status, 1) << c.outcome.err;
  EXPECT_NE(c.outcome.err.find("LETTURE.TXT could not be written"), std::string::npos) << c.outcome.err;
  EXPECT_EQ(c.Row(1), EndOfProgramRow());
  // Every reading whose screen came before the end screen is in the file
  // (the script's later scans all meet the end screen's key wait).
  const int stored = c.DumpsBefore(EndOfProgramRow());
  ASSERT_GT(stored, 0);
  ASSERT_LT(stored, 120);
  std::string expected;
  for (int i = 0; i < stored; ++i) expected += "[" + codes[static_cast<size_t>(i)] + "]1\r\n";
  EXPECT_TRUE(ReadFile(disk.File("LETTURE.TXT")) == expected) << stored << " readings stored";
  EXPECT_FALSE(std::filesystem::exists(disk.File("TMP.TXT")));
  disk.Unfill();
  CheckRestart(disk, expected);
}

// The cases that end the program on a disk with no room left: the script,
// the free room (in pages of the export copy, so that it still fits), the
// file named.
struct FullDiskCase {
  const char* name;
  const char* script;
  bool roomForExport;
  const char* file;
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDiskCases : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskCases, EndsWithTheEndScreenAndKeepsTheReadings) {
  const FullDiskCase& testCase = GetParam();
  MOUNT_SMALL_DISK(disk);
  // About 8 KiB, filling its last page exactly: a new record appended in
  // place needs a page the disk no longer has.
  std::string readings = Readings(150);
  for (int i = 0; readings.size() % 4096 != 0; ++i) {
    size_t rest = 4096 - readings.size() % 4096;
    size_t line = rest >= 12 && rest <= 80 ? rest : rest > 80 && rest <= 120 ? rest - 60 : 60;
    std::string code = "F" + std::to_string(i);
    code.resize(line - 5, 'f');
    readings += "[" + code + "]1\r\n";
  }
  const long long records = static_cast<long long>(std::count(readings.begin(), readings.end(), '\n'));
  WriteFile(disk.File("LETTURE.TXT"), readings);
  // The export copy is one byte a record shorter.
  const long long exportBytes = static_cast<long long>(readings.size()) - records;
  disk.Fill(testCase.roomForExport ? (exportBytes + 4095) / 4096 * 4096 : 0);
  ScreenRun c = Velmo(disk, testCase.script);
  EXPECT_EQ(c.outcome.status, 1) << c.outcome.err;
  EXPECT_NE(c.outcome.err.find(std::string(testCase.file) + " could not be written"), std::string::npos)
      << c.outcome.err;
  EXPECT_EQ(c.Row(1), EndOfProgramRow());
  EXPECT_EQ(ReadFile(disk.File("LETTURE.TXT")), readings);
  for (const char* scratch : {"TMP.TXT", "KVSCARIC.TXT", "RITARDO.$$$", "RITARDO.TXT"})
    EXPECT_FALSE(std::filesystem::exists(disk.File(scratch))) << scratch;
  disk.Unfill();
  std::filesystem::remove(disk.File("LETTURE1.TXT"));
  CheckRestart(disk, readings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskCases,
    ::testing::Values(
        FullDiskCase{"new_code", "pace 10ms\nkey 1\nkey ENT\nscan NEWCODE\nscreen\nkey ENT\n", false,
                  "LETTURE.TXT"},
        FullDiskCase{"repeated_code", "pace 10ms\nkey 1\nkey ENT\nscan R1003xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nscreen\nkey ENT\n",
                  false, "LETTURE.TXT"},
        FullDiskCase{"delete", "pace 10ms\nkey 1\nkey ENT\nkey F1\nkey 1\nscreen\nkey ENT\n", false, "TMP.TXT"},
        FullDiskCase{"modify", "pace 10ms\nkey 1\nkey ENT\nkey F3\nkey ENT\ntype 7\nkey ENT\nscreen\nkey ENT\n",
                  false, "TMP.TXT"},
        FullDiskCase{"export", "pace 10ms\nkey 2\nscreen\nkey ENT\n", false, "LETTURE1.TXT"},
        FullDiskCase{"frame_file", "pace 10ms\nkey 2\nkey 3\nscreen\nkey ENT\n", true, "KVSCARIC.TXT"},
        FullDiskCase{"settings", "pace 10ms\nkey 2\nkey 2\nkey F4\ntype 7\nkey ENT\nscreen\nkey ENT\n", true,
                  "RITARDO.TXT"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ReadOnlyDisk, AcquisitionAndExportEndWithTheEndScreenAndLoseNothing) {
  MOUNT_SMALL_DISK(disk);
  const std::string readings = Readings(20);
  WriteFile(disk.File("LETTURE.TXT"), readings);
  ASSERT_TRUE(disk.ReadOnly(true));
  struct {
    const char* script;
    const char* file;
  } cases[] = {
      {"pace 10ms\nkey 1\nkey ENT\nscan NEWCODE\nscreen\nkey ENT\n", "LETTURE.TXT"},
      {"pace 10ms\nkey 1\nkey ENT\nscan R1000xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nscreen\nkey ENT\n", "LETTURE.TXT"},
      {"pace 10ms\nkey 2\nscreen\nkey ENT\n", "LETTURE1.TXT"},
  };
  for (const auto& testCase : cases) {
    ScreenRun c = Velmo(disk, testCase.script);
    EXPECT_EQ(c.outcome.status, 1) << testCase.script << c.outcome.err;
    EXPECT_NE(c.outcome.err.find(std::string(testCase.file) + " could not be written"), std::string::npos)
        << c.outcome.err;
    EXPECT_EQ(c.Row(1), EndOfProgramRow()) << testCase.script;
    EXPECT_EQ(ReadFile(disk.File("LETTURE.TXT")), readings);
  }
  // Browsing and leaving need no writing of the readings: a normal end.
  ScreenRun c = Velmo(disk, "pace 10ms\nkey 1\nkey ENT\nkey LEFT\nkey ESC\nkey #27\n");
  EXPECT_EQ(c.outcome.status, 0) << c.outcome.err;
  ASSERT_TRUE(disk.ReadOnly(false));
  CheckRestart(disk, readings);
}

// velmo says at the start, on standard error, when the terminal directory
// cannot take a reading (the window shows it too; ui_tmux_test), rather
// than only at the first scan; a directory that can says nothing. The run
// itself is unchanged.
TEST(UnwritableDirectory, IsSaidAtTheStart) {
  MOUNT_SMALL_DISK(disk);
  const std::string readings = Readings(3);
  WriteFile(disk.File("LETTURE.TXT"), readings);
  const std::string quit = "pace 10ms\nkey #27\n";
  ScreenRun fine = Velmo(disk, quit);
  EXPECT_EQ(fine.outcome.status, 0);
  EXPECT_EQ(fine.outcome.err, "");

  disk.Fill(0);
  ScreenRun full = Velmo(disk, quit);
  EXPECT_EQ(full.outcome.status, 0);
  EXPECT_EQ(full.outcome.err, "velmo: the terminal's directory " + disk.Dir() +
                                  " is on a full file system: no reading can be stored, the first "
                                  "one ends the program\n");
  disk.Unfill();

  ASSERT_TRUE(disk.ReadOnly(true));
  ScreenRun readOnly = Velmo(disk, "pace 10ms\nkey 1\nkey ENT\nscan NEW\nscreen\nkey ENT\n");
  EXPECT_EQ(readOnly.outcome.status, 1);
  EXPECT_EQ(readOnly.outcome.err.find("velmo: the terminal's directory " + disk.Dir() +
                                      " is on a read-only file system: no reading can be stored"),
            0u)
      << readOnly.outcome.err;
  EXPECT_NE(readOnly.outcome.err.find("LETTURE.TXT could not be written"), std::string::npos);
  ASSERT_TRUE(disk.ReadOnly(false));
  EXPECT_EQ(ReadFile(disk.File("LETTURE.TXT")), readings);
}

// ---- the same in this process, through the fault hook

// A full disk: writing steps fail, reading goes on.
const char* g_faultyName = nullptr;  // nullptr: every write step fails
bool g_syncsOnly = false;             // only the syncs of that file
bool FailWrites(dos::Passo step, const char* name) {
  if (step == dos::Passo::Lettura) return false;
  if (g_syncsOnly && step != dos::Passo::Sincronizzazione) return false;
  return g_faultyName == nullptr || std::strncmp(name, g_faultyName, std::strlen(g_faultyName)) == 0;
}

struct DiskFaultCase {
  const char* name;
  const char* script;
  const char* faulty;  // the file whose writing fails; nullptr: all
  const char* file;    // the file the end names
  bool syncsOnly = false;
};
void PrintTo(const DiskFaultCase& c, std::ostream* os) { *os << c.name; }

class DiskFault : public ::testing::TestWithParam<DiskFaultCase> {
 protected:
  void TearDown() override { dos::ImpostaGuasto(nullptr); }
};

TEST_P(DiskFault, EndsWithTheEndScreenAndKeepsTheReadings) {
  const DiskFaultCase& testCase = GetParam();
  test::ScratchDir dir;
  const std::string readings = Readings(12);
  WriteFile(dir / "LETTURE.TXT", readings);
  g_faultyName = testCase.faulty;
  g_syncsOnly = testCase.syncsOnly;
  dos::ImpostaGuasto(FailWrites);
  host::SessionOptions o;
  o.directory = dir.Path();
  o.script = testCase.script;
  host::SessionResult r = host::RunSession(o);
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(r.status, 1) << r.note;
  EXPECT_NE(r.note.find(std::string(testCase.file) + " could not be written"), std::string::npos) << r.note;
  EXPECT_EQ(r.rows[0], EndOfProgramRow());
  EXPECT_EQ(ReadFile(dir / "LETTURE.TXT"), readings);

  o.script = "pace 10ms\nkey 1\nkey ENT\nscan ZZNEXT\nkey ESC\nkey #27\n";
  r = host::RunSession(o);
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_EQ(ReadFile(dir / "LETTURE.TXT"), readings + "[ZZNEXT]1\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskFault,
    ::testing::Values(
        DiskFaultCase{"new_code", "pace 10ms\nkey 1\nkey ENT\nscan NEWCODE\nkey ENT\n", nullptr, "LETTURE.TXT"},
        DiskFaultCase{"new_code_sync", "pace 10ms\nkey 1\nkey ENT\nscan NEWCODE\nkey ENT\n", "LETTURE",
                   "LETTURE.TXT", true},
        DiskFaultCase{"repeated_code",
                   "pace 10ms\nkey 1\nkey ENT\nscan R1003xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nkey ENT\n", nullptr,
                   "LETTURE.TXT"},
        DiskFaultCase{"typed_quantity",
                   "pace 10ms\nkey 1\nkey ENT\nscan R1003xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\ntype 5\nkey ENT\nkey ENT\n",
                   nullptr, "LETTURE.TXT"},
        DiskFaultCase{"delete", "pace 10ms\nkey 1\nkey ENT\nkey F1\nkey 1\nkey ENT\n", nullptr, "TMP.TXT"},
        DiskFaultCase{"modify", "pace 10ms\nkey 1\nkey ENT\nkey F3\nkey ENT\ntype 7\nkey ENT\nkey ENT\n", nullptr,
                   "TMP.TXT"},
        DiskFaultCase{"export", "pace 10ms\nkey 2\nkey ENT\n", nullptr, "LETTURE1.TXT"},
        DiskFaultCase{"frame_file", "pace 10ms\nkey 2\nkey 3\nkey ENT\n", "KVSCARIC", "KVSCARIC.TXT"},
        DiskFaultCase{"settings_delays", "pace 10ms\nkey 2\nkey 2\nkey F4\ntype 7\nkey ENT\nkey ENT\n", "RITARDO",
                   "RITARDO.TXT"},
        DiskFaultCase{"settings_end_byte",
                   "pace 10ms\nkey 2\nkey 2\nkey F4\nkey ESC\nkey ESC\ntype 10\nkey ENT\nkey ENT\n", "FINEREC",
                   "FINEREC.TXT"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
