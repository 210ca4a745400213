// The readings file kept in memory between stored readings: a change made by
// another process between two of them (an append, a rewrite of the same
// size, even with its modification time put back, a replacement by rename,
// a cut) is seen, and the file is read again; while nobody else touches it,
// a stored reading reads nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/magic.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/dosfile.h"
#include "store/store.h"
#include "tests/unit/terminal_dir_support.h"

namespace {

constexpr const char* L = "LETTURE.TXT";

// One reading stored as the acquisition stores it: the file loaded once
// with the search, a new code appended, a repeated one moved to the end
// with its count raised by one. Returns the records the file then holds.
int StoreReading(const std::string& code) {
  const std::string sought = "[" + code + "]";
  FileInMemoria f;
  if (!CaricaFile(L, f, sought.c_str())) return -2;
  const int16_t line = CercaRecord(f, sought.c_str());
  if (line < 0) return AggiungiRecord(L, f, (sought + "1\n").c_str());
  char record[DIMENSIONE_RECORD] = {};
  LeggiRecord(f, record, line);
  const int count = std::atoi(record + sought.size());
  return SpostaRecordInFondo(L, f, line, (sought + std::to_string(count + 1) + "\n").c_str());
}

// Runs `change` in a child process, as another program would.
void ByAnotherProcess(const std::function<bool()>& change) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(change() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's change failed";
}

bool WriteAll(int fd, const std::string& data) {
  return ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

// Gives the file at `path` the modification time `mtime` again (what a copy
// that keeps times does); only its change time then tells it moved.
bool PutBackMtime(int fd, const timespec& mtime) {
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  return ::futimens(fd, times) == 0;
}

timespec MtimeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

// Whether the file system of `dir` gives a file whose times were looked at
// a later time at its next change (Linux 6.13 and later, on ext4, XFS,
// Btrfs and tmpfs): there the stamp of the program's own append is certain
// at once, and the next reading reads nothing.
bool FineGrainedTimes(const std::string& dir) {
  struct utsname u{};
  int major = 0, minor = 0;
  if (::uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
  if (major < 6 || (major == 6 && minor < 13)) return false;
  struct statfs fs{};
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC || type == TMPFS_MAGIC;
}

// Reads of LETTURE.TXT, counted through the fault hook (none fails).
int g_reads = 0;
bool CountReads(dos::Passo step, const char* name) {
  if (step == dos::Passo::Lettura && std::strcmp(name, L) == 0) ++g_reads;
  return false;
}

using ReadingsCache = TerminalDir;

const std::string kFour = "[111]1\r\n[222]2\r\n[333]3\r\n[444]1\r\n";

// Each change comes after a stored reading (so that the file is in memory,
// stamped from velmo's own append) and before the next; the next one must
// work on the file as the other process left it.
TEST_F(ReadingsCache, AChangeByAnotherProcessBetweenTwoReadingsIsSeen) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> change;
    const char* code;   // the reading stored after the change
    std::string after;  // the file then
  };
  const Case cases[] = {
      {"another record appended", [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
         return fd >= 0 && WriteAll(fd, "[555]1\r\n") && ::close(fd) == 0;
       },
       "555", "[111]1\r\n[222]2\r\n[333]3\r\n[444]1\r\n[555]2\r\n"},
      {"rewritten in place, the same size", [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC);
         return fd >= 0 && WriteAll(fd, "[111]1\r\n[999]2\r\n[333]3\r\n[444]1\r\n") && ::close(fd) == 0;
       },
       "999", "[111]1\r\n[333]3\r\n[444]1\r\n[999]3\r\n"},
      {"one byte changed in place, the modification time put back", [](const std::string& p) {
         const timespec mtime = MtimeOf(p);
         const int fd = ::open(p.c_str(), O_WRONLY);
         return fd >= 0 && ::pwrite(fd, "8", 1, 10) == 1 && PutBackMtime(fd, mtime) && ::close(fd) == 0;
       },
       "282", "[111]1\r\n[333]3\r\n[444]1\r\n[282]3\r\n"},
      {"replaced by rename, the same size and modification time", [](const std::string& p) {
         const timespec mtime = MtimeOf(p);
         const std::string aside = p + ".new";
         const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         return fd >= 0 && WriteAll(fd, "[111]1\r\n[222]2\r\n[777]3\r\n[444]1\r\n") && PutBackMtime(fd, mtime) &&
                ::close(fd) == 0 && ::rename(aside.c_str(), p.c_str()) == 0;
       },
       "777", "[111]1\r\n[222]2\r\n[444]1\r\n[777]4\r\n"},
      {"the last record cut off", [](const std::string& p) { return ::truncate(p.c_str(), 24) == 0; },
       "444", "[111]1\r\n[222]2\r\n[333]3\r\n[444]1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(L, "[111]1\r\n[222]2\r\n[333]3\r\n");
    ASSERT_EQ(StoreReading("444"), 4);
    ASSERT_EQ(Contents(L), kFour);
    const std::string path = scratch_.File(L);
    ByAnotherProcess([&] { return c.change(path); });
    StoreReading(c.code);
    EXPECT_EQ(Contents(L), c.after);
  }
}

// While the file is velmo's alone, a stored reading reads nothing: the
// bytes in memory are the file's. Counting and reading a record do not
// read it either.
TEST_F(ReadingsCache, WhileNobodyElseTouchesTheFileAReadingReadsNothing) {
  if (!FineGrainedTimes(dir_)) GTEST_SKIP() << "the file system's times cannot tell a change at once here";
  Put(L, kFour);
  ASSERT_EQ(StoreReading("555"), 5);
  dos::ImpostaGuasto(CountReads);
  g_reads = 0;
  EXPECT_EQ(StoreReading("666"), 6);   // a new code
  EXPECT_EQ(StoreReading("222"), 6);   // a repeated one, moved to the end
  EXPECT_EQ(StoreReading("777"), 7);   // a new one after that rewrite
  EXPECT_EQ(ContaRecordDeiFile(L, '\n'), 7);
  char record[DIMENSIONE_RECORD] = {};
  LeggiRecord(L, record, 6);
  EXPECT_STREQ(record, "[777]1\n\r");
  EXPECT_EQ(g_reads, 0);
  EXPECT_EQ(Contents(L), "[111]1\r\n[333]3\r\n[444]1\r\n[555]1\r\n[666]1\r\n[222]3\r\n[777]1\r\n");
}

// The search through the codes' index (made once the same bytes are
// searched a second time) finds what the search over the bytes finds, for
// codes that are there, are not, or are the start or the end of another.
TEST_F(ReadingsCache, TheIndexFindsWhatTheSearchOverTheBytesFinds) {
  std::string disk;
  for (int i = 0; i < 300; ++i) disk += "[" + std::to_string(1000 + i * 7) + "]" + std::to_string(i % 5 + 1) + "\r\n";
  Put(L, disk);
  struct Case { const char* text; int line; };
  const Case cases[] = {
      {"[1000]", 0}, {"[1007]", 1}, {"[2001]", 143}, {"[3093]", 299}, {"[1001]", -1}, {"[100]", -1},
      {"[10070]", -1}, {"[007]", -1}, {"[3100]", -1}, {"[1000", 0}, {"1007]", 1}, {"]3\r", -1},
  };
  FileInMemoria f;
  ASSERT_TRUE(CaricaFile(L, f));
  for (int round = 0; round < 3; ++round)
    for (const auto& c : cases) EXPECT_EQ(CercaRecord(f, c.text), c.line) << c.text << " round " << round;
  // A code that comes twice: no index, the first line as before.
  Put(L, disk + "[1007]9\r\n");
  FileInMemoria twice;
  ASSERT_TRUE(CaricaFile(L, twice));
  for (int round = 0; round < 3; ++round) EXPECT_EQ(CercaRecord(twice, "[1007]"), 1);
}

}  // namespace
