// The power-cut explorer: every state a power cut may leave in the terminal
// directory during an operation, each started on by velmo and checked.
//
// One operation (new codes into no file and into a file, a repeated code, a
// typed quantity, F1 delete, F3 modify, the clearing with its rotation, the
// export sent raw, the frame file, the settings files, a stale scratch file,
// a torn end at the start) runs through the real executable under strace
// (strace -f -y -xx): every create, write, cut, fsync, rename and removal it
// makes in the terminal directory is recorded, in order, beside the moments
// it acknowledges an operation on the screen (the script dumps the screen
// after each one; its dumps go to standard output line-buffered through
// stdbuf -oL, so they fall in the same log at the moment each is made).
//
// From that record tests/powercut/disk_model.h builds every state a power cut
// may leave at every point of the run (data synced before the cut kept;
// writes after a file's last fsync lost, or kept as any prefix, torn; each
// create, rename and removal not followed by a directory fsync done or not,
// by inode or by name alone). Each distinct state is then checked:
//  - the readings (LETTURE.TXT as the next start takes it) read cleanly:
//    "[code]quantity" CR LF lines, each code once;
//  - the directory (the readings as seen, every other file byte for byte,
//    scratch files aside) is what the program had at some moment between the
//    last acknowledgement before the cut and the next one: the state after
//    the last acknowledged operation, or during or after the one in flight,
//    never fewer readings;
//  - a new start of velmo on the state stores a new scan after every reading
//    (or, for the downloads, sends again exactly the bytes of the run).
//
//   velmo_powercut --velmo PATH [--operation NAME]... [--every-byte] [--jobs N]
//                  [--seconds S [--seed N]] [--list] [--verbose]
// With --seconds, random acquisitions are explored (every write torn at every
// byte) until the time is up: the soak. Exit status 1 on any violation, 2
// when the run could not be recorded, 77 when strace cannot be used.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/powercut/disk_model.h"
#include "tests/powercut/strace_log.h"
#include "tests/readings_model.h"
#include "tests/shown_bytes.h"
#include "tests/unit/process_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using powercut::CrashState;
using powercut::Files;
using powercut::Step;
using powercut::Trace;

namespace {

constexpr const char* kReadings = "LETTURE.TXT";
constexpr const char* kRestartCode = "ZZRIAVVIO";

// Files the program makes and removes within one operation and never takes
// from an earlier run: the scratch copies of a rewrite, and the files made
// for a download. A power cut may leave them in any state; the next start
// must cope, and the check of the directory leaves them aside.
bool Scratch(const std::string& name) {
  return name == "TMP.TXT" || name == "KEYLOCK.TMP" || name == "RITARDO.$$$" || name == "FINEREC.$$$" ||
         name == "LETTURE1.TXT" || name == "KVSCARIC.TXT";
}

// The files made for a download, never synced: a power cut may leave any
// part of them for as long as they are there, so their torn states are only
// sampled (the first byte, the middle, each line end), lest they multiply
// every other state.
bool MadeForADownload(const std::string& name) { return name == "LETTURE1.TXT" || name == "KVSCARIC.TXT"; }

// How the next start is checked on a state.
enum class Restart {
  Scan,   // a new scan is stored after every reading the state holds
  Again,  // the operation's own script once more sends exactly the run's bytes
};

struct Operation {
  std::string name, what;
  Files initial;
  std::string script;  // a `screen` after each operation the operator is told is done
  Restart restart = Restart::Scan;
  bool mayRunOut = false;  // a random script may leave the program waiting (status 3)
};

std::string Readings(int n, int from = 0) {
  static const char* const q[] = {"1", "3", "2.5", "12", "7"};
  std::string s;
  for (int i = from; i < from + n; ++i) s += "[C" + std::to_string(100 + i) + "]" + q[i % 5] + "\r\n";
  return s;
}

const std::string kEnd = "key ESC\nkey #27\n";

std::vector<Operation> Operations() {
  std::vector<Operation> v;
  v.push_back({"new_codes_no_file", "new codes scanned and typed (F2), the file made by the first", {},
               "pace 1ms\nkey 1\nscreen\nscan A1\nscreen\nscan 4006381333931\nscreen\nscan B22\nscreen\n"
               "key F2\ntype 8001234567890\nkey ENT\nscreen\nscan X.5\nscreen\nscan 8009999000012\nscreen\n" +
                   kEnd});
  v.push_back({"new_codes_into_file", "new codes scanned and typed (F2) into a file of three records",
               {{kReadings, Readings(3)}},
               "pace 1ms\nkey 1\nkey ENT\nscreen\nscan D4\nscreen\nscan 8005555000001\nscreen\nscan E55\nscreen\n"
               "key F2\ntype X9\nkey ENT\nscreen\nkey F2\ntype 4006381333931\nkey ENT\nscreen\n" +
                   kEnd});
  v.push_back({"repeated_code", "repeated codes merged into their records, between new ones", {{kReadings, Readings(4)}},
               "pace 1ms\nkey 1\nkey ENT\nscreen\nscan C101\nscreen\nscan 8001234567890\nscreen\nscan C100\nscreen\n"
               "scan 8001234567890\nscreen\nscan C101\nscreen\n" +
                   kEnd});
  v.push_back({"typed_quantity", "a quantity typed for new codes and for a repeated one", {{kReadings, Readings(2)}},
               "pace 1ms\nkey 1\nkey ENT\nscreen\nscan Q7\nscreen\ntype 12\nkey ENT\nscreen\nscan C100\nscreen\n"
               "type 1.5\nkey ENT\nscreen\nscan 4006381333931\nscreen\ntype 007\nkey ENT\nscreen\n" +
                   kEnd});
  v.push_back({"delete_f1", "F1 deletes records, one deletion declined, the last empties the file",
               {{kReadings, Readings(4)}},
               "pace 1ms\nkey 1\nkey ENT\nscreen\nkey F1\nkey 1\nkey ENT\nscreen\nkey F1\nkey 0\nscreen\n"
               "key F1\nkey 1\nkey ENT\nscreen\nkey F1\nkey 1\nkey ENT\nscreen\nkey F1\nkey 1\nkey ENT\nscreen\n"
               "scan 8001234567890\nscreen\n" +
                   kEnd});
  v.push_back({"modify_f3", "F3 changes a quantity, a code by a scan and a code typed", {{kReadings, Readings(4)}},
               "pace 1ms\nkey 1\nkey ENT\nscreen\nkey F3\nkey ENT\ntype 7\nkey ENT\nscreen\nkey LEFT\nkey F3\n"
               "scan 8001234567890\nkey ENT\nscreen\nkey LEFT\nkey F3\ntype X9\nkey ENT\nkey ESC\nscreen\n"
               "key F3\nkey ENT\ntype 250\nkey ENT\nscreen\n" +
                   kEnd});
  v.push_back({"clearing",
               "the clearing twice: every backup moves one place on, the readings become INUTILE.000; new "
               "readings between",
               {{kReadings, Readings(2)},
                {"INUTILE.000", Readings(1, 10)},
                {"INUTILE.001", Readings(2, 20)},
                {"INUTILE.002", Readings(3, 30)},
                {"INUTILE.003", Readings(4, 40)}},
               "pace 1ms\nkey 3\nscreen\nkey 1\nscreen\nkey ENT\nkey 1\nscreen\nscan 8001234567890\nscreen\n"
               "scan N1\nscreen\nkey ESC\nkey 3\nkey 1\nscreen\nkey ENT\nkey #27\n"});
  v.push_back({"export",
               "the export made and sent raw (a torn one left by an earlier power cut is never sent)",
               {{kReadings, Readings(6)}, {"LETTURE1.TXT", "C100;1\r\nC1"}},
               "pace 1ms\nkey 2\nscreen\nkey 2\nscreen\nkey ENT\nwait 12s\nscreen\nkey 0\nscreen\nkey #27\n",
               Restart::Again});
  v.push_back({"frame", "the frame file made and sent, accepted by the PC", {{kReadings, Readings(3)}},
               "pace 1ms\nkey 2\nkey 3\nscreen\nserial ?\nwait 5s\nscreen\nserial o\nscreen\nkey ENT\nwait 3s\n"
               "key 0\nscreen\nkey #27\n",
               Restart::Again});
  v.push_back({"settings", "the raw download's settings typed and stored (RITARDO.TXT, FINEREC.TXT)",
               {{kReadings, Readings(2)}, {"RITARDO.TXT", "50;\r\n22000:\r\n"}, {"FINEREC.TXT", "013"}},
               "pace 1ms\nkey 2\nkey 2\nkey F4\nkey 7 ENT 9 ENT 1 0\nscreen\nkey ENT\nscreen\nwait 5s\nwait 3s\n"
               "key 0\nscreen\nkey #27\n"});
  v.push_back({"stale_scratch",
               "repeated codes with a stale TMP.TXT (an old copy of the readings) left behind, and new ones",
               {{kReadings, Readings(3)}, {"TMP.TXT", Readings(1)}},
               "pace 1ms\nkey 1\nkey ENT\nscreen\nscan C101\nscreen\nscan 8001234567890\nscreen\nscan C100\nscreen\n" +
                   kEnd});
  v.push_back({"torn_start", "a torn append set right at the start, then new codes",
               {{kReadings, Readings(2) + "[40063" + std::string(4, '\0')}},
               "pace 1ms\nkey 1\nkey ENT\nscreen\nscan D4\nscreen\nscan 8001234567890\nscreen\n" + kEnd});
  return v;
}

// ---- bytes and files

Files ReadDir(const std::string& dir) {
  Files f;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) f[e.path().filename().string()] = test::ReadFile(e.path().string());
  return f;
}

void MakeDir(const std::string& dir, const Files& files) {
  std::error_code e;
  fs::remove_all(dir, e);
  fs::create_directories(dir);
  for (const auto& [name, bytes] : files) test::WriteFile(dir + "/" + name, bytes);
}

std::string Show(const std::string& s) { return test::ShownBytes(s, "\\n", 300); }

std::string Show(const Files& f) {
  if (f.empty()) return "    (empty directory)\n";
  std::string out;
  for (const auto& [name, bytes] : f) out += "    " + name + ": " + Show(bytes) + "\n";
  return out;
}

// What a state holds as the checks see it: the readings as the next start
// reads them (a torn append set right, the visible lines; none and an empty
// file alike), every other file byte for byte, scratch files left aside.
Files Seen(const Files& f) {
  Files out;
  for (const auto& [name, bytes] : f) {
    if (Scratch(name)) continue;
    if (name == kReadings) {
      const std::string v = readings_model::Visible(readings_model::Repair(bytes));
      if (!v.empty()) out[name] = v;
    } else {
      out[name] = bytes;
    }
  }
  return out;
}

int LineCount(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// ---- runs of velmo

struct Paths {
  std::string root, cwd;
};

std::string AsanOptions() {
  // libstdbuf comes before the sanitizers' runtime, and the leak checker
  // cannot run under strace; both are meant here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0:detect_leaks=0";
}

// Starts `argv` (looked up in PATH) in `cwd`, HOME there, standard input
// from /dev/null, output and error into the files `out` and `err`. Spawned,
// not forked: a sanitized harness would copy its whole shadow memory's page
// tables for every start.
pid_t Start(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
            const std::string& cwd, bool underStrace) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("HOME=", 0) == 0 || (underStrace && v.rfind("ASAN_OPTIONS=", 0) == 0)) continue;
    env.push_back(v);
  }
  env.push_back("HOME=" + cwd);
  if (underStrace) env.push_back("ASAN_OPTIONS=" + AsanOptions());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  if (const int e = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()); e != 0) {
    errno = e;
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  if (pid < 0) return 127;
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

struct Recorded {
  Trace trace;
  std::string sent;  // what the terminal transmitted
  int status = -1;
  std::string error;
};

// The operation's run, recorded by strace.
Recorded Record(const std::string& velmo, const Operation& op, const std::string& root) {
  Recorded r;
  const std::string dir = root + "/traced", log = root + "/strace.log";
  MakeDir(dir, op.initial);
  fs::create_directories(root + "/cwd");
  test::WriteFile(root + "/script", op.script);
  const std::string canonical = fs::canonical(dir).string();
  pid_t pid = Start({"strace", "-f", "-y", "-xx", "-s", "1048576", "-o", log, "-e",
                     "trace=openat,openat2,open,creat,write,pwrite64,writev,ftruncate,truncate,fsync,fdatasync,"
                     "rename,renameat,renameat2,unlink,unlinkat,link,linkat,close",
                     "stdbuf", "-oL", velmo, "--dir", canonical, "--script", root + "/script", "--serial-out",
                     root + "/sent"},
                    root + "/out", root + "/err", root + "/cwd", true);
  r.status = Wait(pid);
  r.sent = test::ReadFile(root + "/sent");
  r.trace = powercut::BuildTrace(powercut::ReadLog(log), canonical, op.initial);
  if (r.status != 0 && !(op.mayRunOut && r.status == 3)) {
    r.error = "the recorded run ended with status " + std::to_string(r.status) + ": " + test::ReadFile(root + "/err");
  } else if (!r.trace.error.empty()) {
    r.error = r.trace.error;
  } else if (powercut::VolatileStates(r.trace).back() != ReadDir(dir)) {
    r.error = "the model of the run does not end with the directory the run left:\n" +
              Show(powercut::VolatileStates(r.trace).back()) + "  the run left:\n" + Show(ReadDir(dir));
  }
  size_t screens = 0;
  std::istringstream in(op.script);
  for (std::string l; std::getline(in, l);) screens += l == "screen";
  if (r.error.empty() && r.status == 0 && r.trace.Acks() != screens)
    r.error = "the log shows " + std::to_string(r.trace.Acks()) + " screen dumps of the script's " +
              std::to_string(screens);
  return r;
}

// ---- the checks

struct Violation {
  CrashState state;
  std::string what;
};

struct Explored {
  Trace trace;
  size_t steps = 0, acks = 0, states = 0, restarts = 0;
  std::vector<Violation> violations;
  double seconds = 0;
};

// What the directory may hold after a cut with `acks` acknowledgements
// before it: what the program had at any moment from the last of them up to
// the next one.
std::set<Files> Acceptable(const Trace& t, const std::vector<Files>& moments, size_t acks) {
  std::vector<size_t> at;  // the step index of each acknowledgement
  for (size_t i = 0; i < t.steps.size(); ++i)
    if (t.steps[i].kind == Step::Kind::Ack) at.push_back(i);
  const size_t from = acks == 0 ? 0 : at[acks - 1];
  const size_t to = acks < at.size() ? at[acks] : t.steps.size();
  std::set<Files> out;
  for (size_t j = from; j <= to; ++j) out.insert(Seen(moments[j]));
  return out;
}

std::string RestartScript(const Operation& op, const Files& state) {
  if (op.restart == Restart::Again) return op.script;
  auto l = state.find(kReadings);
  const std::string readings = l == state.end() ? "" : readings_model::Repair(l->second);
  return std::string("pace 1ms\nkey 1\n") + (LineCount(readings) > 0 ? "key ENT\n" : "") + "scan " + kRestartCode +
         "\nscreen\n" + kEnd;
}

// What a new start must leave, or send, on a state.
std::string RestartProblem(const Operation& op, const Files& state, const std::string& dir, int status,
                           const std::string& sent, const std::string& expectedSent, const std::string& err) {
  if (status != 0) return "the next start ended with status " + std::to_string(status) + ": " + err;
  if (op.restart == Restart::Again)
    return sent == expectedSent ? "" : "the next start sent " + Show(sent) + " instead of " + Show(expectedSent);
  auto l = state.find(kReadings);
  const std::string before = l == state.end() ? "" : l->second;
  const std::string expected =
      readings_model::Append(readings_model::Repair(before), std::string("[") + kRestartCode + "]1\n");
  const std::string after = test::ReadFile(dir + "/" + kReadings);
  return after == expected ? "" : "the next start left " + Show(after) + " instead of " + Show(expected);
}

Explored Explore(const std::string& velmo, const Operation& op, const std::string& root,
                 const powercut::CrashOptions& options, size_t jobs, std::string* error) {
  Explored x;
  const auto start = Clock::now();
  Recorded r = Record(velmo, op, root);
  if (!r.error.empty()) {
    *error = r.error;
    return x;
  }
  const std::vector<Files> moments = powercut::VolatileStates(r.trace);
  const std::vector<CrashState> states = powercut::CrashStates(r.trace, options);
  x.trace = r.trace;
  x.steps = r.trace.steps.size();
  x.acks = r.trace.Acks();
  x.states = states.size();
  std::map<size_t, std::set<Files>> acceptable;
  for (const CrashState& s : states) {
    auto l = s.files.find(kReadings);
    if (l != s.files.end()) {
      const std::string problem = readings_model::FormatProblem(readings_model::Repair(l->second));
      if (!problem.empty()) x.violations.push_back({s, "LETTURE.TXT does not read cleanly: " + problem});
    }
    if (!acceptable.count(s.acks)) acceptable[s.acks] = Acceptable(r.trace, moments, s.acks);
    const std::set<Files>& ok = acceptable[s.acks];
    if (!ok.count(Seen(s.files))) {
      std::string what = "the directory is no state the program had since the last acknowledgement:\n  found\n" +
                         Show(Seen(s.files)) + "  any of";
      for (const Files& f : ok) what += "\n" + Show(f);
      x.violations.push_back({s, what});
    }
  }

  // A new start on every distinct state, a few at a time.
  std::map<Files, const CrashState*> distinct;
  for (const CrashState& s : states) distinct.emplace(s.files, &s);
  struct Job {
    pid_t pid;
    const CrashState* state;
  };
  std::vector<std::optional<Job>> slots(jobs);
  size_t running = 0;
  // Waits for whichever start ends first, and checks what it left.
  auto FinishOne = [&] {
    int st = 0;
    const pid_t pid = ::waitpid(-1, &st, 0);
    for (size_t k = 0; k < jobs; ++k) {
      if (!slots[k] || slots[k]->pid != pid) continue;
      const std::string base = root + "/restart" + std::to_string(k);
      const int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      const std::string problem = RestartProblem(op, slots[k]->state->files, base + "/dir", status,
                                                 test::ReadFile(base + "/sent"), r.sent, test::ReadFile(base + "/err"));
      if (!problem.empty()) x.violations.push_back({*slots[k]->state, problem});
      slots[k].reset();
      --running;
    }
  };
  for (const auto& [files, state] : distinct) {
    if (running == jobs) FinishOne();
    const size_t k = static_cast<size_t>(std::find(slots.begin(), slots.end(), std::nullopt) - slots.begin());
    const std::string base = root + "/restart" + std::to_string(k);
    MakeDir(base + "/dir", files);
    fs::create_directories(base + "/cwd");
    test::WriteFile(base + "/script", RestartScript(op, files));
    // A system short of processes or memory for a moment is tried again; a
    // start that never comes is the harness's failure, not velmo's.
    pid_t pid = -1;
    for (int attempt = 0; attempt < 100 && pid < 0; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pid = Start({velmo, "--dir", base + "/dir", "--script", base + "/script", "--screens", "/dev/null",
                   "--serial-out", base + "/sent"},
                  "/dev/null", base + "/err", base + "/cwd", false);
    }
    if (pid < 0) {
      *error = std::string("velmo could not be started: ") + std::strerror(errno);
      while (running > 0) FinishOne();
      return x;
    }
    slots[k] = Job{pid, state};
    ++running;
    ++x.restarts;
  }
  while (running > 0) FinishOne();
  x.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return x;
}

void Report(const Operation& op, const Explored& x, bool verbose) {
  std::printf("power-cut explorer: %-20s %4zu steps, %2zu acknowledgements, %5zu states, %5zu new starts, "
              "%zu violations, %.1f s\n",
              op.name.c_str(), x.steps, x.acks, x.states, x.restarts, x.violations.size(), x.seconds);
  const size_t shown = verbose ? x.violations.size() : std::min<size_t>(x.violations.size(), 3);
  for (size_t i = 0; i < shown; ++i) {
    const Violation& v = x.violations[i];
    std::string where = "at the start";
    if (v.state.cut > 0)
      where = "after step " + std::to_string(v.state.cut) + " (" + powercut::Describe(x.trace.steps[v.state.cut - 1]) +
              ")";
    std::fprintf(stderr, "VIOLATION (%s, a power cut %s, %zu acknowledgements before it): %s\n  the state:\n%s",
                 op.name.c_str(), where.c_str(), v.state.acks, v.what.c_str(), Show(v.state.files).c_str());
  }
  if (shown < x.violations.size()) std::fprintf(stderr, "... and %zu more\n", x.violations.size() - shown);
}

// ---- random acquisitions, for the soak

Operation RandomAcquisition(std::mt19937& g) {
  auto Pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); };
  static const char* const codes[] = {"A1", "B22", "C100", "C101", "4006381333931", "X.5", "Q"};
  static const char* const quantities[] = {"0", "2", "12", "1.5", "007", "3."};
  Operation op;
  op.name = "random";
  op.mayRunOut = true;
  const int initial = Pick(0, 2) == 0 ? 0 : Pick(0, 1) ? 3 : 300;
  if (initial > 0) op.initial[kReadings] = Readings(initial);
  if (Pick(0, 4) == 0) op.initial["TMP.TXT"] = Readings(1);
  op.script = std::string("pace 1ms\nkey 1\n") + (initial > 0 ? "key ENT\n" : "") + "screen\n";
  int records = initial;
  bool armed = false;
  for (int k = Pick(4, 12); k > 0; --k) {
    const int pick = Pick(0, 99);
    if (pick < 40) {
      op.script += std::string("scan ") + codes[Pick(0, 6)] + "\nscreen\n";
      ++records;
      armed = true;
    } else if (pick < 55 && armed) {
      op.script += std::string("type ") + quantities[Pick(0, 5)] + "\nkey ENT\nscreen\n";
      armed = false;
    } else if (pick < 65) {
      op.script += std::string("key F2\ntype ") + codes[Pick(0, 6)] + "\nkey ENT\nscreen\n";
      ++records;
      armed = true;
    } else if (pick < 80 && records > 0) {
      op.script += "key F1\nkey 1\nkey ENT\nscreen\n";
      --records;
      armed = false;
    } else if (records > 0) {
      op.script += std::string("key F3\nkey ENT\ntype ") + quantities[Pick(0, 5)] + "\nkey ENT\nscreen\n";
      armed = false;
    }
  }
  op.script += kEnd;
  return op;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string velmo;
  std::vector<std::string> names;
  powercut::CrashOptions options;
  options.rough = MadeForADownload;
  size_t jobs = 2;
  double seconds = 0;
  uint32_t seed = 1;
  bool verbose = false, list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto Value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "velmo_powercut: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--velmo") velmo = Value();
    else if (a == "--operation") names.push_back(Value());
    else if (a == "--every-byte") options.everyByte = true;
    else if (a == "--jobs") jobs = std::max<size_t>(1, std::stoul(Value()));
    else if (a == "--seconds") seconds = std::stod(Value());
    else if (a == "--seed") seed = static_cast<uint32_t>(std::stoul(Value()));
    else if (a == "--verbose") verbose = true;
    else if (a == "--list") list = true;
    else {
      std::fprintf(stderr,
                   "usage: velmo_powercut --velmo PATH [--operation NAME]... [--every-byte] [--jobs N] "
                   "[--seconds S [--seed N]] [--list] [--verbose]\n");
      return 2;
    }
  }
  const std::vector<Operation> all = Operations();
  if (list) {
    for (const Operation& op : all) std::printf("%-20s %s\n", op.name.c_str(), op.what.c_str());
    return 0;
  }
  if (velmo.empty()) {
    std::fprintf(stderr, "velmo_powercut: --velmo PATH is needed\n");
    return 2;
  }
  velmo = fs::absolute(velmo).string();
  if (std::system("strace -V >/dev/null 2>&1") != 0 || std::system("stdbuf --version >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "velmo_powercut: strace and stdbuf are needed to record the system calls\n");
    return 77;
  }
  std::vector<Operation> chosen;
  for (const std::string& n : names) {
    auto op = std::find_if(all.begin(), all.end(), [&](const Operation& o) { return o.name == n; });
    if (op == all.end()) {
      std::fprintf(stderr, "velmo_powercut: no operation %s (--list names them)\n", n.c_str());
      return 2;
    }
    chosen.push_back(*op);
  }
  if (chosen.empty() && seconds <= 0) chosen = all;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmo-powercut-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const std::string root = pattern;
  // strace must be able to trace its child: a test on a system that forbids
  // it is skipped, not failed.
  if (std::system(("strace -o /dev/null true >" + root + "/probe 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "velmo_powercut: strace cannot trace here: %s\n", test::ReadFile(root + "/probe").c_str());
    fs::remove_all(root);
    return 77;
  }

  size_t violations = 0, states = 0, runs = 0;
  bool failed = false;
  auto One = [&](const Operation& op) {
    std::string error;
    const std::string dir = root + "/" + op.name + std::to_string(runs++);
    fs::create_directories(dir);
    Explored x = Explore(velmo, op, dir, options, jobs, &error);
    if (!error.empty()) {
      std::fprintf(stderr, "velmo_powercut: %s: %s\nscript:\n%s", op.name.c_str(), error.c_str(), op.script.c_str());
      failed = true;
      return;
    }
    Report(op, x, verbose);
    if (!x.violations.empty()) std::fprintf(stderr, "script:\n%s", op.script.c_str());
    violations += x.violations.size();
    states += x.states;
    std::error_code e;
    if (x.violations.empty()) fs::remove_all(dir, e);
  };
  for (const Operation& op : chosen) One(op);
  if (seconds > 0) {
    // Every write torn at every byte; a run's states beyond a bound are
    // sampled, so that one long rewrite does not take the whole soak.
    options.everyByte = true;
    options.maxPerCut = 400;
    options.maxStates = 1500;
    std::mt19937 g(seed);
    std::printf("power-cut soak: %.0f s, seed %u\n", seconds, seed);
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds && !failed) {
      options.seed = static_cast<uint32_t>(g());
      One(RandomAcquisition(g));
    }
    std::printf("power-cut soak: %zu runs, %zu states, %zu violations\n", runs, states, violations);
  }
  std::error_code e;
  if (violations == 0 && !failed) fs::remove_all(root, e);
  else std::fprintf(stderr, "velmo_powercut: the runs are kept in %s\n", root.c_str());
  return failed ? 2 : violations > 0 ? 1 : 0;
}
