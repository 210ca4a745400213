// The README's stock-take with three terminals, run as it is written there:
// its first block through bash, with velmo and velmo-receive of this build
// first on PATH and mktemp's directory inside a scratch directory; then each
// "$ " command of the session that follows, whose output must be the one
// the README shows. The lines serve prints are checked for their form (their
// time and the order the transfers end in vary).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/unit/lines_support.h"

namespace {

// The indented blocks of a README section, in order, without their indent.
std::vector<std::vector<std::string>> Blocks(const std::string& readme, const std::string& heading) {
  std::vector<std::vector<std::string>> blocks;
  size_t at = readme.find(heading);
  if (at == std::string::npos) return blocks;
  std::istringstream in(readme.substr(at + heading.size()));
  std::vector<std::string> block;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) == 0) break;  // the next heading
    if (line.rfind("    ", 0) == 0 || (line.empty() && !block.empty())) {
      block.push_back(line.empty() ? line : line.substr(4));
      continue;
    }
    if (!block.empty()) {
      while (!block.empty() && block.back().empty()) block.pop_back();
      blocks.push_back(block);
      block.clear();
    }
  }
  return blocks;
}

// Runs `script` with bash in a process group of its own, in `dir`, its
// standard output and error into `out` and `err`, for at most `ms`; whatever
// of the group is left then is ended.
int RunGroup(const std::string& script, const std::string& dir, const std::string& out, const std::string& err,
             int ms) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    int i = ::open("/dev/null", O_RDONLY), o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execlp("bash", "bash", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  int status = -1, st = 0;
  auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < limit) {
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-pid, SIGKILL);  // the group: bash and all it started
  if (status < 0) ::waitpid(pid, &st, 0);
  return status;
}

std::string Quoted(const std::string& s) {
  return std::string("'").append(std::regex_replace(s, std::regex("'"), "'\\''")).append("'");
}

TEST(Readme, TheStockTakeWithThreeTerminalsRunsAsWritten) {
  for (const char* tool : {"socat", "bash"})
    if (!test::ProgramPresent(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string readme = test::ReadFile(std::string(VELMO_SOURCE_DIR) + "/README.md");
  const auto blocks = Blocks(readme, "### A stock-take with several terminals");
  ASSERT_GE(blocks.size(), 3u) << "the section's blocks: the set-up, serve's lines, the report";
  const auto& setUp = blocks[0];
  const auto& serveLines = blocks[1];
  const std::vector<std::string>* session = nullptr;
  for (const auto& b : blocks)
    if (!b.empty() && b[0].rfind("$ ", 0) == 0) session = &b;
  ASSERT_NE(session, nullptr);

  test::ScratchDir dir;
  std::string script = "export PATH=" + Quoted(VELMO_BUILD_DIR) + ":\"$PATH\"\nexport TMPDIR=" +
                       Quoted(dir.Path()) + "\n";
  for (const auto& l : setUp) script += l + "\n";
  // Each command of the session, its output (both streams, as on a terminal)
  // in a file of its own.
  std::vector<std::string> shown;
  int n = 0;
  for (const auto& l : *session) {
    if (l.rfind("$ ", 0) == 0) {
      script += "{ " + l.substr(2) + "\n} >" + Quoted(dir.File("out" + std::to_string(n++))) + " 2>&1\n";
      shown.emplace_back();
    } else {
      shown.back() += l + "\n";
    }
  }
  script += "kill $(jobs -p)\nwait\n";  // serve and the cables
  dir.Write("example.sh", script);
  ASSERT_EQ(RunGroup(dir.File("example.sh"), dir.Path(), dir.File("stdout"), dir.File("stderr"), 120000), 0)
      << dir.Read("stderr");

  // serve's lines: one for each line the README shows, in any order, at
  // any time, with any transfer number.
  const std::string printed = dir.Read("stdout");
  for (const auto& l : serveLines) {
    std::string pattern = std::regex_replace(l, std::regex(R"([.()\[\]+*?$^|{}\\])"), "\\$&");
    pattern = std::regex_replace(pattern, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"),
                                 R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    pattern = std::regex_replace(pattern, std::regex(R"(transfer \d+:)"), R"(transfer \d+:)");
    EXPECT_TRUE(std::regex_search(printed, std::regex("(^|\n)" + pattern + "\n"))) << l << "\n" << printed;
  }
  // Every command of the session gives what the README shows (as a terminal
  // shows it: the CSV's CR before each LF is not seen).
  for (size_t i = 0; i < shown.size(); ++i) {
    std::string out = dir.Read("out" + std::to_string(i));
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_EQ(out, shown[i]) << i;
  }
}

}  // namespace
