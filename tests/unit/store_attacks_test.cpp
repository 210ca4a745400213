// Every file name the program reads or writes, put in place as something
// that is not a plain file of the directory, each through a run of the real
// executable that uses that name:
//   a symbolic link to a file outside the directory, or to a file inside;
//   a hard link to a file outside, or to a file inside;
//   a FIFO; a directory.
// In every case: no hang, the outside file neither read nor changed, nothing
// new outside the directory, no stored reading lost, the odd name left as it
// was, and a message naming the file and what it is. A hard link is a plain
// file of the directory: it is read, and a file written anew replaces the
// name (the other name keeps its content); only a file written in place
// (the readings, the battery log) is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <cctype>
#include <ostream>

#include "tests/unit/store_support.h"

namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;
using store_test::Has;

const std::string kReadings = "[A1]1\r\n[B22]2.5\r\n";
const std::string kOutside = "[OUT]7\r\n";
const std::string kEnd = "key ENT\nkey ESC\nkey ESC\nkey #27\n";

enum class Kind { SymlinkOutside, SymlinkInside, HardLinkOutside, HardLinkInside, Fifo, Directory };

struct FileUse {
  const char* name;
  const char* script;
  int oddStatus;       // exit status for a link, a FIFO or a directory
  int hardLinkStatus;         // for a hard link
  bool hardLinkRefused;      // a hard link refused (written in place)
  const char* merged;     // LETTURE.TXT after the run when the change went through
};

const std::string kAcquisition = "key 1\nkey ENT\nscan NEWCODE\nscreen\n";
const std::string kMerge = "key 1\nkey ENT\nscan A1\nscreen\n";
const std::string kKeyLock = "key 1\nkey ENT\nkey ENT\nkey F8\nkey F8\nkey ESC\nkey #27\n";
const std::string kSettings =
    "key 2\nkey 2\nkey F4\ntype 7\nkey ENT\ntype 300\nkey ENT\ntype 10\nkey ENT\nwait 5s\nkey 0\n";
const std::string kFrame = "key 2\nkey 3\nserial ?\nwait 3s\nserial o\nwait 2s\nkey ENT\nkey 0\n";
const std::string kBattery = "key 4\ntype 1234\nkey ENT\nkey 3\nwait 2s\nkey ESC\nkey RIGHT\nkey 9\n";
const std::string kPassword = "key 4\ntype 1234\nkey ENT\nkey RIGHT\nkey 9\n";
const std::string kClearing = "key 3\nkey 1\nkey ENT\n";

const std::string kMerged = "[B22]2.5\r\n[A1]2\r\n";

const FileUse kFileUses[] = {
    {"LETTURE.TXT", kAcquisition.c_str(), 1, 1, true, nullptr},
    {"TMP.TXT", kMerge.c_str(), 1, 0, false, kMerged.c_str()},
    {"KEYLOCK.TXT", kKeyLock.c_str(), 0, 0, false, nullptr},
    {"KEYLOCK.TMP", kKeyLock.c_str(), 0, 0, false, nullptr},
    {"RITARDO.TXT", kSettings.c_str(), 1, 0, false, nullptr},
    {"RITARDO.$$$", kSettings.c_str(), 1, 0, false, nullptr},
    {"FINEREC.TXT", kSettings.c_str(), 1, 0, false, nullptr},
    {"FINEREC.$$$", kSettings.c_str(), 1, 0, false, nullptr},
    {"LETTURE1.TXT", kSettings.c_str(), 1, 0, false, nullptr},
    {"KVSCARIC.TXT", kFrame.c_str(), 1, 0, false, nullptr},
    {"BATTERIA.TXT", kBattery.c_str(), 0, 0, true, nullptr},
    {"PASSWORD.TXT", kPassword.c_str(), 0, 0, false, nullptr},
    {"INUTILE.000", kClearing.c_str(), 0, 0, false, nullptr},
    {"INUTILE.001", kClearing.c_str(), 0, 0, false, nullptr},
    {"INUTILE.002", kClearing.c_str(), 0, 0, false, nullptr},
    {"INUTILE.003", kClearing.c_str(), 0, 0, false, nullptr},
};

void PrintTo(const FileUse& n, std::ostream* os) { *os << n.name; }

const char* KindName(Kind t) {
  switch (t) {
    case Kind::SymlinkOutside: return "SymlinkOutside";
    case Kind::SymlinkInside: return "SymlinkInside";
    case Kind::HardLinkOutside: return "HardLinkOutside";
    case Kind::HardLinkInside: return "HardLinkInside";
    case Kind::Fifo: return "Fifo";
    case Kind::Directory: return "Directory";
  }
  return "?";
}

bool IsHardLink(Kind t) { return t == Kind::HardLinkOutside || t == Kind::HardLinkInside; }

class Attacks : public ::testing::TestWithParam<std::tuple<FileUse, Kind>> {};

TEST_P(Attacks, NothingOutsideIsReachedAndNothingStoredIsLost) {
  const FileUse& n = std::get<0>(GetParam());
  const Kind kind = std::get<1>(GetParam());
  const std::string name = n.name;
  const bool readings = name == "LETTURE.TXT";
  store_test::Root r;
  WriteFile(r.Out("outside.txt"), kOutside);
  // For the readings themselves the file inside is a backup of them.
  const std::string inside = readings ? "INUTILE.000" : "LETTURE.TXT";
  WriteFile(r.In(inside), kReadings);
  if (!readings) WriteFile(r.In("LETTURE.TXT"), kReadings);
  switch (kind) {
    case Kind::SymlinkOutside: fs::create_symlink(r.Out("outside.txt"), r.In(name)); break;
    case Kind::SymlinkInside: fs::create_symlink(inside, r.In(name)); break;
    case Kind::HardLinkOutside: fs::create_hard_link(r.Out("outside.txt"), r.In(name)); break;
    case Kind::HardLinkInside: fs::create_hard_link(r.In(inside), r.In(name)); break;
    case Kind::Fifo: ASSERT_EQ(::mkfifo(r.In(name).c_str(), 0600), 0); break;
    case Kind::Directory: fs::create_directory(r.In(name)); break;
  }
  const auto before = fs::symlink_status(r.In(name)).type();

  auto run = r.Velmo("pace 10ms\n" + std::string(n.script) + kEnd, {}, 20000);
  ASSERT_FALSE(run.Hung()) << "the program hung";
  EXPECT_EQ(run.status, IsHardLink(kind) ? n.hardLinkStatus : n.oddStatus) << run.err;

  // Nothing outside read into the directory or changed.
  EXPECT_EQ(ReadFile(r.Out("outside.txt")), kOutside);
  struct stat outside{};
  ASSERT_EQ(::stat(r.Out("outside.txt").c_str(), &outside), 0);
  for (const auto& entry : fs::recursive_directory_iterator(r.Dir())) {
    struct stat st{};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_ino == outside.st_ino) continue;  // a hard link to it: the outside file itself, by any name
    EXPECT_FALSE(Has(ReadFile(entry.path()), "[OUT]")) << entry.path();
  }
  std::set<std::string> beside;
  for (const auto& entry : fs::directory_iterator(r.Base().Path())) beside.insert(entry.path().filename());
  EXPECT_EQ(beside, (std::set<std::string>{"cwd", "dir", "outside.txt", "run.err", "run.out", "run.screens",
                                            "run.script"}));
  EXPECT_TRUE(fs::is_empty(r.Out("cwd")));

  // The odd name is still what it was.
  if (!IsHardLink(kind) || n.hardLinkRefused) {
    EXPECT_EQ(fs::symlink_status(r.In(name)).type(), before);
  }

  // Nothing stored lost.
  if (readings) {
    EXPECT_EQ(ReadFile(r.In("INUTILE.000")), kReadings);
  } else {
    bool exists = false;
    const std::string now = ReadFile(r.In("LETTURE.TXT"), &exists);
    const bool cleared = name.rfind("INUTILE.", 0) == 0 && !exists && ReadFile(r.In("INUTILE.000")) == kReadings;
    EXPECT_TRUE(cleared || (exists && (now == kReadings || (n.merged && now == n.merged)))) << now;
  }

  // A clear message naming the file and what it is.
  const std::string where = name + " in " + r.Dir();
  std::string what;
  switch (kind) {
    case Kind::SymlinkOutside:
    case Kind::SymlinkInside: what = " is a symbolic link, not a file"; break;
    case Kind::Fifo: what = " is a FIFO (named pipe), not a file"; break;
    case Kind::Directory: what = " is a directory, not a file"; break;
    case Kind::HardLinkOutside:
    case Kind::HardLinkInside: what = n.hardLinkRefused ? " has 1 other hard link" : ""; break;
  }
  if (!what.empty()) {
    EXPECT_TRUE(Has(run.err, where + what)) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Store, Attacks,
                         ::testing::Combine(::testing::ValuesIn(kFileUses),
                                            ::testing::Values(Kind::SymlinkOutside, Kind::SymlinkInside, Kind::HardLinkOutside,
                                                              Kind::HardLinkInside, Kind::Fifo, Kind::Directory)),
                         [](const auto& test) {
                           std::string s = std::get<0>(test.param).name;
                           for (char& c : s)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s + "_" + KindName(std::get<1>(test.param));
                         });

}  // namespace
