// The Tools menu's results, the port around the file chooser, the battery
// log when the disk refuses it, and the serial test's end codes.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/golden_support.h"
#include "platform/dosfile.h"
#include "tests/unit/session_support.h"
#include "tools/tools.h"

namespace {

struct Output {
  const char* name;
  std::string script;
  int16_t result;
};

void PrintTo(const Output& u, std::ostream* os) { *os << u.name; }

class ToolsMenuResult : public ::testing::TestWithParam<Output> {};

TEST_P(ToolsMenuResult, TellsTheCallerWhetherToEnd) {
  const Output& p = GetParam();
  test::ScratchDir dir;
  int16_t result = -1;
  auto r = test::RunOnTerminal(dir, p.script, [&] {
    result = MenuTools();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.error << r.note;
  EXPECT_EQ(result, p.result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolsMenuResult,
    ::testing::Values(Output{"esc", "key ESC\n", 0}, Output{"end", "key 9\n", 27},
                      Output{"end_from_page_1", "key LEFT 9\n", 27},
                      Output{"kermit", "key 4\n", 27},
                      Output{"keys_without_a_choice", "key 0 5 8 ENT F1 #27 ESC\n", 0},
                      Output{"esc_from_the_file_choice", "key 2 ESC ESC\n", 0}),
    [](const auto& test) { return std::string(test.param.name); });

// The serial set-ups of a trace, as "AX=1Cnn" of the line-settings call.
std::vector<std::string> Settings(const std::string& trace) {
  std::vector<std::string> out;
  for (const std::string& l : test::TraceCalls(trace))
    if (l.rfind("INT 21 AX=1C", 0) == 0 && l.find("BX=01") != std::string::npos)
      out.push_back(l.substr(7, 7));
  return out;
}

TEST(SceltaFile, EscLeavesThePortAlone) {
  test::ScratchDir dir;
  dir.Write("LETTURE.TXT", "[1]1\r\n");
  auto r = test::RunOnTerminal(dir, "key 2 ESC ESC\n", [] { return MenuTools(); });
  EXPECT_TRUE(Settings(r.trace).empty()) << r.trace;
}

TEST(SceltaFile, Sends19200ThenRestores57600) {
  test::ScratchDir dir;
  dir.Write("LETTURE.TXT", "[1]1\r\n");
  dir.Write("BATTERIA.TXT", "riga\r\n");
  auto r = test::RunOnTerminal(dir, "key 2 3\nwait 5s\nkey ESC\n", [] { return MenuTools(); });
  EXPECT_EQ(Settings(r.trace), (std::vector<std::string>{"AX=1C81", "AX=1CA1"}));
  EXPECT_EQ(std::string(r.sent.begin(), r.sent.end()), "[1]1\nriga\n");
}

TEST(MenuTools, KermitHandsOverAtOnceAndEndsTheProgram) {
  test::ScratchDir dir;
  int result = -1;
  auto r = test::RunOnTerminal(dir, "key 4\n", [&] {
    result = MenuTools();
    return 0;
  });
  EXPECT_EQ(result, 27);
  auto lines = test::TraceCalls(r.trace);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "INT 1F AX=0000 BX=0000 CX=0000 DX=0000");
}

// Disk steps of BATTERIA.TXT: the opening number `g_refuse` fails.
int g_opens = 0;
int g_refuse = 0;
bool RefusesAnOpening(dos::Passo step, const char* name) {
  if (step != dos::Passo::Apertura || std::strcmp(name, "BATTERIA.TXT") != 0) return false;
  return ++g_opens == g_refuse;
}

TEST(TestBatteria, AnUnwrittenLineIsShownAndTheTestGoesOn) {
  test::ScratchDir dir;
  g_opens = 0;
  g_refuse = 2;  // the first minute line
  dos::ImpostaGuasto(RefusesAnOpening);
  auto r = test::RunOnTerminal(dir, "clock 2026-01-10 07:59:58\nwait 3s\nscreen\nwait 60s\nkey ESC\n",
                       [] {
                         TestBatteria();
                         return 0;
                       });
  dos::ImpostaGuasto(nullptr);
  EXPECT_TRUE(test::GoldenDumps(r));  // "ERRORE BATTERIA.TXT" on the display
  const std::string log = dir.Read("BATTERIA.TXT");
  EXPECT_EQ(log.find("08:00:00"), std::string::npos);
  EXPECT_EQ(log.find(" Ora: 07:59:58 Data:10 Gennaio 2026 i=000000000 Minuto:000 (INIZIO TEST)\r\n"), 0u)
      << log;
  // The next minute goes in, counted as the second line of the run.
  EXPECT_NE(log.find(" Ora: 08:01:00 Data:10 Gennaio 2026 i="), std::string::npos) << log;
  EXPECT_NE(log.find(" Minuto=002 (00 Ore 02 Min)\r\n"), std::string::npos) << log;
  // Once the next minute mark has blanked the display the warning is gone.
  EXPECT_EQ(r.rows[7], "                    ");
}

TEST(MyHyperTerminal, AKeyInTheSamePassReplacesThe27) {
  test::ScratchDir dir;
  auto r = test::RunOnTerminal(dir, "wait 1s\npace 0\nserial \\x1b\nwait 50us\nkey a\npace 100ms\nscreen\nkey ESC\nkey 0\n", [] {
    MyHyperTerminal();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.note;
  // The byte and the key were both handled in one pass: the key's code
  // replaced the 27, so the test went on until ESC.
  EXPECT_TRUE(test::GoldenDumps(r));  // "Ricevuto:[] [027]", then "Inviato:[a] [097]"
  EXPECT_EQ(std::string(r.sent.begin(), r.sent.end()), "provaa\x84");
}

TEST(MyHyperTerminal, AKeyOfCode27EndsTheTest) {
  test::ScratchDir dir;
  auto r = test::RunOnTerminal(dir, "key #27\nkey 0\n", [] {
    MyHyperTerminal();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.note;
  EXPECT_EQ(std::string(r.sent.begin(), r.sent.end()), "prova\x1b");
  EXPECT_TRUE(test::Golden(r));  // the end box over rows 1 to 7, "Inviato:[←] [027]" left on row 8
}

}  // namespace
