// The acquisition on a simulated terminal: the full file, disks that refuse
// writes, and the keyboard-lock file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/unit/golden_support.h"
#include "tests/unit/session_support.h"
#include "platform/dosfile.h"

namespace {

// Records "[Rnnnnn]1" for n = 0 .. quanti - 1.
std::string Registers(int howMany) {
  std::string s;
  s.reserve(static_cast<size_t>(howMany) * 11);
  char line[32];
  for (int i = 0; i < howMany; ++i) {
    std::snprintf(line, sizeof line, "[R%05d]1\r\n", i);
    s += line;
  }
  return s;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Acquisizione, FileFullRefusesNewCodesAndStillMergesRepeatedOnes) {
  test::ScratchDir dir;
  std::string before = Registers(32767);
  dir.Write("LETTURE.TXT", before);
  auto r = test::RunOnTerminal(dir,
                       "key 1\nkey ENT\n"
                       "scan NUOVO\nscreen\nkey ENT\n"
                       "scan R00005\nscreen\nkey ESC\nkey #27\n");
  ASSERT_EQ(r.status, 0) << r.error << r.note;
  EXPECT_TRUE(test::GoldenDumps(r));  // "Archivio pieno", "32767 Record MAX", then the merge
  // The alarm pattern played for the refusal.
  EXPECT_TRUE(Contains(r.trace, "INT 31 AX=0008 BX=0001 CX=0000 DX=0000\n"));

  std::string expected = before;
  expected.erase(5 * 11, 11);
  expected += "[R00005]2\r\n";
  std::string after = dir.Read("LETTURE.TXT");
  EXPECT_EQ(after.size(), expected.size());
  EXPECT_TRUE(after == expected);
  EXPECT_FALSE(Contains(after, "NUOVO"));
}

// Fails every step of one kind from the FailingStep-th on (counted from
// 1): renames (no rewrite of a file can be committed after that) or writes
// (no append in place either).
dos::Passo FaultyStep = dos::Passo::Rinomina;
int StepsDone = 0;
int FailingStep = 1;
bool RefusedStep(dos::Passo step, const char*) {
  return step == FaultyStep && ++StepsDone >= FailingStep;
}
void FaultFromStep(dos::Passo step, int n) {
  FaultyStep = step;
  StepsDone = 0;
  FailingStep = n;
  dos::ImpostaGuasto(RefusedStep);
}
void FaultFromRename(int n) { FaultFromStep(dos::Passo::Rinomina, n); }

struct FaultCase {
  const char* name;
  dos::Passo step;
  int number;  // the first step of that kind that fails
  const char* script;
  const char* after;  // LETTURE.TXT afterwards
};

class RefusingDisk : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RefusingDisk, EndsTheProgramAndKeepsWhatWasStored) {
  test::ScratchDir dir;
  dir.Write("LETTURE.TXT", "[A]1\r\n[B]2.5\r\n");
  FaultFromStep(GetParam().step, GetParam().number);
  auto r = test::RunOnTerminal(dir, GetParam().script);
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(r.status, 1) << r.error;
  EXPECT_TRUE(Contains(r.note, "LETTURE.TXT")) << r.note;
  // The end-of-program screen was shown.
  EXPECT_EQ(r.rows, test::EndOfProgramRows());
  EXPECT_EQ(dir.Read("LETTURE.TXT"), GetParam().after);
  EXPECT_FALSE(dir.Exists("TMP.TXT"));
}

INSTANTIATE_TEST_SUITE_P(
    Acquisizione, RefusingDisk,
    ::testing::Values(
        FaultCase{"NewCode", dos::Passo::Scrittura, 1, "key 1\nkey ENT\nscan C\nkey ENT\n",
                   "[A]1\r\n[B]2.5\r\n"},
        FaultCase{"NewCodeSync", dos::Passo::Sincronizzazione, 1, "key 1\nkey ENT\nscan C\nkey ENT\n",
                   "[A]1\r\n[B]2.5\r\n"},
        FaultCase{"RepeatedCode", dos::Passo::Rinomina, 1, "key 1\nkey ENT\nscan A\nkey ENT\n",
                   "[A]1\r\n[B]2.5\r\n"},
        FaultCase{"TypedQuantity", dos::Passo::Rinomina, 1,
                   "key 1\nkey ENT\nscan C\ntype 4\nkey ENT\nkey ENT\n", "[A]1\r\n[B]2.5\r\n[C]1\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Acquisizione, TypedQuantityAfterARepeatedReadingAddsToIt) {
  test::ScratchDir dir;
  dir.Write("LETTURE.TXT", "[A]1\r\n[B]2.5\r\n");
  auto r = test::RunOnTerminal(dir, "key 1\nkey ENT\nscan B\ntype 1.5\nkey ENT\nkey ESC\nkey #27\n");
  ASSERT_EQ(r.status, 0) << r.error << r.note;
  EXPECT_EQ(dir.Read("LETTURE.TXT"), "[A]1\r\n[B]4\r\n");
}

TEST(Acquisizione, KeylockThatCannotBeWrittenStaysAsItWas) {
  test::ScratchDir dir;
  dir.Write("KEYLOCK.TXT", std::string(1, '\x01'));
  FaultFromRename(1);
  // Unlocked in the acquisition, but the new state cannot be committed.
  auto r = test::RunOnTerminal(dir, "key 1\nkey ENT\nkey F8\nkey F8\nkey ESC\nkey #27\n");
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(r.status, 0) << r.error << r.note;
  EXPECT_EQ(dir.Read("KEYLOCK.TXT"), std::string(1, '\x01'));
  EXPECT_FALSE(dir.Exists("KEYLOCK.TMP"));
}

TEST(Acquisizione, KeylockFileIsOneByteAfterEveryExit) {
  test::ScratchDir dir;
  dir.Write("KEYLOCK.TXT", std::string("\x01\r\n", 3));
  auto r = test::RunOnTerminal(dir, "key 1\nkey ENT\nkey ESC\nkey #27\n");
  ASSERT_EQ(r.status, 0) << r.error << r.note;
  EXPECT_EQ(dir.Read("KEYLOCK.TXT"), std::string(1, '\x01'));
}

}  // namespace
