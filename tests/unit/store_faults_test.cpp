// The faults found in the terminal directory's file handling, each as it was
// reproduced from outside (mostly through the real executable), now held:
//  1. writes that followed a link out of the directory;
//  2. a link inside the directory that lost every reading;
//  3. reads that followed a link out of the directory;
//  4. a FIFO in place of a terminal file that hung the program;
//  5. a record count that went wrong after a line end was repaired, so that
//     the keys acted on another record than the one shown;
//  6. a read error taken for the end of the file, which cut a rewrite short;
//  7. two programs on one directory losing each other's readings;
//  8. the battery log created without its directory entry synced;
//  9. an append that deleted every byte after a 1Ah inside the file;
// 10. a read error while the start sets a torn end right, which the run
//     went on after;
// 11. a sync broken off by a signal (EINTR), which ended the program;
// 12. a stale scratch file removed without a directory sync before the new
//     one was made and renamed over the readings.
// (The table of links, hard links, FIFOs and directories for every file name
// is in store_attacks_test.cpp.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/session.h"
#include "platform/dosfile.h"
#include "tests/unit/store_support.h"

namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;
using store_test::Has;
using store_test::Root;

const std::string kEnd = "key ENT\nkey ESC\nkey ESC\nkey #27\n";

// 1. A scratch file linked to a file outside: the outside file is never
// written, the link is named, nothing stored is lost.
TEST(StoreFaults, WritesNeverFollowALinkOutOfTheDirectory) {
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    Root r;
    WriteFile(r.Out("outside.txt"), "outside text\n");
    WriteFile(r.In("LETTURE.TXT"), "[A]1\r\n");
    if (symbolic) fs::create_symlink(r.Out("outside.txt"), r.In("TMP.TXT"));
    else fs::create_hard_link(r.Out("outside.txt"), r.In("TMP.TXT"));
    // A new code, then a repeated one (a rewrite through TMP.TXT).
    auto run = r.Velmo("pace 10ms\nkey 1\nkey ENT\nscan 123\nscan A\n" + kEnd);
    EXPECT_EQ(ReadFile(r.Out("outside.txt")), "outside text\n");
    if (symbolic) {
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_TRUE(Has(run.err, "TMP.TXT in " + r.Dir() + " is a symbolic link, not a file")) << run.err;
      EXPECT_EQ(ReadFile(r.In("LETTURE.TXT")), "[A]1\r\n[123]1\r\n");
    } else {
      // A stale scratch file is removed, never written through.
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReadFile(r.In("LETTURE.TXT")), "[123]1\r\n[A]2\r\n");
    }
  }
}

// 2. TMP.TXT linked to LETTURE.TXT itself.
TEST(StoreFaults, ALinkToTheReadingsInsideTheDirectoryLosesNothing) {
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    Root r;
    WriteFile(r.In("LETTURE.TXT"), "[A]1\r\n[B]2\r\n");
    if (symbolic) fs::create_symlink("LETTURE.TXT", r.In("TMP.TXT"));
    else fs::create_hard_link(r.In("LETTURE.TXT"), r.In("TMP.TXT"));
    auto run = r.Velmo("pace 10ms\nkey 1\nkey ENT\nscan A\nscreen\n" + kEnd);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r.In("LETTURE.TXT"))));
    if (symbolic) {
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(ReadFile(r.In("LETTURE.TXT")), "[A]1\r\n[B]2\r\n");
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReadFile(r.In("LETTURE.TXT")), "[B]2\r\n[A]2\r\n");
      EXPECT_TRUE(Has(run.screens, "002 di 002")) << run.screens;
    }
    // The next start finds every reading.
    fs::remove(r.In("TMP.TXT"));
    const std::string before = ReadFile(r.In("LETTURE.TXT"));
    auto after = r.Velmo("pace 10ms\nkey 1\nkey ENT\nscan C\n" + kEnd);
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(ReadFile(r.In("LETTURE.TXT")), before + "[C]1\r\n");
  }
}

// 3. LETTURE.TXT a symbolic link to a file outside: neither sent nor copied
// in.
TEST(StoreFaults, ReadsNeverFollowALinkOutOfTheDirectory) {
  Root r;
  WriteFile(r.Out("secret.txt"), "[SECRET]9\r\n");
  fs::create_symlink(r.Out("secret.txt"), r.In("LETTURE.TXT"));
  // The Tools' raw send of the readings, then an acquisition.
  auto send = r.Velmo("pace 10ms\nkey 4\ntype 1234\nkey ENT\nkey 2\nkey 1\nkey ENT\nwait 5s\nkey 0\nkey ENT\n"
                       "key RIGHT\nkey 9\n",
                       {"--serial-out", r.Out("sent.bin")});
  EXPECT_FALSE(Has(ReadFile(r.Out("sent.bin")), "SECRET"));
  EXPECT_TRUE(Has(send.err, "LETTURE.TXT in " + r.Dir() + " is a symbolic link, not a file")) << send.err;
  auto acquisition = r.Velmo("pace 10ms\nkey 1\nkey ENT\nscan NEW\n" + kEnd);
  EXPECT_EQ(acquisition.status, 1) << acquisition.err;
  EXPECT_TRUE(fs::is_symlink(r.In("LETTURE.TXT")));
  EXPECT_EQ(ReadFile(r.Out("secret.txt")), "[SECRET]9\r\n");
  for (const auto& entry : fs::directory_iterator(r.Dir())) {
    if (fs::is_regular_file(fs::symlink_status(entry.path()))) {
      EXPECT_FALSE(Has(ReadFile(entry.path()), "SECRET")) << entry.path();
    }
  }
}

// 4. A FIFO where the readings should be: a clear message, no hang.
TEST(StoreFaults, AFifoInPlaceOfTheReadingsNeverHangs) {
  Root r;
  ASSERT_EQ(::mkfifo(r.In("LETTURE.TXT").c_str(), 0600), 0);
  auto run = r.Velmo("pace 10ms\nkey 1\nkey ENT\nscan NEW\n" + kEnd, {}, 20000);
  ASSERT_FALSE(run.Hung());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Has(run.err, "LETTURE.TXT in " + r.Dir() + " is a FIFO (named pipe), not a file")) << run.err;
  struct stat st{};
  ASSERT_EQ(::lstat(r.In("LETTURE.TXT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// 5. A last line without line end, and CR-only line ends: the record shown
// after a new code is the one the keys delete.
TEST(StoreFaults, TheCountStaysTheFilesAfterALineEndIsRepaired) {
  struct Case {
    const char* disk;
    const char* counter;  // after the new code
    const char* afterDeletion;
  };
  const Case cases[] = {
      {"[A]1\r\n[B]2", "003 di 003", "[A]1\r\n[B]2\r\n"},
      {"[A]1\r[B]2\r[C]3\r", "002 di 002", "[A]1[B]2[C]3\r\n"},
      {"[A]1\r\n\x1A", "002 di 002", "[A]1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    Root r;
    WriteFile(r.In("LETTURE.TXT"), c.disk);
    auto run = r.Velmo("pace 10ms\nkey 1\nkey ENT\nscan NEW1\nscreen\nkey F1\nkey 1\nkey ENT\nscreen\nkey ESC\nkey #27\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.screens, std::string("Record #:") + c.counter)) << run.screens;
    EXPECT_EQ(ReadFile(r.In("LETTURE.TXT")), c.afterDeletion);
  }
}

// 6. Reads of LETTURE.TXT failing past the start of an operation: the
// operation is abandoned, the file stays whole, and the end names the file.
// The file is written again with the same bytes (as another program saving
// it would) at the last read before the operation, so that the operation
// reads it rather than the bytes it still holds.
int g_reads = 0;
int g_failFrom = 0;  // 0: none fails, the steps are only counted
int g_touchAt = 0;   // the read at which the file is written again (0: never)
std::string g_touched;
bool FailReadsFrom(dos::Passo step, const char* name) {
  if (step != dos::Passo::Lettura || std::strcmp(name, "LETTURE.TXT") != 0) return false;
  if (++g_reads == g_touchAt) WriteFile(g_touched, ReadFile(g_touched));
  return g_reads >= g_failFrom && g_failFrom > 0;
}

host::SessionResult RunFailingReads(const std::string& dir, const std::string& script, int failFrom,
                                    int touchAt = 0) {
  g_reads = 0;
  g_failFrom = failFrom;
  g_touchAt = touchAt;
  g_touched = dir + "/LETTURE.TXT";
  dos::ImpostaGuasto(FailReadsFrom);
  host::SessionOptions o;
  o.directory = dir;
  o.script = "pace 10ms\n" + script;
  host::SessionResult result = host::RunSession(o);
  dos::ImpostaGuasto(nullptr);
  return result;
}

TEST(StoreFaults, AReadErrorIsNeverTakenForTheEndOfTheFile) {
  std::string readings;
  for (int i = 0; i < 10000; ++i) readings += "[R" + std::to_string(100000 + i) + "]" + std::to_string(i % 9 + 1) + "\r\n";
  // The keys that lead to the operation, and the operation's own.
  struct Case {
    const char* name;
    const char* before;
    const char* operation;
  };
  const Case cases[] = {
      {"count at entry", "", "key 1\n"},
      {"new code", "key 1\nkey ENT\n", "scan NEWCODE\n"},
      {"repeated code", "key 1\nkey ENT\n", "scan R100005\n"},
      {"deletion", "key 1\nkey ENT\n", "key F1\nkey 1\n"},
      {"export", "", "key 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    WriteFile(dir / "LETTURE.TXT", readings);
    // The reads (opens and read calls) before the operation, counted on a
    // run that stops there; then the operation's read after its open fails.
    RunFailingReads(dir.Path(), c.before, 0);
    const int readsBefore = g_reads;
    host::SessionResult result =
        RunFailingReads(dir.Path(), std::string(c.before) + c.operation + kEnd, readsBefore + 2, readsBefore);
    EXPECT_EQ(result.status, 1) << result.note;
    EXPECT_TRUE(Has(result.note, "the file LETTURE.TXT could not be read: Input/output error")) << result.note;
    EXPECT_EQ(result.rows[0], " *** ATTENZIONE *** ");
    EXPECT_TRUE(ReadFile(dir / "LETTURE.TXT") == readings);
    EXPECT_FALSE(fs::exists(dir / "TMP.TXT"));
    EXPECT_FALSE(fs::exists(dir / "LETTURE1.TXT"));
  }
}

// 10. A torn end at the start, and a read of LETTURE.TXT that fails while it
// is being set right: the start ends the program naming the file (as every
// other read error does), and the file stays as it was.
TEST(StoreFaults, AReadErrorWhileTheStartRepairsEndsTheProgram) {
  const std::string torn = std::string("[A]1\r\n[B]2\r\n[8001234") + std::string(3, '\0');
  test::ScratchDir dir;
  WriteFile(dir / "LETTURE.TXT", torn);
  // The reads of the start, counted on a run that does nothing else; the
  // file is torn again before each run.
  RunFailingReads(dir.Path(), "key #27\n", 0);
  const int reads = g_reads;
  ASSERT_GE(reads, 2);
  for (int k = 1; k <= reads; ++k) {
    SCOPED_TRACE(testing::Message() << "read " << k << " of " << reads << " fails");
    WriteFile(dir / "LETTURE.TXT", torn);
    host::SessionResult result = RunFailingReads(dir.Path(), "key #27\n", k);
    EXPECT_EQ(result.status, 1) << result.note;
    EXPECT_TRUE(Has(result.note, "the file LETTURE.TXT could not be read: Input/output error")) << result.note;
    EXPECT_EQ(result.rows[0], " *** ATTENZIONE *** ");
    EXPECT_EQ(ReadFile(dir / "LETTURE.TXT"), torn);
  }
}

// 11. Every other fsync of the process fails with EINTR (a preloaded
// library): each is made again, as writes, reads and cuts are, and the
// readings are stored: a new file, an append, a rewrite.
TEST(StoreFaults, ASyncBrokenOffByASignalIsMadeAgain) {
  Root r;
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The sanitizers' runtime is not the first library then: that is meant.
  const std::string options = std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
  test::WriteFile(r.Out("run.script"), "pace 10ms\nkey 1\nscan A\nscan B\nscan A\nscreen\nkey ESC\nkey #27\n");
  auto run = test::Run({"env", std::string("LD_PRELOAD=") + VELMO_FSYNC_EINTR, "ASAN_OPTIONS=" + options,
                        VELMO_BINARY, "--dir", r.Dir(), "--script", r.Out("run.script")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "Record #:002 di 002")) << run.out;
  EXPECT_EQ(ReadFile(r.In("LETTURE.TXT")), "[B]1\r\n[A]2\r\n");
}

// 7. Two programs on one directory: the second is refused, and none of
// either's readings is lost.
std::string ThreeHundredScans(const std::string& prefix) {
  std::string s = "pace 1ms\nkey 1\n";
  for (int i = 0; i < 300; ++i) s += "scan " + prefix + std::to_string(i) + "\n";
  return s + "key ESC\nkey #27\n";
}

TEST(StoreFaults, TwoProgramsOnOneDirectoryLoseNoReading) {
  test::ScratchDir base;
  fs::create_directory(base / "dir");
  WriteFile(base / "a.script", ThreeHundredScans("A"));
  WriteFile(base / "b.script", ThreeHundredScans("B"));
  test::Child a, b;
  a.Start({VELMO_BINARY, "--dir", base / "dir", "--script", base / "a.script", "--screens", "/dev/null"},
          base / "a.out", base / "a.err");
  b.Start({VELMO_BINARY, "--dir", base / "dir", "--script", base / "b.script", "--screens", "/dev/null"},
          base / "b.out", base / "b.err");
  const int sa = a.Wait(60000), sb = b.Wait(60000);
  ASSERT_TRUE(sa == 0 || sa == 2) << sa << ReadFile(base / "a.err");
  ASSERT_TRUE(sb == 0 || sb == 2) << sb << ReadFile(base / "b.err");
  const std::string file = ReadFile(base / "dir/LETTURE.TXT");
  std::string expected;
  for (const auto& [status, prefix] : {std::pair{sa, "A"}, std::pair{sb, "B"}}) {
    if (status != 0) continue;
    for (int i = 0; i < 300; ++i) {
      EXPECT_TRUE(Has(file, "[" + std::string(prefix) + std::to_string(i) + "]1\r\n"));
    }
  }
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 300 * ((sa == 0) + (sb == 0)));
}

TEST(StoreFaults, ADirectoryInUseIsRefusedAndTheLockGoesWithItsProcess) {
  test::ScratchDir base;
  fs::create_directory(base / "dir");
  WriteFile(base / "dir/LETTURE.TXT", "[A]1\r\n");
  // A run on a pty keeps real time: it holds the directory for 30 s.
  WriteFile(base / "wait.script", "wait 30s\nkey #27\n");
  test::Child first;
  first.Start({VELMO_BINARY, "--dir", base / "dir", "--script", base / "wait.script", "--serial", "pty"},
              base / "1.out", base / "1.err");
  ASSERT_FALSE(first.WaitForMessage("serial line: pty ").empty()) << ReadFile(base / "1.err");

  WriteFile(base / "scan.script", "pace 10ms\nkey 1\nkey ENT\nscan B\nkey ESC\nkey #27\n");
  const std::vector<std::string> second = {VELMO_BINARY, "--dir", base / "dir", "--script", base / "scan.script",
                                            "--screens", base / "screens.txt"};
  auto e = test::Run(second, base.Path());
  EXPECT_EQ(e.status, 2);
  // The holder by its process name: velmo's own ("memcheck-amd64-" when it
  // runs under valgrind).
  std::string name = ReadFile("/proc/" + std::to_string(first.pid) + "/comm");
  name = name.substr(0, name.find('\n'));
  EXPECT_EQ(name, std::getenv("VELMO_VALGRIND") ? name : "velmo");
  EXPECT_TRUE(Has(e.err, "the terminal directory " + (base / "dir") + " is in use by process " +
                                std::to_string(first.pid) + " (" + name + ")"))
      << e.err;
  // Nothing in the directory was touched.
  EXPECT_EQ(ReadFile(base / "dir/LETTURE.TXT"), "[A]1\r\n");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(base / "dir")) names.insert(entry.path().filename());
  EXPECT_EQ(names, std::set<std::string>{"LETTURE.TXT"});

  // Killed, the first program leaves the directory free.
  ::kill(first.pid, SIGKILL);
  EXPECT_EQ(first.Wait(10000), 128 + SIGKILL);
  e = test::Run(second, base.Path());
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(ReadFile(base / "dir/LETTURE.TXT"), "[A]1\r\n[B]1\r\n");
}

// 8. The battery log, created by the test's first line: its directory entry
// reaches the disk with it.
std::vector<std::pair<dos::Passo, std::string>> g_steps;
bool RecordStep(dos::Passo step, const char* name) {
  g_steps.emplace_back(step, name);
  return false;
}

// A run of `script` in `dir` with every step of the file layer in g_steps.
host::SessionResult RunRecordingSteps(const test::ScratchDir& dir, const std::string& script) {
  g_steps.clear();
  dos::ImpostaGuasto(RecordStep);
  host::SessionOptions o;
  o.directory = dir.Path();
  o.script = "pace 10ms\n" + script;
  auto result = host::RunSession(o);
  dos::ImpostaGuasto(nullptr);
  return result;
}

TEST(StoreFaults, TheBatteryLogIsCreatedWithItsDirectoryEntrySynced) {
  test::ScratchDir dir;
  auto result = RunRecordingSteps(dir, "key 4\ntype 1234\nkey ENT\nkey 3\nwait 2s\nkey ESC\nkey RIGHT\nkey 9\n");
  EXPECT_EQ(result.status, 0) << result.note;
  ASSERT_TRUE(fs::exists(dir / "BATTERIA.TXT"));
  auto opened = std::find(g_steps.begin(), g_steps.end(), std::pair{dos::Passo::Apertura, std::string("BATTERIA.TXT")});
  ASSERT_NE(opened, g_steps.end());
  auto syncFile = std::find(opened, g_steps.end(), std::pair{dos::Passo::Sincronizzazione, std::string("BATTERIA.TXT")});
  ASSERT_NE(syncFile, g_steps.end());
  EXPECT_NE(std::find(syncFile, g_steps.end(), std::pair{dos::Passo::Sincronizzazione, std::string(".")}), g_steps.end());
}

// 12. A stale TMP.TXT (an old copy of the readings, left by a power cut) is
// removed before a rewrite makes its own: the removal is synced to the
// directory before anything is written to the new one, so that no power cut
// can keep the rename of TMP.TXT without the removal and the create, and
// give the stale copy the readings' name.
TEST(StoreFaults, AStaleScratchFileIsRemovedWithADirectorySync) {
  test::ScratchDir dir;
  WriteFile(dir / "LETTURE.TXT", "[A]1\r\n[B]2\r\n[C]3\r\n");
  WriteFile(dir / "TMP.TXT", "[A]1\r\n");
  auto result = RunRecordingSteps(dir, "key 1\nkey ENT\nscan A\nkey ESC\nkey #27\n");
  EXPECT_EQ(result.status, 0) << result.note;
  EXPECT_EQ(ReadFile(dir / "LETTURE.TXT"), "[B]2\r\n[C]3\r\n[A]2\r\n");
  const std::pair<dos::Passo, std::string> open{dos::Passo::Apertura, "TMP.TXT"},
      write{dos::Passo::Scrittura, "TMP.TXT"}, directorySync{dos::Passo::Sincronizzazione, "."};
  auto opened = std::find(g_steps.begin(), g_steps.end(), open);
  auto written = std::find(opened, g_steps.end(), write);
  ASSERT_NE(written, g_steps.end());
  EXPECT_NE(std::find(opened, written, directorySync), written) << "no directory sync after the removal";
}

// 9. A byte 1Ah inside the readings file: no byte after it is destroyed,
// and what is stored goes before it, where it is seen.
TEST(StoreFaults, BytesAfterAnEndOfTextMarkAreKeptAndNewRecordsStaySeen) {
  Root r;
  WriteFile(r.In("LETTURE.TXT"), "[A]1\r\n\x1A[B]2\r\n");
  auto run = r.Velmo("pace 10ms\nkey 1\nkey ENT\nscan NEW\nscreen\nscan A\nscreen\n" + kEnd);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(r.In("LETTURE.TXT")), "[NEW]1\r\n[A]2\r\n\x1A[B]2\r\n");
  EXPECT_TRUE(Has(run.err, "LETTURE.TXT in " + r.Dir() + " holds 6 bytes after an end-of-text mark (1Ah)"))
      << run.err;
  // Deleting and changing records keeps them too.
  run = r.Velmo("pace 10ms\nkey 1\nkey ENT\nkey F1\nkey 1\nkey ENT\n" + kEnd);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(r.In("LETTURE.TXT")), "[NEW]1\r\n\x1A[B]2\r\n");
}

}  // namespace
