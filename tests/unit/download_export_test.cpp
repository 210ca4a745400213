// The export conversion: readings file in, LETTURE1.TXT out.
#include <gtest/gtest.h>

#include "tests/unit/golden_support.h"
#include "download/download.h"
#include "platform/dosfile.h"
#include "tests/unit/download_support.h"

using namespace download_test;

namespace {

// Files are held as raw bytes because line ends, bytes above 7F and the 1A mark all affect the
// result. The test writes `readings` to a scratch directory, converts it and compares the whole
// export with `exported`.
struct Conversion {
  const char* name;
  std::string readings;  // LETTURE.TXT as on disk
  std::string exported;  // LETTURE1.TXT as on disk
};

class ExportConversion : public ::testing::TestWithParam<Conversion> {};

// An empty input must still produce an export: a missing LETTURE1.TXT does not compare equal to an
// empty string.
TEST_P(ExportConversion, WritesThePcFormat) {
  test::ScratchDir c;
  c.Write("LETTURE.TXT", GetParam().readings);
  auto r = RunPiece(c, "", [] { FiltraLetture("LETTURE.TXT", "LETTURE1.TXT"); });
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_EQ(c.ReadIfExists("LETTURE1.TXT"), GetParam().exported);
}

// Opening brackets vanish, closing ones become semicolons, and periods become commas only after a
// closing bracket: "[A]B.C]1.5" gives "A;B,C;1,5", while the period in "[A.B]1" stays. Byte 1A
// ends the input, so the record behind it is dropped. A last line without CR LF does not gain one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportConversion,
    ::testing::Values(
        Conversion{"empty", "", ""},
        Conversion{"decimal", "[X123]2.5\r\n", "X123;2,5\r\n"},
        Conversion{"integer", "[X123]3\r\n[A.B]1\r\n", "X123;3\r\nA.B;1\r\n"},
        Conversion{"more_brackets", "[A]B.C]1.5\r\n", "A;B,C;1,5\r\n"},
        Conversion{"bracket_anywhere", "[A[B]2[\r\n", "AB;2\r\n"},
        Conversion{"last_without_line_end", "[A]1\r\n[B]2", "A;1\r\nB;2"},
        Conversion{"high_bytes", std::string("[\xFF\x80]1\r\n"), std::string("\xFF\x80;1\r\n")},
        Conversion{"end_of_text_mark", "[A]1\r\n\x1A[B]2\r\n", "A;1\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(FiltraLetture, WarnsForEachStxAndEtx) {
  test::ScratchDir c;
  c.Write("LETTURE.TXT", "[A\x02\x02]1\r\n[B\x03]2\r\n");
  // Three control bytes mean three warnings, and one key answers each. The dump sits between the
  // first and second key, so it catches the second warning.
  auto r = RunPiece(c, "key 1\nscreen\nkey 2\nkey 3\n",
                 [] { FiltraLetture("LETTURE.TXT", "LETTURE1.TXT"); });
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_EQ(c.ReadIfExists("LETTURE1.TXT"), "A__;1\r\nB-;2\r\n");
  // Three warnings of 18 tones each; the download screen is drawn again.
  EXPECT_EQ(Occurrences(r.trace, " INT 31 "), 54);
  EXPECT_TRUE(test::GoldenDumps(r));  // the second STX warning
  EXPECT_TRUE(test::Golden(r));       // the download screen again
}

// A missing source differs from an empty one: nothing is written and the earlier export survives,
// still with status 0.
TEST(FiltraLetture, MissingReadingsLeaveTheExportAlone) {
  test::ScratchDir c;
  c.Write("LETTURE1.TXT", "old");
  auto r = RunPiece(c, "", [] { FiltraLetture("LETTURE.TXT", "LETTURE1.TXT"); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(c.ReadIfExists("LETTURE1.TXT"), "old");
}

// Matching both step and name lets the readings be read normally and fails nothing but the
// export's write.
bool FailExportWrites(dos::Passo step, const char* name) {
  return step == dos::Passo::Scrittura && std::string(name) == "LETTURE1.TXT";
}

TEST(FiltraLetture, UnwritableExportEndsTheProgram) {
  test::ScratchDir c;
  c.Write("LETTURE.TXT", "[A]1\r\n");
  dos::ImpostaGuasto(FailExportWrites);
  auto r = RunPiece(c, "key ENT\n", [] { FiltraLetture("LETTURE.TXT", "LETTURE1.TXT"); });
  // The hook is set outside the run, so it is cleared before the checks and cannot reach a later
  // test.
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.note.find("LETTURE1.TXT"), std::string::npos) << r.note;
  EXPECT_EQ(r.rows, test::EndOfProgramRows());
  EXPECT_FALSE(c.Exists("LETTURE1.TXT"));
}

}  // namespace
