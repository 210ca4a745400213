// Runs of the real velmo executable on a terminal directory of a scratch
// root, with a guard against hangs: a run still going after the time limit
// is killed and reported as hung.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/scratch_dir.h"
#include "tests/unit/process_support.h"

namespace store_test {

struct Run {
  int status = -1;  // exit status; -1: hung (killed after the limit)
  std::string err, screens;
  bool Hung() const { return status == -1; }
};

// A scratch root holding the terminal directory "dir", the run's files and
// anything a test puts beside the directory ("outside" it).
class Root {
 public:
  Root() {
    std::filesystem::create_directory(root_ / "dir");
    std::filesystem::create_directory(root_ / "cwd");
  }
  std::string Dir() const { return root_ / "dir"; }
  std::string In(const std::string& name) const { return root_ / ("dir/" + name); }
  std::string Out(const std::string& name) const { return root_ / name; }
  const test::ScratchDir& Base() const { return root_; }

  Run Velmo(const std::string& script, const std::vector<std::string>& extra = {}, int limitMs = 30000) const {
    test::WriteFile(root_ / "run.script", script);
    std::vector<std::string> args = {VELMO_BINARY, "--dir", Dir(), "--script", root_ / "run.script", "--screens",
                                     root_ / "run.screens"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_t pid = test::Launch(args, {}, root_ / "run.out", root_ / "run.err", root_ / "cwd");
    Run r;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.err = test::ReadFile(root_ / "run.err");
    r.screens = test::ReadFile(root_ / "run.screens");
    return r;
  }

 private:
  test::ScratchDir root_{"velmo-store"};
};

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace store_test
