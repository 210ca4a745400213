// The script language: every bad line reported before anything runs, the
// size of a parsed script, `expect`, and observations that never change a
// run (every scenario run with its dumps, without them, and with a dump and
// a full set of expectations after every line).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/unit/session_support.h"
#include "host/script.h"
#include "platform/console.h"
#include "tests/unit/reliability_support.h"

namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

std::vector<std::string> Errors(const std::string& text) {
  host::Script s;
  std::vector<std::string> errors;
  EXPECT_FALSE(host::ParseScript(text, "s", &s, &errors)) << text;
  EXPECT_TRUE(s.events.empty());
  return errors;
}

TEST(ScriptParse, EveryBadLineIsReportedUpToTwenty) {
  auto e = Errors("key 1\nwait .s\nkey #300\nscan A\\x00B\nexpect @9 x\nfrob\nkey 2\n");
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0], "s:2: wait needs one duration such as 500ms, 3s or 4m");
  EXPECT_EQ(e[1], "s:3: key code '#300' out of range (#0 to #255)");
  EXPECT_EQ(e[2], "s:4: a scan cannot hold a NUL byte (the scanner would end the code there)");
  EXPECT_EQ(e[3], "s:5: expect @R needs a row from 1 to 8, not @9");
  EXPECT_EQ(e[4].rfind("s:6: unknown word 'frob'", 0), 0u);

  std::string many;
  for (int i = 0; i < 25; ++i) many += "bogus\n";
  e = Errors(many);
  ASSERT_EQ(e.size(), host::kMaxScriptErrors + 1);
  EXPECT_EQ(e[19].rfind("s:20: ", 0), 0u);
  EXPECT_EQ(e[20], "s: 5 more bad line(s) not shown (25 in all)");
}

TEST(ScriptParse, RefusedTokensAndTexts) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"wait .s", "wait needs one duration"},
      {"wait 1.s", "wait needs one duration"},
      {"pace 1..2s", "pace needs one duration"},
      {"key #256", "out of range"},
      {"key #0300", "out of range"},
      {"expect", "expect needs a text"},
      {"expect 123456789012345678901", "longer than a row"},
      {"expect @0 x", "row from 1 to 8"},
      {"expect caf\xE2\x82\xAC", "code page 437"},
  };
  for (const auto& c : cases) {
    auto e = Errors(std::string(c.line) + "\n");
    ASSERT_EQ(e.size(), 1u) << c.line;
    EXPECT_NE(e[0].find(c.message), std::string::npos) << e[0];
  }
  // A NUL byte in the script's own text of a scan.
  auto e = Errors(std::string("scan A\0B\n", 9));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NE(e[0].find("s:1: a scan cannot hold a NUL byte"), std::string::npos);
}

TEST(ScriptParse, EventsAreSmallAndTextsPooled) {
  host::Script s;
  std::vector<std::string> errors;
  std::string text = "key 1 ENT #255\ntype " + std::string(1000, 'x') + "\nscan 12\\x41\nexpect @2 ab\n";
  ASSERT_TRUE(host::ParseScript(text, "s", &s, &errors));
  ASSERT_EQ(s.events.size(), 4u);
  EXPECT_EQ(s.Text(s.events[0]), std::string("1\r\xFF", 3));
  EXPECT_EQ(s.Text(s.events[1]).size(), 1000u);
  EXPECT_EQ(s.Text(s.events[2]), "12A");
  EXPECT_EQ(s.events[3].Row(), 2);
  EXPECT_EQ(s.Text(s.events[3]), "ab");
  EXPECT_LE(s.pool.size(), text.size());
  EXPECT_EQ(sizeof(host::ScriptEvent), 16u);
}

// Peak memory of whole runs of velmo on large scripts (the normal build
// only: sanitizers and valgrind add their own).
TEST(ScriptMemory, LargeScriptsRunInSmallMemory) {
  if (std::getenv("VELMO_VALGRIND") != nullptr || std::getenv("VELMO_SANITIZED") != nullptr)
    GTEST_SKIP() << "memory is measured in the normal build";
  struct Case {
    const char* what;
    std::string script;
    long maxKb;
  } cases[] = {
      // Scans at the main menu, where the scanner is off: each is dropped.
      {"32767 scans", "", 8 * 1024},
      {"a 5 MB type line", "pace 0\ntype " + std::string(5 << 20, '9') + "\nkey #27\n", 64 * 1024},
      {"a million key lines", "", 48 * 1024},
  };
  for (int i = 0; i < 32767; ++i) cases[0].script += "scan 80012345" + std::to_string(10000 + i) + "\n";
  cases[0].script += "key #27\n";
  cases[2].script = "pace 0\n";
  for (int i = 0; i < 1000000; ++i) cases[2].script += "key 9\n";
  cases[2].script += "key #27\n";
  for (auto& c : cases) {
    ScratchDir d;
    d.Write("s.script", c.script);
    c.script = std::string();
    auto e = test::Run({VELMO_PEAK_MEMORY, VELMO_BINARY, "--dir", d.Path(), "--script",
                                   d.File("s.script"), "--screens", "/dev/null"});
    long peakKb = -1;
    int status = -1;
    ASSERT_EQ(std::sscanf(e.out.c_str(), "%ld %d", &peakKb, &status), 2) << e.out << e.err;
    EXPECT_EQ(status, 0) << c.what << "\n" << e.err.substr(0, 500);
    EXPECT_LT(peakKb, c.maxKb) << c.what;
    std::printf("%s: peak RSS %ld KB\n", c.what, peakKb);
  }
}

// ---- expect

// A small screen of our own: two rows, and a value that each digit key
// changes, until the code 27.
int Piece() {
  gotoxy(1, 1);
  cputs("  Counter screen    ");
  gotoxy(1, 5);
  cputs(" Value: 0           ");
  for (;;) {
    int k = getch();
    if (k == 27) return 0;
    gotoxy(9, 5);
    cprintf("%d", k - '0');
  }
}

TEST(Expect, HoldsOrStopsTheRunWithStatus4ShowingBothScreens) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d,
                       "expect Counter\nexpect @5  Value: 0\nscreen\nkey 7\nscreen\n"
                       "expect @5  Value: 9\nscreen\nkey #27\n",
                       Piece);
  EXPECT_EQ(r.status, 4);
  // The screens before the failed expect are written, none after it.
  EXPECT_NE(r.screens.find("--- screen 2 "), std::string::npos);
  EXPECT_EQ(r.screens.find("--- screen 3 "), std::string::npos);
  EXPECT_NE(r.note.find("script:6: expect failed at t=0.100: row 5 is not the expected one\n"), std::string::npos)
      << r.note;
  EXPECT_NE(r.note.find("  5 | Value: 7           |   | Value: 9           |  <- row 5\n"), std::string::npos)
      << r.note;
  EXPECT_NE(r.note.find("  1 |  Counter screen    |\n"), std::string::npos) << r.note;
  // The run stopped there: the 27 was never read.
  EXPECT_EQ(r.rows[4], " Value: 7           ");
}

TEST(Expect, AnywhereInARowAndAtTheEnd) {
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "expect unter sc\nkey 3\nexpect ue: 3\nkey #27\nexpect ue: 3\n", Piece);
  EXPECT_EQ(r.status, 0) << r.note;

  r = test::RunOnTerminal(d, "key 1\nexpect Nowhere\n", Piece);
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.note.find("no row shows \"Nowhere\""), std::string::npos) << r.note;

  // At the end of the program the expectation looks at the last display.
  r = test::RunOnTerminal(d, "key #27\nexpect Nowhere\n", Piece);
  EXPECT_EQ(r.status, 4);
  // One behind an event that never happened is never checked: that fails too.
  r = test::RunOnTerminal(d, "key #27\nkey 1\nexpect Counter\n", Piece);
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.note.find("script:3: expect not checked"), std::string::npos) << r.note;
  // Escapes.
  r = test::RunOnTerminal(d, "expect @1 \\x20 Counter screen\nkey #27\n", Piece);
  EXPECT_EQ(r.status, 0) << r.note;
}

// ---- observations never change a run

struct Outcome {
  int status = 0;
  std::string trace, screens;
  std::vector<uint8_t> serial;
  std::map<std::string, std::string> files;
  std::string notes;
};

Outcome RunScript(const std::string& script, const std::string& in) {
  ScratchDir d;
  if (!in.empty()) fs::copy(in, d.Path(), fs::copy_options::recursive);
  auto r = test::RunOnTerminal(d, script);
  Outcome o{r.status, r.trace, r.screens, r.sent, {}, r.note};
  for (const auto& f : fs::directory_iterator(d.Path()))
    o.files[f.path().filename().string()] = d.Read(f.path().filename().string());
  return o;
}

// A line whose word is an observation, as the script's table of words says.
bool IsObservation(const std::string& line) {
  host::Script s;
  std::vector<std::string> errors;
  return host::ParseScript(line, "line", &s, &errors) && s.events.size() == 1 && s.events[0].IsObservation();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// `expect @R ROW` lines for the eight rows of each dump.
std::vector<std::vector<std::string>> Expectations(const std::string& screens) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& l : Lines(screens)) {
    if (l.rfind("--- screen ", 0) == 0) {
      out.emplace_back();
      continue;
    }
    std::string row = l.substr(1, l.size() - 2), escaped;
    for (char c : row) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    out.back().push_back("expect @" + std::to_string(out.back().size() + 1) + " " + escaped);
  }
  return out;
}

void ExpectSameRun(const Outcome& a, const Outcome& b, const std::string& what) {
  EXPECT_EQ(a.status, b.status) << what << "\n" << b.notes;
  EXPECT_EQ(a.trace, b.trace) << what;
  EXPECT_EQ(a.serial, b.serial) << what;
  EXPECT_EQ(a.files, b.files) << what;
}

void ObservationsChangeNothing(const std::string& script, const std::string& in) {
  std::string bare, dense;
  for (const std::string& l : Lines(script)) {
    if (IsObservation(l)) continue;
    bare += l + "\n";
    dense += l + "\n";
    size_t i = l.find_first_not_of(" \t");
    if (i != std::string::npos && l[i] != '#') dense += "screen\n";
  }
  const Outcome base = RunScript(bare, in);
  ExpectSameRun(base, RunScript(script, in), "with its own observations");
  const Outcome withScreens = RunScript(dense, in);
  ExpectSameRun(base, withScreens, "with a screen after every line");

  // The same dense script with each dump's rows as expectations beside it:
  // all hold, and the run is still the same.
  auto expectations = Expectations(withScreens.screens);
  std::string checked;
  size_t k = 0;
  for (const std::string& l : Lines(dense)) {
    checked += l + "\n";
    if (l == "screen" && k < expectations.size())
      for (const std::string& e : expectations[k++]) checked += e + "\n";
  }
  const Outcome withExpects = RunScript(checked, in);
  ExpectSameRun(base, withExpects, "with expectations after every line");
  EXPECT_EQ(withExpects.screens, withScreens.screens);
}

class EveryScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryScenario, RunsTheSameWithAndWithoutObservations) {
  const std::string base = std::string(VELMO_SOURCE_DIR) + "/tests/scenarios/" + GetParam();
  std::ifstream f(base + ".script", std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  ObservationsChangeNothing(s.str(), fs::is_directory(base + ".in") ? base + ".in" : "");
}

std::vector<std::string> Scenarios() {
  std::vector<std::string> out;
  for (const auto& f : fs::directory_iterator(std::string(VELMO_SOURCE_DIR) + "/tests/scenarios"))
    if (f.path().extension() == ".script") out.push_back(f.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EveryScenario, ::testing::ValuesIn(Scenarios()),
                         [](const auto& test) { return test.param; });

TEST(Observations, AScreenDuringTheRawSendDoesNotDelayTheEscKey) {
  // Three records, two waits, then ESC while the paced send runs: the ESC
  // stops it after the second record, with or without dumps after the waits.
  ScratchDir in;
  in.Write("LETTURE.TXT", "[A]1\r\n[B]2\r\n[C]3\r\n");
  const std::string tail = "key ESC\nwait 3s\nkey 0\nkey #27\n";
  Outcome bare = RunScript("key 2\nkey 2\nkey ENT\nwait 1s\nwait 1s\n" + tail, in.Path());
  Outcome dumps = RunScript("key 2\nkey 2\nkey ENT\nwait 1s\nscreen\nwait 1s\nscreen\n" + tail, in.Path());
  EXPECT_EQ(std::string(bare.serial.begin(), bare.serial.end()), "A;1\rB;2\r");
  ExpectSameRun(bare, dumps, "with a screen after each wait");
}

TEST(Observations, TheEndOfTheScriptWaitsForTheScanToBeStored) {
  // The run ends at the first input request after the last event, as a dump
  // would be written there: the scan is in the file.
  ScratchDir d;
  auto r = test::RunOnTerminal(d, "key 1\nscan 4711\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(d.Read("LETTURE.TXT"), "[4711]1\r\n");
}

}  // namespace
