// Other programs run from a test: started with their standard streams in
// files, run to the end with their exit status, outputs and peak memory, or
// left running as a child that is killed when the test no longer needs it;
// and whole files read and written by path.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/scratch_dir.h"

namespace test {

// The bytes of the file at `path` (empty when it cannot be read); `exists`
// says whether it could be opened.
inline std::string ReadFile(const std::string& path, bool* exists = nullptr) {
  std::ifstream f(path, std::ios::binary);
  if (exists) *exists = static_cast<bool>(f);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// Starts `args` (argv[0] first, looked up in PATH when it holds no slash)
// with standard input from the file `in` (or /dev/null), standard output
// and error into the files `out` and `err`, in the working directory `cwd`
// (when not empty) with HOME there.
inline pid_t Launch(const std::vector<std::string>& args, const std::string& in, const std::string& out,
                    const std::string& err, const std::string& cwd = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int i = ::open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (!cwd.empty()) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::setenv("HOME", cwd.c_str(), 1);
    }
    // As from a terminal: a test run started in the background by a
    // script (scripts/valgrind's shards) has SIGINT and SIGQUIT ignored,
    // which a program keeps.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGQUIT, SIG_DFL);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// How a program run to its end went.
struct Outcome {
  int status = -1;    // exit status, or 128 + signal
  long peakRssKb = 0;  // the child's peak resident memory
  std::string out, err;
};

// Runs `args` (argv[0] first) with standard input from `in` (or /dev/null),
// in the working directory `cwd` (when not empty) and with HOME there.
// Standard output and error are kept.
inline Outcome Run(const std::vector<std::string>& args, const std::string& cwd = {}, const std::string& in = {}) {
  ScratchDir tmp("velmo-run");
  pid_t pid = Launch(args, in, tmp / "out", tmp / "err", cwd);
  Outcome o;
  int st = 0;
  rusage usage{};
  ::wait4(pid, &st, 0, &usage);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  o.peakRssKb = usage.ru_maxrss;
  o.out = ReadFile(tmp / "out");
  o.err = ReadFile(tmp / "err");
  return o;
}

// A child left running, standard output and error in files; killed when
// the object goes.
struct Child {
  pid_t pid = -1;
  std::string errPath;  // the file of its standard error

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  void Start(const std::vector<std::string>& args, const std::string& out, const std::string& err,
             const std::string& cwd = {}) {
    errPath = err;
    pid = Launch(args, {}, out, err, cwd);
  }
  // Waits until its standard error holds `text` (up to `ms`); the text from
  // there to the end of that line, or nothing.
  std::string WaitForMessage(const std::string& text, int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
      std::string t = ReadFile(errPath);
      size_t p = t.find(text);
      if (p != std::string::npos) {
        size_t end = t.find('\n', p);
        if (end != std::string::npos) return t.substr(p + text.size(), end - p - text.size());
      }
      ::usleep(10000);
    }
    return {};
  }
  // Its exit status, or -1 when it was still running after `ms` (it is
  // killed then).
  int Wait(int ms = 30000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int st = 0;
    while (std::chrono::steady_clock::now() < limit) {
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    pid = -1;
    return -1;
  }
};

}  // namespace test
