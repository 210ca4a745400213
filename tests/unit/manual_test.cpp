// The manual pages in man/ against the programs: every option that a
// program's --help lists has its entry in the page (".TP" then a ".B" line
// naming it), and every option the page lists is one the program accepts.
// The pages also render without warnings.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/run.h"
#include "serial/line.h"

namespace {

std::string Output(const std::string& command, int* status = nullptr) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int s = p ? ::pclose(p) : -1;
  if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

// Every long option named in a --help text.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> out;
  static const std::regex option(R"((^|[\s,\[|(])(--[a-z][a-z0-9-]*))");
  for (std::sregex_iterator i(help.begin(), help.end(), option), end; i != end; ++i)
    out.insert((*i)[2]);
  return out;
}

// The long options of the entries of a manual page: the line after each
// ".TP".
std::set<std::string> ManualOptions(const std::string& page) {
  std::set<std::string> out;
  std::istringstream in(page);
  std::string line;
  bool entry = false;
  // The hyphens inside a name may be written as they are or as \-.
  static const std::regex option(R"(\\-\\-([a-z][a-z0-9]*((\\-|-)[a-z0-9]+)*))");
  while (std::getline(in, line)) {
    if (entry && line.rfind(".B", 0) == 0) {
      for (std::sregex_iterator i(line.begin(), line.end(), option), end; i != end; ++i)
        out.insert("--" + std::regex_replace((*i)[1].str(), std::regex(R"(\\-)"), "-"));
    }
    entry = line.rfind(".TP", 0) == 0;
  }
  return out;
}

std::string Join(const std::set<std::string>& s) {
  std::string out;
  for (const auto& x : s) out += " " + x;
  return out;
}

void CheckManual(const std::string& program, const std::string& page, bool pageMayBeMissing) {
  const std::string path = std::string(VELMO_SOURCE_DIR) + "/man/" + page;
  if (!std::filesystem::exists(path)) {
    if (pageMayBeMissing) GTEST_SKIP() << "man/" << page << " is not in this tree yet: " << program << " is not checked";
    FAIL() << "man/" << page << " is missing";
  }
  const std::string binary = std::string(VELMO_BUILD_DIR) + "/" + program;
  ASSERT_TRUE(std::filesystem::exists(binary)) << binary;
  int status = -1;
  const std::string help = Output(binary + " --help", &status);
  EXPECT_EQ(status, 0) << help;
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();

  const std::set<std::string> inHelp = HelpOptions(help), inPage = ManualOptions(text.str());
  EXPECT_FALSE(inHelp.empty()) << help;
  std::set<std::string> notInPage, notInHelp;
  for (const auto& o : inHelp)
    if (!inPage.count(o)) notInPage.insert(o);
  for (const auto& o : inPage)
    if (!inHelp.count(o)) notInHelp.insert(o);
  EXPECT_TRUE(notInPage.empty()) << program << " --help lists options that man/" << page
                                 << " does not:" << Join(notInPage);
  EXPECT_TRUE(notInHelp.empty()) << "man/" << page << " lists options that " << program
                                 << " --help does not:" << Join(notInHelp);

  if (Output("command -v groff").empty()) return;
  EXPECT_EQ(Output("groff -man -ww -z -Tutf8 " + path), "") << "man/" << page << " renders with warnings";
}

TEST(Manual, VelmoPageListsEveryOptionOfVelmo) { CheckManual("velmo", "velmo.1", false); }

TEST(Manual, VelmoReceivePageListsEveryOptionOfVelmoReceive) {
  CheckManual("velmo-receive", "velmo-receive.1", true);
}

std::string PageText(const std::string& page) {
  std::ifstream f(std::string(VELMO_SOURCE_DIR) + "/man/" + page);
  std::stringstream text;
  text << f.rdbuf();
  return text.str();
}

// The meaning the page gives each serial line kind it lists (".TP", a line
// naming the kind, then the meaning's line), by how --serial names the kind.
std::map<std::string, std::string> PageLineKinds(const std::string& page) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);)
    lines.push_back(std::regex_replace(line, std::regex(R"(\\-)"), "-"));
  std::map<std::string, std::string> out;
  static const std::regex name(R"(^\.(B|I|BI) (.*)$)");
  std::smatch m;
  for (size_t i = 0; i + 2 < lines.size(); ++i)
    if (lines[i] == ".TP" && std::regex_match(lines[i + 1], m, name))
      out[std::regex_replace(m[2].str(), std::regex(" "), "")] = lines[i + 2];
  return out;
}

// The kinds of serial line are written once (serial::kLineKinds, and velmo's
// own kScriptLine): both pages give each kind its program takes, with its
// meaning as the table says it (as a sentence), and no other.
TEST(Manual, PagesListTheSerialLineKindsOfTheOneTable) {
  struct Page {
    const char* name;
    bool withNone;
    std::vector<serial::LineKind> extra;
  } pages[] = {{"velmo.1", true, {host::kScriptLine}}, {"velmo-receive.1", false, {}}};
  for (const Page& p : pages) {
    std::map<std::string, std::string> want;
    for (const serial::LineKind& k : serial::kLineKinds)
      if (k.spec != std::string("none") || p.withNone) want[k.spec] = k.meaning;
    for (const serial::LineKind& k : p.extra) want[k.spec] = k.meaning;
    for (auto& [spec, meaning] : want) {
      meaning[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(meaning[0])));
      meaning += ".";
    }
    std::map<std::string, std::string> listed = PageLineKinds(PageText(p.name));
    for (const auto& [spec, meaning] : want) {
      ASSERT_TRUE(listed.count(spec)) << "man/" << p.name << " does not list " << spec;
      EXPECT_EQ(listed[spec], meaning) << "man/" << p.name << ", " << spec;
    }
    const std::set<std::string> kinds = {"none", "script", "pty", "DEVICE", "tcp:HOST:PORT",
                                         "tcp-listen:PORT"};
    for (const auto& [spec, meaning] : listed) {
      if (!kinds.count(spec)) continue;
      EXPECT_TRUE(want.count(spec)) << "man/" << p.name << " lists " << spec;
    }
  }
}

TEST(Manual, OptionsAreFoundInHelpAndPageTexts) {
  EXPECT_EQ(HelpOptions("  -h, --help   show\n      --dir DIR  the (--serial-out) [--x-y Z]|--q\n"),
            (std::set<std::string>{"--help", "--dir", "--serial-out", "--x-y", "--q"}));
  EXPECT_EQ(ManualOptions(".TP\n.B \\-\\-dir \\fIDIR\\fR\nText \\-\\-not\n.TP\n.BI \\-\\-trace\\-names\n"
                          ".TP\n.B \\-\\-end-byte \\fIN\\fR\n"),
            (std::set<std::string>{"--dir", "--trace-names", "--end-byte"}));
}

}  // namespace
