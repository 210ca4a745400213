// The power-cut explorer's own parts: strace's lines as they are read, and the
// disk model's states on small traces written here, where what a power cut
// may leave is known by hand.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/powercut/disk_model.h"
#include "tests/powercut/strace_log.h"

namespace {

using powercut::Files;
using powercut::Step;

TEST(PowerCutLog, ACallIsReadWithItsDescriptorsAndBytes) {
  // openat2(3</tmp/d>, "TMP.TXT", {...}, 24) = 4</tmp/d/TMP.TXT>, as strace -y -xx writes it.
  const std::string open =
      "2713  openat2(3<\\x2f\\x74\\x6d\\x70\\x2f\\x64>, \"\\x54\\x4d\\x50\\x2e\\x54\\x58\\x54\", "
      "{flags=O_WRONLY|O_CREAT|O_EXCL|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC, mode=0666, "
      "resolve=RESOLVE_NO_SYMLINKS|RESOLVE_BENEATH}, 24) = 4<\\x2f\\x74\\x6d\\x70\\x2f\\x64\\x2f\\x54\\x4d\\x50>";
  auto c = powercut::ParseCall(open);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->pid, 2713);
  EXPECT_EQ(c->name, "openat2");
  ASSERT_EQ(c->args.size(), 4u);
  EXPECT_EQ(powercut::DescriptorOf(c->args[0]).fd, 3);
  EXPECT_EQ(powercut::DescriptorOf(c->args[0]).path, "/tmp/d");
  EXPECT_EQ(powercut::Unescape(c->args[1]), "TMP.TXT");
  EXPECT_NE(c->args[2].find("O_CREAT"), std::string::npos);
  EXPECT_EQ(c->result, 4);
  EXPECT_EQ(c->resultPath, "/tmp/d/TMP");
  auto w = powercut::ParseCall("9  write(4<\\x2f\\x61>, \"\\x5b\\x2c\\x0d\\x0a\", 4) = 3");
  ASSERT_TRUE(w);
  EXPECT_EQ(powercut::Unescape(w->args[1]), "[,\r\n");
  EXPECT_EQ(w->result, 3);
  auto failed = powercut::ParseCall("9  unlinkat(3<\\x2f\\x61>, \"\\x41\", 0) = -1 ENOENT (No such file or directory)");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->result, -1);
  EXPECT_FALSE(powercut::ParseCall("9  +++ exited with 0 +++"));
}

Step Make(Step::Kind kind, int inode, const std::string& name = {}, const std::string& data = {}) {
  Step s;
  s.kind = kind;
  s.inode = inode;
  s.name = name;
  s.data = data;
  return s;
}

// The states of the cuts with `acks` acknowledgements before them.
std::set<Files> StatesAfter(const powercut::Trace& t, size_t acks) {
  std::set<Files> out;
  for (const auto& s : powercut::CrashStates(t, {}))
    if (s.acks == acks) out.insert(s.files);
  return out;
}

// A new file: its bytes are durable with its fsync, its name with the
// directory's; before both, a cut leaves no file, an empty one or a part.
TEST(PowerCutModel, ANewFileIsDurableOnceItsBytesAndItsNameAreSynced) {
  powercut::Trace t;
  t.steps = {Make(Step::Kind::Create, 0, "L"), Make(Step::Kind::Write, 0, "", "ab"), Make(Step::Kind::Ack, -1),
             Make(Step::Kind::Sync, 0), Make(Step::Kind::Ack, -1), Make(Step::Kind::DirSync, -1),
             Make(Step::Kind::Ack, -1)};
  const std::set<Files> before = {{}, {{"L", ""}}, {{"L", "a"}}, {{"L", "ab"}}, {{"L", std::string("a\0", 2)}},
                                  {{"L", std::string("\0\0", 2)}}};
  EXPECT_EQ(StatesAfter(t, 1), before);
  EXPECT_EQ(StatesAfter(t, 2), (std::set<Files>{{}, {{"L", "ab"}}}));
  EXPECT_EQ(StatesAfter(t, 3), (std::set<Files>{{{"L", "ab"}}}));
}

// A stale scratch file T removed, a new T made, synced and renamed over L:
// a rename kept by name alone, without the removal and the create, gives L
// the stale bytes, unless the removal was synced first.
TEST(PowerCutModel, ARenameKeptByNameAloneMovesAStaleFile) {
  for (bool syncedRemoval : {false, true}) {
    powercut::Trace t;
    t.initial = {{"L", "current"}, {"T", "stale"}};  // inodes 0 and 1
    t.steps = {Make(Step::Kind::Unlink, 1, "T")};
    if (syncedRemoval) t.steps.push_back(Make(Step::Kind::DirSync, -1));
    Step rename = Make(Step::Kind::Rename, 2, "T");
    rename.to = "L";
    for (Step s : {Make(Step::Kind::Create, 2, "T"), Make(Step::Kind::Write, 2, "", "new"), Make(Step::Kind::Sync, 2),
                   rename})
      t.steps.push_back(s);
    bool staleReadings = false;
    for (const auto& s : powercut::CrashStates(t, {}))
      staleReadings = staleReadings || (s.files.count("L") && s.files.at("L") == "stale");
    EXPECT_EQ(staleReadings, !syncedRemoval);
  }
}

}  // namespace
