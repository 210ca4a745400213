// Whole screens that unit tests expect, kept as files and written by a run
// instead of by hand: tests/golden/SUITE.TEST/N.screen holds the N-th screen
// the test compares (its eight rows as the dumps show them, then the
// cursor). With VELMO_REGENERATE set (scripts/regenerate) the comparison
// writes the file instead and passes; review the change in `git diff`.
//
//   EXPECT_TRUE(test::Golden(r));          the final display of a run
//   EXPECT_TRUE(test::GoldenDumps(r));     every dump the run's `screen` lines wrote
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/session.h"
#include "shell/grafica.h"

namespace test {

inline std::string Display(const host::SessionResult& r) {
  std::string s;
  for (const auto& line : r.rows) s += "|" + line + "|\n";
  s += "cursor=" + std::to_string(r.column) + "," + std::to_string(r.row) +
       (r.cursorVisible ? " shown\n" : " hidden\n");
  return s;
}

// The file of the next golden screen of the running test.
inline std::string GoldenFile() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : test)
    if (c == '/') c = '~';
  static std::string last;
  static int count = 0;
  if (test != last) {
    last = test;
    count = 0;
  }
  // Appended piece by piece (see ScratchDir).
  std::string path = VELMO_SOURCE_DIR "/tests/golden/";
  path += test;
  path += '/';
  path += std::to_string(++count);
  path += ".screen";
  return path;
}

inline ::testing::AssertionResult MatchesGolden(const std::string& text) {
  const std::string file = GoldenFile();
  if (std::getenv("VELMO_REGENERATE") != nullptr) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return ::testing::AssertionSuccess();
  }
  std::ifstream f(file, std::ios::binary);
  if (!f)
    return ::testing::AssertionFailure() << "no golden screen " << file
                                         << " (scripts/regenerate writes it); the screen is:\n"
                                         << text;
  std::ostringstream want;
  want << f.rdbuf();
  if (want.str() == text) return ::testing::AssertionSuccess();
  // Side by side, the lines that differ marked.
  auto Lines = [](const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  };
  auto Width = [](const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  const auto a = Lines(want.str()), b = Lines(text);
  size_t w = 8;
  for (const auto& l : a) w = std::max(w, Width(l));
  std::string side = "  expected" + std::string(w - 6, ' ') + "shown\n";
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "", y = i < b.size() ? b[i] : "";
    side += "  " + x + std::string(w - Width(x) + 2, ' ') + y + (x == y ? "" : "  <-") + "\n";
  }
  return ::testing::AssertionFailure() << "the screen differs from " << file
                                       << " (scripts/regenerate takes the one shown)\n"
                                       << side;
}

inline ::testing::AssertionResult Golden(const host::SessionResult& r) { return MatchesGolden(Display(r)); }

// The rows of the end-of-program screen, as the program draws them.
inline const std::array<std::string, 8>& EndOfProgramRows() {
  static const std::array<std::string, 8> rows = [] {
    host::SessionOptions o;
    o.directory = std::filesystem::temp_directory_path().string();
    o.script = "key 1\n";
    o.trace = false;
    return host::RunSession(o, [] {
             SchermataFineProgramma();
             return 0;
           }).rows;
  }();
  return rows;
}
inline ::testing::AssertionResult GoldenDumps(const host::SessionResult& r) { return MatchesGolden(r.screens); }

}  // namespace test
