// The paced sender: bytes on the line, pacing in virtual time, F1 and ESC.
#include <gtest/gtest.h>

#include "tests/unit/golden_support.h"
#include "download/download.h"
#include "tests/unit/download_support.h"

using namespace download_test;

namespace {

constexpr double kPoll = 28e-6;    // one key test
constexpr double kUnits = 60e-6;   // one Ritardo unit
constexpr double kMargin = 2e-6;  // rounding of the trace's six decimals

struct Line {
  const char* name;
  const char* file;
  std::string contents;
  uint8_t recordEnd;
  std::string expectedAll;
};

class BytesOnTheLine : public ::testing::TestWithParam<Line> {};

TEST_P(BytesOnTheLine, RecordEndAndLfOfTheFrame) {
  const Line& p = GetParam();
  test::ScratchDir c;
  c.Write(p.file, p.contents);
  int16_t result = -2;
  auto r = RunPiece(c, "", [&] { result = InviaFileAllaSeriale(p.file, 0, 0, p.recordEnd, 1); });
  EXPECT_EQ(result, 0) << r.note;
  EXPECT_EQ(Text(r.sent), p.expectedAll);
  EXPECT_EQ(Occurrences(r.trace, " INT 31 "), 0);  // silent
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BytesOnTheLine,
    ::testing::Values(
        Line{"cr", "A.TXT", "X1\r\nY2\r\n", 13, "X1\rY2\r"},
        Line{"frame_cr_lf", "KVSCARIC.TXT", "X1\r\nY2\r\n", 13, "X1\r\nY2\r\n"},
        Line{"lower_case_is_not_the_frame", "kvscaric.txt", "X1\r\n", 13, "X1\r"},
        Line{"lf", "A.TXT", "X1\r\n", 10, "X1\n"},
        Line{"zero", "A.TXT", "X1\r\n", 0, std::string("X1\0", 3)},
        Line{"last_without_line_end", "A.TXT", "X1\r\nY2", 13, "X1\rY2"},
        Line{"control_bytes_intact", "A.TXT", "\x02@1\x03\r\n", 13, "\x02@1\x03\r"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(InviaFileAllaSeriale, WaitsBeforeEachByteAndAfterEachRecord) {
  test::ScratchDir c;
  c.Write("KVSCARIC.TXT", "AB\r\nC\r\n");
  int16_t result = -2;
  auto r = RunPiece(c, "", [&] { result = InviaFileAllaSeriale("KVSCARIC.TXT", 50, 100, 13, 0); });
  EXPECT_EQ(result, 0);
  auto v = SentBytes(r.trace);
  ASSERT_EQ(v.size(), 7u);
  const double byte = 50 * kUnits + kPoll;  // wait, send, key test
  EXPECT_NEAR(v[1].t - v[0].t, byte, kMargin);               // A -> B
  EXPECT_NEAR(v[2].t - v[1].t, byte, kMargin);               // B -> CR
  EXPECT_NEAR(v[3].t - v[2].t, 50 * kUnits, kMargin);        // CR -> LF
  EXPECT_NEAR(v[4].t - v[3].t, 100 * kUnits + byte, kMargin);  // LF, record wait -> C
  EXPECT_TRUE(test::Golden(r));  // the completion screen
  EXPECT_EQ(Occurrences(r.trace, " INT 31 "), 9);
  EXPECT_NE(r.trace.find("INT 31 AX=0009 BX=0002"), std::string::npos);
  EXPECT_NE(r.trace.find("INT 31 AX=0001 BX=0002"), std::string::npos);
  EXPECT_EQ(r.trace.find("INT 33 AX=04"), std::string::npos);  // the port stays open
}

TEST(InviaFileAllaSeriale, NegativeDelaysDoNotWait) {
  test::ScratchDir c;
  c.Write("A.TXT", "AB\r\nC\r\n");
  auto r = RunPiece(c, "", [&] { InviaFileAllaSeriale("A.TXT", -5, -1, 13, 1); });
  auto v = SentBytes(r.trace);
  ASSERT_EQ(v.size(), 5u);
  for (size_t i = 1; i < v.size(); ++i) EXPECT_NEAR(v[i].t - v[i - 1].t, kPoll, kMargin);
}

std::string Lines(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "0123456789\r\n";
  return s;
}

TEST(InviaFileAllaSeriale, F1RemovesThePauses) {
  test::ScratchDir c;
  c.Write("A.TXT", Lines(20));
  int16_t result = -2;
  auto r = RunPiece(c, "key F1\n", [&] { result = InviaFileAllaSeriale("A.TXT", 50, 50, 13, 0); });
  EXPECT_EQ(result, 0);
  auto v = SentBytes(r.trace);
  ASSERT_EQ(v.size(), 220u);
  // 100 ms of pacing, then the rest goes out as fast as the line takes it.
  size_t k = 1;
  while (k < v.size() && v[k].t - v[k - 1].t > 50 * kUnits) ++k;
  EXPECT_GT(k, 20u);
  EXPECT_LT(k, 40u);
  EXPECT_LT(v.back().t - v[k].t, 0.05);
  EXPECT_TRUE(test::Golden(r));  // the completion screen
}

TEST(InviaFileAllaSeriale, EscStopsTheSendAndReturns27) {
  test::ScratchDir c;
  c.Write("A.TXT", Lines(20));
  int16_t result = -2;
  auto r = RunPiece(c, "key ESC\n", [&] { result = InviaFileAllaSeriale("A.TXT", 50, 50, 13, 0); });
  EXPECT_EQ(result, 27);
  auto v = SentBytes(r.trace);
  EXPECT_GT(v.size(), 20u);
  EXPECT_LT(v.size(), 40u);
  EXPECT_TRUE(test::Golden(r));  // the sending screen, "0002" records of "0020" on row 1
  EXPECT_EQ(Occurrences(r.trace, " INT 31 "), 0);
  EXPECT_EQ(r.trace.find("INT 33 AX=04"), std::string::npos);
}

// Row 1 holds the records sent at the left and the total at the right, each
// in its own cells: a total of five digits fills column 20 and moves no row.
TEST(InviaFileAllaSeriale, AFiveDigitTotalMovesNoRow) {
  test::ScratchDir c;
  std::string lines;
  for (int i = 0; i < 10000; ++i) lines += "1\r\n";
  c.Write("A.TXT", lines);
  auto r = RunPiece(c, "key ESC\n", [&] { InviaFileAllaSeriale("A.TXT", 0, 0, 13, 1); });
  ASSERT_EQ(r.rows.size(), 8u);
  EXPECT_EQ(r.rows[0].substr(4), "  IIIIIII  10000") << test::Display(r);
  EXPECT_EQ(r.rows[1], "       (@ @)        ") << test::Display(r);
  EXPECT_EQ(r.rows[6], "      |__|__|       ") << test::Display(r);
}

TEST(InviaFileAllaSeriale, EmptyFileCompletesWithoutBytes) {
  test::ScratchDir c;
  c.Write("A.TXT", "");
  int16_t result = -2;
  auto r = RunPiece(c, "", [&] { result = InviaFileAllaSeriale("A.TXT", 50, 50, 13, 0); });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(r.sent.empty());
  EXPECT_NE(r.trace.find("INT 33 AX=03"), std::string::npos);
  EXPECT_TRUE(test::Golden(r));  // the completion screen
}

TEST(InviaFileAllaSeriale, MissingFileReturnsMinusOneAndLeavesThePortAlone) {
  test::ScratchDir c;
  int16_t result = -2;
  auto r = RunPiece(c, "screen\nkey ENT\n", [&] { result = InviaFileAllaSeriale("NOPE.TXT", 1, 1, 13, 0); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(r.trace.find("INT 33 "), std::string::npos);
  EXPECT_TRUE(test::GoldenDumps(r));  // "File NOPE.TXT___ non presente!!"
}

}  // namespace
