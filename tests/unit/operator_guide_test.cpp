// The pictures of docs/operator-guide.md are the terminal's own screens: each
// follows a marker "<!-- screen: LINE | LINE ... -->" whose script lines, run
// headless in an empty terminal directory until the script runs out, give
// the display the picture shows. With VELMO_REGENERATE set (scripts/regenerate)
// the pictures are redrawn instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/unit/session_support.h"

namespace {

const std::string kGuide = std::string(VELMO_SOURCE_DIR) + "/docs/operator-guide.md";

std::string Picture(const host::SessionResult& r) {
  std::string line;
  for (int i = 0; i < 20; ++i) line += "\u2500";
  std::string s = "```\n\u250c" + line + "\u2510\n";
  for (const auto& row : r.rows) s += "\u2502" + row + "\u2502\n";
  return s + "\u2514" + line + "\u2518\n```\n";
}

TEST(OperatorGuide, PicturesAreWhatTheTerminalShows) {
  std::ifstream f(kGuide, std::ios::binary);
  ASSERT_TRUE(f) << kGuide;
  std::ostringstream all;
  all << f.rdbuf();
  const std::string text = all.str();
  const std::string open = "<!-- screen:", close = "-->\n";
  const bool regenerate = std::getenv("VELMO_REGENERATE") != nullptr;
  std::string out;
  size_t at = 0, pictures = 0;
  for (size_t m; (m = text.find(open, at)) != std::string::npos;) {
    size_t end = text.find(close, m);
    ASSERT_NE(end, std::string::npos) << "a marker without its end at " << m;
    std::string script;
    std::istringstream lines(text.substr(m + open.size(), end - m - open.size()));
    for (std::string l; std::getline(lines, l, '|');) {
      size_t a = l.find_first_not_of(' '), b = l.find_last_not_of(' ');
      if (a != std::string::npos) script += l.substr(a, b - a + 1) + "\n";
    }
    const size_t block = end + close.size();
    ASSERT_EQ(text.compare(block, 4, "```\n"), 0) << "no picture after the marker: " << script;
    const size_t blockEnd = text.find("```\n", block + 4);
    ASSERT_NE(blockEnd, std::string::npos);

    test::ScratchDir d;
    host::SessionOptions o;
    o.directory = d.Path();
    o.script = script;
    o.defaultPassword = "1234";
    o.trace = false;
    auto r = host::RunSession(o);
    EXPECT_EQ(r.status, 3) << "the picture's script should end with the terminal waiting:\n"
                          << script << r.error << r.note;
    const std::string want = Picture(r), shown = text.substr(block, blockEnd + 4 - block);
    // Regenerating, the picture is redrawn instead of compared.
    if (!regenerate) {
      EXPECT_EQ(shown, want) << "the picture after <!-- screen: ... --> for\n" << script;
    }
    out += text.substr(at, block - at) + want;
    at = blockEnd + 4;
    ++pictures;
  }
  out += text.substr(at);
  EXPECT_GT(pictures, 10u);
  if (regenerate && out != text)
    std::ofstream(kGuide, std::ios::binary) << out;
}

}  // namespace
