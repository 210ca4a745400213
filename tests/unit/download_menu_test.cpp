// The download chooser: its result for each way out, and the export file.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/unit/golden_support.h"
#include "shell/velmo_ht.h"
#include "tests/unit/download_support.h"

using namespace download_test;

namespace {

// `readings` decides whether LETTURE.TXT exists at all, and `result` is the code MenuScarico must
// return for the scripted keys and serial bytes.
struct WayOut {
  const char* name;
  bool readings;
  std::string script;
  int16_t result;
};

// GoogleTest finds this by argument-dependent lookup, so it must share the namespace of WayOut.
// Without it a failing case prints the raw bytes of the struct.
void PrintTo(const WayOut& u, std::ostream* os) { *os << u.name; }

class DownloadMenuResult : public ::testing::TestWithParam<WayOut> {};

TEST_P(DownloadMenuResult, DecidesWhetherClearingFollows) {
  const WayOut& p = GetParam();
  test::ScratchDir c;
  if (p.readings) c.Write("LETTURE.TXT", "[A]1\r\n");
  c.Write("KVSCARIC.TXT", "old");
  // No case expects 0, so a run that ends before the assignment fails the comparison below.
  int16_t result = 0;
  auto r = RunPiece(c, p.script, [&] { result = MenuScarico(); });
  EXPECT_EQ(result, p.result) << r.note;
  EXPECT_FALSE(c.Exists("LETTURE1.TXT"));
  if (p.readings) {
    // The port ends at the standard setting, whatever way was taken.
    std::string last;
    // Later matches overwrite earlier ones, so only the final setting counts. With no match `last`
    // stays empty and the check fails.
    std::istringstream lines(r.trace);
    for (std::string line; std::getline(lines, line);)
      if (line.find("INT 21 AX=1C") != std::string::npos && line.find("BX=01") != std::string::npos)
        last = line;
    EXPECT_NE(last.find("AX=1CA1"), std::string::npos) << last;
  } else {
    // Without readings the chooser returns before it causes any traced call.
    EXPECT_TRUE(r.trace.empty()) << r.trace;
    EXPECT_TRUE(r.screens.empty());
  }
}

// ESC at the chooser gives 132, as does a 27 received in the framed transfer, but ESC after
// choosing the serial send still gives 51, like a completed one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadMenuResult,
    ::testing::Values(
        WayOut{"no_readings", false, "", 50},
        WayOut{"esc", true, "key 9 ESC\n", 132},
        WayOut{"kermit", true, "key 1\n", 51},
        WayOut{"serial", true, "key 2 ENT\n", 51},
        WayOut{"serial_stopped_with_esc", true, "key 2 ENT ESC\n", 51},
        WayOut{"vavuzirud_accepted", true, "key 3\nserial ?\nwait 5s\nserial o\nkey ENT\n", 51},
        WayOut{"vavuzirud_stopped", true, "key 3\nserial \\x1b\n", 132}),
    [](const auto& test) { return std::string(test.param.name); });

// An empty LETTURE.TXT counts as present: the result is 51, not the 50 of a missing file, though
// no byte goes out.
TEST(MenuScarico, EmptyReadingsGiveAnEmptyExport) {
  test::ScratchDir c;
  c.Write("LETTURE.TXT", "");
  int16_t result = 0;
  auto r = RunPiece(c, "key 2 ENT\n", [&] { result = MenuScarico(); });
  EXPECT_EQ(result, 51);
  EXPECT_TRUE(r.sent.empty());
  EXPECT_TRUE(test::Golden(r));  // the send's completion screen
}

}  // namespace
