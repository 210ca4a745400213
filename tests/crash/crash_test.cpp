// Crash test of the readings file: randomized acquisitions played through the
// real velmo executable, killed with SIGKILL at random instants.
//
// Each round makes a script of operations inside the acquisition (scans of a
// few codes, typed quantities, manual codes, deletions with F1 1, changes with
// F3, browsing) with a `screen` line after every operation. The run's screens
// go to a pipe, line-buffered (stdbuf -oL), so a dump that the harness has
// read is one the program had written. A dump is written at the program's
// next input request after the operation's events, so once dump k is out
// operation k is finished on disk, and operation k+2 cannot have started
// before dump k+1 is out.
//
// The state of LETTURE.TXT after each operation comes from running the same
// script in this process, in virtual time, and taking the file at each dump.
// That clean run also watches every disk step through the file layer's fault
// hook: between two dumps the file may only ever be the state before or the
// state after the operation, never a third one (a merge that removes the old
// record and appends the new one in two steps would show up here).
//
// After each kill with k complete dumps read, the file is taken as the next
// start takes it: an append in place that was cut short (the rule of
// store/scansione.h, modelled in tests/readings_model.h) is set right first.
// Then:
//  - LETTURE.TXT reads cleanly: lines "[code]quantity" CR LF, nothing else;
//  - no code occurs twice;
//  - the file is, byte for byte, the state after operation k or after
//    operation k+1 (the one in flight), or absent when that state is absent;
//  - a fresh start finds every reading: a new run stores one more scan and
//    ends normally, and its file is the old one with that record appended;
//  - nothing appeared outside --dir (the run's working directory and HOME are
//    an empty directory, checked after each run).
//
//   velmo_crash --velmo PATH [--kills N | --seconds S] [--seed N]
//               [--ops N] [--kills-per-script N] [--verbose]
// Prints the kills, the operations completed before the kills, the kills
// that caught a rewrite, and the violations; exit status 1 on any violation.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <vector>

#include "host/run.h"
#include "host/script_driver.h"
#include "host/script.h"
#include "platform/dosfile.h"
#include "tests/readings_model.h"
#include "tests/shown_bytes.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Clock::duration Duration(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

namespace {

constexpr const char* kReadingsFile = "LETTURE.TXT";
constexpr const char* kRestart = "ZZRIAVVIO";

// A file's bytes, or nothing when it is missing.
using State = std::optional<std::string>;

State ReadState(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFileAt(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// The same readings: an empty file and a missing one both hold none (the
// acquisition removes the file once its last record is deleted).
bool Same(const State& a, const State& b) { return a.value_or("") == b.value_or(""); }

std::string Show(const State& s) { return s ? test::ShownBytes(*s, "\\n|") : "<absent>"; }

// ---- the script

const char* const kCodes[] = {"A1", "B22", "C333", "4006381333931", "X.5", "Q"};

struct Plan {
  std::string head;                  // up to and including dump 0
  std::vector<std::string> operations;  // each ends with "screen"
  std::string queue = "key ESC\nkey #27\n";
  std::string Script(size_t n) const {
    std::string s = head;
    for (size_t i = 0; i < n && i < operations.size(); ++i) s += operations[i];
    return s + queue;
  }
};

// ---- the clean run in this process

// Every state the file passes through, with the number of dumps before it;
// fed by the file layer's hook, which runs before each disk step.
struct Observer {
  std::vector<std::pair<size_t, State>> sequence;
  std::string file;
  size_t dump = 0;
  void Note(State s) {
    if (sequence.empty() || !Same(sequence.back().second, s)) sequence.emplace_back(dump, std::move(s));
  }
};
Observer* g_observer = nullptr;

struct Clean {
  int state = -1;
  std::string message;
  std::vector<State> dump;             // the file at each dump
  std::vector<std::string> intermediate;  // states seen between dumps that are neither
};

Clean CleanRun(const std::string& dir, const std::string& script) {
  Clean p;
  host::Script events;
  std::vector<std::string> errors;
  if (!host::ParseScript(script, "crash", &events, &errors)) {
    p.message = errors.front();
    return p;
  }
  const std::string file = dir + "/" + kReadingsFile;
  Observer o;
  o.file = file;
  g_observer = &o;
  dos::ImpostaGuasto([](dos::Passo, const char*) {
    g_observer->Note(ReadState(g_observer->file));
    return false;
  });

  vi630::Terminal t;
  t.clock.Start(false);
  host::ScriptDriver driver(std::move(events), [&](const std::string&) {
    State s = ReadState(file);
    o.Note(s);
    p.dump.push_back(s);
    ++o.dump;
  });
  driver.serialFromScript = true;
  t.source = &driver;
  serial::NullLine nullLine("script");
  t.port.line = &nullLine;
  dos::ImpostaDirectory(dir);
  p.state = host::RunProgram(t, {}, &p.message);
  dos::ImpostaGuasto(nullptr);
  o.Note(ReadState(file));
  g_observer = nullptr;

  // Between dump k-1 and dump k only those two states may be seen.
  for (const auto& [k, s] : o.sequence) {
    if (k == 0 || k > p.dump.size()) continue;
    const State& before = p.dump[k - 1];
    bool ok = Same(s, before) || (k < p.dump.size() && Same(s, p.dump[k]));
    if (k == p.dump.size()) ok = true;  // after the last dump: the program's end
    if (!ok)
      p.intermediate.push_back("after operation " + std::to_string(k - 1) + ": " + Show(s));
  }
  return p;
}

// ---- runs of the real executable

struct Dirs {
  std::string root, dir, cwd, script, errors;
};

void Recreate(const Dirs& c, const State& initial) {
  std::error_code e;
  fs::remove_all(c.dir, e);
  fs::remove_all(c.cwd, e);
  fs::create_directories(c.dir);
  fs::create_directories(c.cwd);
  if (initial) WriteFileAt(c.dir + "/" + kReadingsFile, *initial);
}

// Anything in the run's root besides the terminal directory, the empty
// working directory and the harness's own files.
std::vector<std::string> OutsideDir(const Dirs& c) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(c.root)) {
    std::string p = entry.path().string();
    if (p == c.dir || p == c.cwd || p == c.script || p == c.errors || p.rfind(c.dir + "/", 0) == 0)
      continue;
    out.push_back(p);
  }
  return out;
}

struct Killed {
  size_t dumpsRead = 0;
  bool killed = false;  // false: the run ended before the kill
  int state = -1;       // exit status when it ended by itself
  std::vector<double> instants;  // seconds from the start to each dump
};

// Runs velmo on the script with its screens on a line-buffered pipe; kills it
// `delay` after dump `target` has been read (never, when target < 0).
Killed RunAndKill(const std::string& velmo, const Dirs& c, long target, double delay) {
  Killed u;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe[1], 1);
    int err = ::open(c.errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) ::dup2(err, 2);
    if (::chdir(c.cwd.c_str()) != 0) ::_exit(126);
    ::setenv("HOME", c.cwd.c_str(), 1);
    // libstdbuf comes before the sanitizer runtime in a sanitized build.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
    ::execlp("stdbuf", "stdbuf", "-oL", velmo.c_str(), "--dir", c.dir.c_str(), "--script",
             c.script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe[1]);
  const auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (target == 0) deadline = start + Duration(delay);
  std::string line;
  int dumpRows = -1;  // lines of the current dump read so far
  char buf[65536];
  for (;;) {
    int wait = -1;
    if (deadline) {
      auto rest = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now()).count();
      if (rest <= 0) {
        ::kill(pid, SIGKILL);
        u.killed = true;
        deadline.reset();
        continue;
      }
      wait = static_cast<int>((rest + 999) / 1000);
      if (rest < 2000) {
        // Short waits are spun, for a finer instant.
        while (Clock::now() < *deadline) {
        }
        continue;
      }
    }
    pollfd pf{pipe[0], POLLIN, 0};
    int r = ::poll(&pf, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;
    ssize_t n = ::read(pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line.push_back(buf[i]);
        continue;
      }
      if (line.rfind("--- screen ", 0) == 0) dumpRows = 0;
      else if (dumpRows >= 0 && ++dumpRows == 8) {
        dumpRows = -1;
        ++u.dumpsRead;
        u.instants.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!u.killed && target > 0 && static_cast<long>(u.dumpsRead) == target)
          deadline = Clock::now() + Duration(delay);
      }
      line.clear();
    }
  }
  ::close(pipe[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) {
    u.killed = true;
  } else {
    u.killed = false;
    u.state = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  return u;
}

int RunPlain(const std::string& velmo, const Dirs& c) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    int err = ::open(c.errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) ::dup2(err, 2);
    if (::chdir(c.cwd.c_str()) != 0) ::_exit(126);
    ::setenv("HOME", c.cwd.c_str(), 1);
    ::execl(velmo.c_str(), velmo.c_str(), "--dir", c.dir.c_str(), "--script", c.script.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// ---- making the operations

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int Between(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
  double Fraction() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  std::string Code() { return kCodes[Between(0, static_cast<int>(std::size(kCodes)) - 1)]; }
  std::string Quantity() {
    static const char* const q[] = {"0", "2", "5", "12", "1.5", "007", "99999999", "3."};
    return q[Between(0, 7)];
  }

  // The next operation, given the records now in the file and whether the
  // last one stored a reading (quantity entry armed).
  std::string Operation(int record, bool armed, bool* sameArmed) {
    *sameArmed = false;
    for (;;) {
      int pick = Between(0, 99);
      if (pick < 40) {
        *sameArmed = true;
        return "scan " + Code() + "\nscreen\n";
      }
      if (pick < 55 && armed) return "type " + Quantity() + "\nkey ENT\nscreen\n";
      if (pick < 62) {
        *sameArmed = true;
        return "key F2\ntype " + Code() + "\nkey ENT\nscreen\n";
      }
      if (pick < 74 && record > 0) return "key F1\nkey 1\nkey ENT\nscreen\n";
      if (pick < 80 && record > 0) return "key F1\nkey 0\nscreen\n";
      if (pick < 88 && record > 0)
        return "key F3\nkey ENT\ntype " + Quantity() + "\nkey ENT\nscreen\n";
      if (pick < 92 && record > 0) return "key F3\nscan " + Code() + "\nkey ENT\nscreen\n";
      if (pick < 100 && record > 0) return std::string(Between(0, 1) ? "key LEFT" : "key RIGHT") + "\nscreen\n";
    }
  }

 private:
  std::mt19937 rng_;
};

int Lines(const State& s) {
  if (!s) return 0;
  int n = 0;
  for (char c : *s) n += c == '\n';
  return n;
}

std::string Head(const State& initial) {
  // At entry, records already there are announced and a key goes on.
  return std::string("pace 1ms\nkey 1\n") + (Lines(initial) > 0 ? "key ENT\n" : "") + "screen\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string velmo;
  long kills = 300, perScript = 20, operations = 16;
  double seconds = 0;
  uint32_t seed = 1;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "velmo_crash: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--velmo") velmo = value();
    else if (a == "--kills") kills = std::stol(value());
    else if (a == "--seconds") seconds = std::stod(value());
    else if (a == "--seed") seed = static_cast<uint32_t>(std::stoul(value()));
    else if (a == "--ops") operations = std::stol(value());
    else if (a == "--kills-per-script") perScript = std::stol(value());
    else if (a == "--verbose") verbose = true;
    else {
      std::fprintf(stderr,
                   "usage: velmo_crash --velmo PATH [--kills N | --seconds S] [--seed N] [--ops N] "
                   "[--kills-per-script N] [--verbose]\n");
      return 2;
    }
  }
  if (velmo.empty()) {
    std::fprintf(stderr, "velmo_crash: --velmo PATH is needed\n");
    return 2;
  }
  velmo = fs::absolute(velmo).string();
  if (std::system("stdbuf --version >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "velmo_crash: stdbuf (coreutils) is needed to read the screens as they come\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmo-crash-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const std::string root = pattern;
  // The clean runs' directory: on a memory file system when there is one.
  std::string cleanModel = std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : root) +
                              "/velmo-crash-clean-XXXXXX";
  if (::mkdtemp(cleanModel.data()) == nullptr) return 2;
  const std::string cleanDir = cleanModel;

  Dirs c;
  c.root = root + "/run";
  c.dir = c.root + "/dir";
  c.cwd = c.root + "/cwd";
  c.script = c.root + "/script.txt";
  c.errors = c.root + "/stderr.txt";
  fs::create_directories(c.root);

  long killedRuns = 0, endedOnTheirOwn = 0, violations = 0, copyInProgress = 0, operationsDone = 0,
       caughtInFlight = 0, script = 0, torn = 0;
  const auto start = Clock::now();
  auto Violation = [&](const std::string& text) {
    ++violations;
    std::fprintf(stderr, "VIOLATION (script %ld, seed %u): %s\n", script, seed, text.c_str());
  };

  Generator g(seed);
  for (;;) {
    if (seconds > 0 ? std::chrono::duration<double>(Clock::now() - start).count() >= seconds
                    : killedRuns + endedOnTheirOwn >= kills)
      break;
    ++script;
    // Half the rounds start on a file of 300 records, so that every rewrite
    // takes long enough to be hit.
    State initial;
    if (g.Between(0, 1)) {
      std::string s;
      for (int i = 0; i < 300; ++i) s += "[F" + std::to_string(1000 + i) + "]" + std::to_string(i % 7 + 1) + "\r\n";
      initial = s;
    }
    Plan plan;
    plan.head = Head(initial);
    // Operations are chosen one by one on the clean state they lead to.
    bool armed = false;
    State now = initial;
    Clean clean;
    for (long k = 0; k < operations; ++k) {
      bool rearmed;
      plan.operations.push_back(g.Operation(Lines(now), armed, &rearmed));
      armed = rearmed;
      std::error_code e;
      fs::remove_all(cleanDir, e);
      fs::create_directories(cleanDir);
      if (initial) WriteFileAt(cleanDir + "/" + kReadingsFile, *initial);
      clean = CleanRun(cleanDir, plan.Script(plan.operations.size()));
      if (clean.dump.empty()) break;
      now = clean.dump.back();
    }
    const std::string text = plan.Script(plan.operations.size());
    if (clean.state != 0 || clean.dump.size() != plan.operations.size() + 1) {
      Violation("the clean run ended with status " + std::to_string(clean.state) + " after " +
                 std::to_string(clean.dump.size()) + " dumps (" + clean.message + ")\n" + text);
      continue;
    }
    for (const auto& m : clean.intermediate)
      Violation("the clean run showed a state that is neither before nor after the operation, " + m);
    const size_t n = clean.dump.size();  // dumps 0..N
    WriteFileAt(c.script, text);

    // One run to its end: the executable agrees with the clean run, and the
    // dumps' wall-clock instants place the kills.
    Recreate(c, initial);
    Killed whole = RunAndKill(velmo, c, -1, 0);
    if (whole.killed || whole.state != 0 || whole.dumpsRead != n) {
      Violation("the whole run ended with status " + std::to_string(whole.state) + " after " +
                 std::to_string(whole.dumpsRead) + " dumps");
      continue;
    }
    if (!Same(ReadState(c.dir + "/" + kReadingsFile), clean.dump.back())) {
      Violation("the whole run's file differs from the clean run's: " +
                 Show(ReadState(c.dir + "/" + kReadingsFile)) + " vs " + Show(clean.dump.back()));
      continue;
    }

    for (long u = 0; u < perScript; ++u) {
      if (seconds <= 0 && killedRuns + endedOnTheirOwn >= kills) break;
      // A dump, then a random instant up to the time the next operation took.
      long target = g.Between(0, static_cast<int>(n) - 1);
      // Dump b is out: operation b is in flight until dump b+1.
      double before = target == 0 ? 0 : whole.instants[static_cast<size_t>(target) - 1];
      double after = whole.instants[static_cast<size_t>(target)];
      double delay = g.Fraction() * std::max(1e-4, (after - before) * 1.2);

      Recreate(c, initial);
      Killed r = RunAndKill(velmo, c, target, delay);
      const State raw = ReadState(c.dir + "/" + kReadingsFile);
      // As the next start will take it.
      const State afterKill = raw ? State(readings_model::Repair(*raw)) : raw;
      if (raw && *raw != *afterKill) ++torn;
      const bool scratchLeft = fs::exists(c.dir + "/TMP.TXT");
      const size_t k = r.dumpsRead == 0 ? 0 : r.dumpsRead - 1;  // operations finished
      std::string where = " (killed after dump " + std::to_string(r.dumpsRead) + " of " +
                         std::to_string(n) + ", " + std::to_string(delay * 1e3) + " ms)";
      if (!r.killed) {
        ++endedOnTheirOwn;
        if (r.state != 0 || r.dumpsRead != n) Violation("a run ended with status " + std::to_string(r.state) + where);
      } else {
        ++killedRuns;
      }
      operationsDone += static_cast<long>(k);
      if (scratchLeft) ++copyInProgress;

      if (afterKill) {
        std::string f = readings_model::FormatProblem(*afterKill);
        if (!f.empty()) Violation("LETTURE.TXT does not read cleanly: " + f + where + ": " + Show(afterKill));
      }
      // Before any dump the program may not even have started: the
      // initial state or the state after the first operation.
      const State& expectedBefore = r.dumpsRead == 0 ? initial : clean.dump[k];
      const State* expectedAfter = k + 1 < n ? &clean.dump[k + 1] : nullptr;
      if (r.dumpsRead == 0 && !Same(afterKill, initial))
        Violation("LETTURE.TXT changed before the acquisition started" + where);
      else if (r.dumpsRead > 0 && !Same(afterKill, expectedBefore) && !(expectedAfter && Same(afterKill, *expectedAfter)))
        Violation("LETTURE.TXT is neither the state after operation " + std::to_string(k) +
                   " nor after the one in flight" + where + ":\n  found    " + Show(afterKill) +
                   "\n  before   " + Show(expectedBefore) +
                   "\n  after    " + (expectedAfter ? Show(*expectedAfter) : "-"));
      if (r.dumpsRead > 0 && expectedAfter && Same(afterKill, *expectedAfter) && !Same(*expectedAfter, expectedBefore))
        ++caughtInFlight;

      // A fresh start finds every reading and stores one more.
      WriteFileAt(c.script, std::string("pace 1ms\nkey 1\n") + (Lines(afterKill) > 0 ? "key ENT\n" : "") +
                               "scan " + kRestart + "\nscreen\nkey ESC\nkey #27\n");
      int state = RunPlain(velmo, c);
      State restart = ReadState(c.dir + "/" + kReadingsFile);
      State expected = readings_model::Append(afterKill ? *afterKill : std::string(), std::string("[") + kRestart + "]1\n");
      if (state != 0 || restart != expected)
        Violation("the next start (status " + std::to_string(state) + ") left " + Show(restart) +
                   " instead of " + Show(expected) + where);
      WriteFileAt(c.script, text);

      for (const auto& p : OutsideDir(c)) Violation("a file appeared outside --dir: " + p);
      if (!fs::is_empty(c.cwd)) Violation("the working directory is no longer empty" + where);
      if (verbose)
        std::fprintf(stderr, "script %ld kill %ld: dump %zu/%zu %s%s\n", script, u, r.dumpsRead, n,
                     r.killed ? "killed" : "ended", scratchLeft ? " TMP.TXT left" : "");
    }
  }

  std::error_code e;
  if (violations == 0) fs::remove_all(root, e);
  else std::fprintf(stderr, "velmo_crash: the last run is kept in %s\n", root.c_str());
  fs::remove_all(cleanDir, e);
  const double time = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "crash test: %ld scripts, %ld kills, %ld runs that ended before their kill, %ld operations "
      "completed before the kills, %ld kills caught the operation in flight already on disk, %ld kills "
      "left TMP.TXT behind, %ld left a torn append that the start set right, %ld violations, %.1f s\n",
      script, killedRuns, endedOnTheirOwn, operationsDone, caughtInFlight, copyInProgress, torn, violations, time);
  return violations == 0 ? 0 : 1;
}
