// The quiet polls of a headless run (vi630::Terminal::quietUntil): between
// a script's events the simulated terminal answers polls and clock reads at
// once, without the script driver. Every scenario, and the same with a dump
// after every line, must run exactly as it does when every poll takes the
// full path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "host/run.h"
#include "host/script.h"
#include "host/script_driver.h"
#include "platform/dosfile.h"
#include "tests/scratch_dir.h"
#include "tests/unit/scenario_list.h"

namespace fs = std::filesystem;

namespace {

// Passes every call on to the script driver but promises no quiet time, so
// that every poll takes the full path.
class FullPath final : public vi630::Source {
 public:
  explicit FullPath(vi630::Source& inner) : inner_(inner) {}
  void Update(vi630::Terminal& t) override { inner_.Update(t); }
  void Poll(vi630::Terminal& t) override { inner_.Poll(t); }
  void WaitForKey(vi630::Terminal& t) override { inner_.WaitForKey(t); }
  void KeyTaken(vi630::Terminal& t) override { inner_.KeyTaken(t); }
  void ScanFinished(vi630::Terminal& t, bool delivered) override { inner_.ScanFinished(t, delivered); }
  void BeforeSleep(vi630::Terminal& t, std::optional<uint64_t> until) override { inner_.BeforeSleep(t, until); }
  void ProgramEnded(vi630::Terminal& t) override { inner_.ProgramEnded(t); }
  void PollDuringKermit(vi630::Terminal& t) override { inner_.PollDuringKermit(t); }

 private:
  vi630::Source& inner_;
};

struct Outcome {
  int status = 0;
  std::string trace, screens, notes, sent;
  uint64_t end = 0;
  std::map<std::string, std::string> files;
};

Outcome Run(const std::string& text, const std::string& in, bool quiet) {
  test::ScratchDir d;
  if (!in.empty()) fs::copy(in, d.Path(), fs::copy_options::recursive);
  host::Script script;
  std::vector<std::string> errors;
  EXPECT_TRUE(host::ParseScript(text, "scenario", &script, &errors));
  Outcome o;
  vi630::Terminal t;
  serial::NullLine line("script");
  host::RunWiring w;
  w.line = &line;
  w.trace = [&](const std::string& l) { o.trace += l + "\n"; };
  w.note = [&](const std::string& n) { o.notes += n + "\n"; };
  w.sent = [&](uint8_t b) { o.sent.push_back(static_cast<char>(b)); };
  host::Wire(t, w);
  dos::ImpostaDirectory(d.Path());
  t.clock.Start(false);
  host::ScriptDriver driver(std::move(script), [&](const std::string& s) { o.screens += s; });
  FullPath full(driver);
  t.source = quiet ? static_cast<vi630::Source*>(&driver) : &full;
  std::string message;
  o.status = host::RunProgram(t, {}, &message);
  o.notes += message;
  // Notes name the directory, which is each run's own.
  for (size_t at; (at = o.notes.find(d.Path())) != std::string::npos;) o.notes.replace(at, d.Path().size(), "DIR");
  o.end = t.clock.now;
  for (const auto& f : fs::directory_iterator(d.Path()))
    o.files[f.path().filename().string()] = d.Read(f.path().filename().string());
  return o;
}

void ExpectSame(const std::string& script, const std::string& in, const std::string& what) {
  const Outcome full = Run(script, in, false);
  const Outcome quiet = Run(script, in, true);
  EXPECT_EQ(quiet.status, full.status) << what << "\n" << quiet.notes;
  EXPECT_EQ(quiet.trace, full.trace) << what;
  EXPECT_EQ(quiet.screens, full.screens) << what;
  EXPECT_EQ(quiet.sent, full.sent) << what;
  EXPECT_EQ(quiet.notes, full.notes) << what;
  EXPECT_EQ(quiet.end, full.end) << what;
  EXPECT_EQ(quiet.files, full.files) << what;
}

// Each scenario as written, and with a dump after every line, which puts an
// observation after every event.
enum class Observations { AsWritten, AfterEveryLine };

class QuietPolls : public ::testing::TestWithParam<std::tuple<std::string, Observations>> {};

TEST_P(QuietPolls, AnswerAsTheFullPathDoes) {
  // Checked in the normal build: the sanitizers and valgrind see both paths
  // in every other test, and the full path of every scenario costs them minutes.
  if (std::getenv("VELMO_VALGRIND") != nullptr || std::getenv("VELMO_SANITIZED") != nullptr)
    GTEST_SKIP() << "the quiet polls are compared with the full path in the normal build";
  const auto& [name, observations] = GetParam();
  const std::string base = std::string(VELMO_SOURCE_DIR "/tests/scenarios/") + name;
  std::ifstream f(base + ".script", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  const std::string in = fs::is_directory(base + ".in") ? base + ".in" : "";
  if (observations == Observations::AsWritten) {
    ExpectSame(s.str(), in, "as written");
    return;
  }
  std::string dense;
  std::istringstream lines(s.str());
  for (std::string l; std::getline(lines, l);) {
    dense += l + "\n";
    const size_t i = l.find_first_not_of(" \t");
    if (i != std::string::npos && l[i] != '#') dense += "screen\n";
  }
  ExpectSame(dense, in, "with a screen after every line");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, QuietPolls,
                         ::testing::Combine(::testing::ValuesIn(ScenarioNames()),
                                            ::testing::Values(Observations::AsWritten,
                                                              Observations::AfterEveryLine)),
                         [](const auto& test) {
                           return std::get<0>(test.param) +
                                  (std::get<1>(test.param) == Observations::AsWritten ? "" : "_dense");
                         });

}  // namespace
