// The raw serial download: its settings files, read leniently and written
// exactly, and the settings screen.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "tests/unit/golden_support.h"
#include "download/download.h"
#include "platform/dosfile.h"
#include "tests/unit/download_support.h"

using namespace download_test;

namespace {

// Seconds of virtual time that pass between two bytes even with no delay set. It has to be
// subtracted before a gap is converted into delay units.
constexpr double kPoll = 28e-6;
// Seconds per delay unit: a character delay of 50 gives a gap of 50 * 60e-6 + 28e-6 = 0.003028 s.
constexpr double kUnit = 60e-6;

// What a send of "AB\nC\n" shows of the pacing and the end-of-record byte.
struct Pacing {
  int charDelay;
  int recordDelay;
  uint8_t recordEnd;
};

// The five bytes expected are A, B, end of record, C, end of record. Another count returns delays
// of -1, which no case expects, so an incomplete send fails instead of being read out of range.
Pacing PacingOf(const std::vector<Sent>& v) {
  Pacing m{-1, -1, 0};
  if (v.size() != 5) return m;
  m.charDelay = static_cast<int>(std::lround((v[1].t - v[0].t - kPoll) / kUnit));
  // The gap from the end byte to C holds the record delay plus the character delay before C. With
  // the defaults it rounds to 22050 units, and taking off 50 leaves 22000.
  m.recordDelay = static_cast<int>(
      std::lround((v[3].t - v[2].t - kPoll) / kUnit) - m.charDelay);
  m.recordEnd = v[2].byte;
  return m;
}

// An absent optional means the settings file does not exist before the run, which differs from an
// empty file: no FINEREC.TXT gives 13, an empty one gives 0.
struct SettingsCase {
  const char* name;
  std::optional<std::string> delayFile;
  std::optional<std::string> endByteFile;
  int charDelay;  // the pacing in effect (a negative wait is none)
  int recordDelay;
  uint8_t recordEnd;
};

class SettingsFiles : public ::testing::TestWithParam<SettingsCase> {};

// The scratch files are the only input that varies. The pacing is measured from the trace, so a
// case proves that the values reached the send and not merely that they were parsed.
TEST_P(SettingsFiles, AreAppliedToTheSend) {
  const SettingsCase& p = GetParam();
  test::ScratchDir c;
  c.Write("DATI.TXT", "AB\r\nC\r\n");
  if (p.delayFile) c.Write("RITARDO.TXT", *p.delayFile);
  if (p.endByteFile) c.Write("FINEREC.TXT", *p.endByteFile);
  auto r = RunPiece(c, "key ENT\n", [] { ScaricaDatiNuova("DATI.TXT"); });
  EXPECT_EQ(r.status, 0) << r.note;
  Pacing m = PacingOf(SentBytes(r.trace));
  EXPECT_EQ(m.charDelay, p.charDelay);
  EXPECT_EQ(m.recordDelay, p.recordDelay);
  EXPECT_EQ(m.recordEnd, p.recordEnd);
  EXPECT_EQ(c.ReadIfExists("RITARDO.TXT"), p.delayFile);  // never written without F4
  EXPECT_EQ(c.ReadIfExists("FINEREC.TXT"), p.endByteFile);
}

// Characters other than digits and separators are skipped, so "-3 0b0:" reads as 300. A semicolon
// closes the character delay and a colon the record delay; "300:" alone leaves the first at 50.
// Delays keep five digits, the end byte four: "0012345" gives 12, and "1000" is above 255 and
// falls back to 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFiles,
    ::testing::Values(
        SettingsCase{"defaults", std::nullopt, std::nullopt, 50, 22000, 13},
        SettingsCase{"two_lines", "7;\r\n300:\r\n", std::nullopt, 7, 300, 13},
        SettingsCase{"record_only", "300:", std::nullopt, 50, 300, 13},
        SettingsCase{"six_digits", "123456;\r\n1:\r\n", std::nullopt, 12345, 1, 13},
        SettingsCase{"empty_separators", ";:", std::nullopt, 0, 0, 13},
        SettingsCase{"noise", " x7a;\r\n-3 0b0:", std::nullopt, 7, 300, 13},
        // 40000 wraps to a negative wait: none at all.
        SettingsCase{"over_32767", "40000;\r\n2:\r\n", std::nullopt, 0, 2, 13},
        SettingsCase{"lf", "0;0:", "010", 0, 0, 10},
        SettingsCase{"out_of_range", "0;0:", "999", 0, 0, 13},
        SettingsCase{"four_digits", "0;0:", "1000", 0, 0, 13},
        SettingsCase{"first_four", "0;0:", "0012345", 0, 0, 12},
        SettingsCase{"empty_gives_zero", "0;0:", "", 0, 0, 0},
        SettingsCase{"scattered_digits", "0;0:", "x0y9", 0, 0, 9}),
    [](const auto& test) { return std::string(test.param.name); });

// The optionals are the files expected after the run, and an absent one means that the file must
// not have been created. `pacing` is what the send straight after the edit must show.
struct Edit {
  const char* name;
  std::string keys;  // after F4
  std::optional<std::string> delayFile;
  std::optional<std::string> endByteFile;
  Pacing pacing;
};

class SettingsScreen : public ::testing::TestWithParam<Edit> {};

TEST_P(SettingsScreen, WritesAndApplies) {
  const Edit& p = GetParam();
  test::ScratchDir c;
  c.Write("DATI.TXT", "AB\r\nC\r\n");
  // The keys fill the character delay, the record delay and the end byte in that order. No further
  // key follows the third field, so the send has to start by itself.
  std::string script = "key F4\nkey " + p.keys + "\n";
  auto r = RunPiece(c, script, [] { ScaricaDatiNuova("DATI.TXT"); });
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_EQ(c.ReadIfExists("RITARDO.TXT"), p.delayFile);
  EXPECT_EQ(c.ReadIfExists("FINEREC.TXT"), p.endByteFile);
  // The name with $$$ must not remain beside the finished settings file.
  EXPECT_FALSE(c.Exists("RITARDO.$$$"));
  Pacing m = PacingOf(SentBytes(r.trace));
  EXPECT_EQ(m.charDelay, p.pacing.charDelay);
  EXPECT_EQ(m.recordDelay, p.pacing.recordDelay);
  EXPECT_EQ(m.recordEnd, p.pacing.recordEnd);
}

// Changing one delay writes both lines, the other with its current value: 7 gives "7;" and
// "22000:". Digits are saved as typed, so 007 stays 007. A sixth digit is ignored, while 99999 is
// lowered to 32767. An end byte of 300 is stored as 010, unlike an excessive value read from the
// file, which gives 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsScreen,
    ::testing::Values(
        Edit{"all_cancelled", "ESC ESC ESC", std::nullopt, std::nullopt, {50, 22000, 13}},
        Edit{"empty_ent_cancels", "ENT ENT ENT", std::nullopt, std::nullopt, {50, 22000, 13}},
        Edit{"character_delay", "7 ENT ESC ESC", "7;\r\n22000:\r\n", std::nullopt, {7, 22000, 13}},
        Edit{"leading_zeros", "0 0 7 ENT 1 2 ENT ESC", "007;\r\n12:\r\n", std::nullopt, {7, 12, 13}},
        Edit{"over_the_limit", "9 9 9 9 9 ENT 0 ENT ESC", "32767;\r\n0:\r\n", std::nullopt, {32767, 0, 13}},
        Edit{"five_digits_at_most", "1 2 3 4 5 6 ENT 0 ENT ESC", "12345;\r\n0:\r\n",
                 std::nullopt, {12345, 0, 13}},
        Edit{"backspace_keeps_the_old", "4 4 BS ENT 0 ENT ESC", "50;\r\n0:\r\n",
                 std::nullopt, {50, 0, 13}},
        Edit{"record_end_300_becomes_010", "0 ENT 0 ENT 3 0 0 ENT", "0;\r\n0:\r\n", "010", {0, 0, 10}},
        Edit{"record_end_7", "0 ENT 0 ENT 7 ENT", "0;\r\n0:\r\n", "007", {0, 0, 7}},
        Edit{"other_keys_ignored", "a F1 0 . ENT 0 ENT ESC", "0;\r\n0:\r\n", std::nullopt, {0, 0, 13}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ScaricaDatiNuova, TheSettingsScreen) {
  test::ScratchDir c;
  c.Write("DATI.TXT", "A\r\n");
  // Two characters on disk, so finding "010" afterwards shows that the file was rewritten.
  c.Write("FINEREC.TXT", "10");
  // ESC leaves the second field and the 3 already belongs to the third. The two zeros after the
  // last dump complete 300.
  auto r = RunPiece(c, "key F4\nscreen\nkey 9 9 9 9 9 ENT\nscreen\nkey ESC 3\nscreen\nkey 0 0 ENT\n",
                 [] { ScaricaDatiNuova("DATI.TXT"); });
  EXPECT_EQ(r.status, 0) << r.note;
  // The values over the fields (50, 22000, 010), 32767 for the value past
  // the limit; ESC left the second field as it was; the first digit of the
  // third blanks it. The cursor waits in the first field.
  EXPECT_TRUE(test::GoldenDumps(r));
  EXPECT_NE(r.screens.find("cursor=15,4 shown"), std::string::npos) << r.screens;
  EXPECT_EQ(c.ReadIfExists("RITARDO.TXT"), "32767;\r\n22000:\r\n");
  EXPECT_EQ(c.ReadIfExists("FINEREC.TXT"), "010");  // 300 is above 255
  // The cursor shown during editing must be hidden again at the end.
  EXPECT_FALSE(r.cursorVisible);
}

// The file name is ignored, so any rename fails during the run.
bool FailRenames(dos::Passo step, const char*) { return step == dos::Passo::Rinomina; }

TEST(ScaricaDatiNuova, UnwritableSettingsEndTheProgram) {
  test::ScratchDir c;
  c.Write("DATI.TXT", "A\r\n");
  c.Write("RITARDO.TXT", "1;\r\n2:\r\n");
  dos::ImpostaGuasto(FailRenames);
  auto r = RunPiece(c, "key F4\nkey 7 ENT\nkey ENT\n", [] { ScaricaDatiNuova("DATI.TXT"); });
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.note.find("RITARDO.TXT"), std::string::npos) << r.note;
  EXPECT_EQ(c.ReadIfExists("RITARDO.TXT"), "1;\r\n2:\r\n");  // the old settings stay whole
  // The failed rename must also leave no temporary file behind.
  EXPECT_FALSE(c.Exists("RITARDO.$$$"));
  // The program ends on the failed save before the send begins.
  EXPECT_TRUE(r.sent.empty());
}

}  // namespace
