// Helpers of the Kermit server mode tests: a C-Kermit client, directory
// listings, the server among a process's children, whether a process still
// runs.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/kermit.h"
#include "tests/unit/process_support.h"

namespace test::kermit {

// The names in a directory (empty when it cannot be read).
inline std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  std::error_code e;
  for (const auto& f : std::filesystem::directory_iterator(dir, e))
    names.insert(f.path().filename().string());
  return names;
}

// Bytes in the regular files under `dir`.
inline uint64_t TreeSize(const std::string& dir) {
  uint64_t n = 0;
  std::error_code e;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir, e))
    if (f.is_regular_file(e)) n += f.file_size(e);
  return n;
}

inline std::string StatLine(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(f, s);
  return s;
}

// Fields of /proc/PID/stat after the command name, from field 3 on.
inline std::string Field(pid_t pid, int n) {
  std::string s = StatLine(pid);
  size_t paren = s.rfind(')');
  if (paren == std::string::npos) return "";
  std::istringstream in(s.substr(paren + 1));
  std::string f;
  for (int i = 3; i <= n && in >> f; ++i) {
  }
  return f;
}

inline unsigned long long StartTime(pid_t pid) {
  return std::strtoull(Field(pid, 22).c_str(), nullptr, 10);
}

// Whether `pid` runs (a zombie does not).
inline bool Running(pid_t pid) {
  std::string state = Field(pid, 3);
  return !state.empty() && state != "Z";
}

// A running child of `parent` whose command line holds `mark`, or -1.
inline pid_t ChildWith(pid_t parent, const std::string& mark) {
  std::error_code e;
  for (const auto& d : std::filesystem::directory_iterator("/proc", e)) {
    std::string name = d.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::atoi(name.c_str());
    if (std::atoi(Field(pid, 4).c_str()) != parent || !Running(pid)) continue;
    std::ifstream f(d.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (cmd.find(mark) != std::string::npos) return pid;
  }
  return -1;
}

// The C-Kermit server started by `parent`, or -1.
inline pid_t ServerOf(pid_t parent) { return ChildWith(parent, "server, exit 0"); }

// Whether the process `pid` holds a flock (velmo's lock of its directory),
// as /proc/locks lists it.
inline bool HoldsAFlock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string n, kind, advisory, access, holder;
    in >> n >> kind;
    if (kind == "->") continue;  // a waiter
    in >> advisory >> access >> holder;
    if (kind == "FLOCK" && holder == std::to_string(pid)) return true;
  }
  return false;
}

// Milliseconds until `done` holds, looked at every millisecond; -1 when it
// did not within `limitMs`.
inline double MillisecondsUntil(const std::function<bool()>& done, int limitMs = 10000) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (done()) return ms;
    if (ms > limitMs) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Starts a C-Kermit client on `line` (a pty or a link to one) that runs
// `commands` after the line settings, its output in `out` and `err` (the
// Child kills it when it goes). A lock file naming the line's device goes first: the test
// has just made the line, so such a lock is stale, left by a client or server
// of an earlier test on a pty of the same number, and a client refuses it
// while that process is still ending.
inline void StartClient(test::Child& k, const std::string& line, const std::string& commands,
                        const std::string& out, const std::string& err) {
  std::error_code e;
  const std::string device = std::filesystem::canonical(line, e).string();
  if (!e) ::unlink(host::KermitLockFile(device).c_str());
  k.Start({"kermit", "-Y", "-B", "-H", "-l", line, "-b", "57600",
           "-C", "set carrier-watch off, set flow none, set parity none, set file type binary, " + commands},
          out, err);
}

}  // namespace test::kermit
