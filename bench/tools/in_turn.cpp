// Commands measured in turn, as whole processes: in round i, A, B, C... each
// once, the round starting with a different one each time, each run
// preceded by its own set-up command (not timed), so that all meet the same
// state of the machine at about the same time. Prints the median and the
// minimum wall time of each, in seconds, on one line, in the order given;
// with --cpu, of the processor time each used (user and system).
//
//   in_turn [--cpu] RUNS PREPARE_A COMMAND_A PREPARE_B COMMAND_B [PREPARE_C COMMAND_C]...
//
// The set-up commands go through /bin/sh -c; the measured ones are split
// at blanks (no quoting) and run directly, with standard output and error
// sent to /dev/null. Exit status 1 when a measured command fails.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs `args`; *cpu: the processor seconds it used.
int Run(const std::vector<std::string>& args, double* cpu = nullptr) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int st = 0;
  struct rusage use {};
  ::wait4(pid, &st, 0, &use);
  if (cpu != nullptr)
    *cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  for (std::string p; in >> p;) v.push_back(p);
  return v;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool cpuTime = argc > 1 && std::string(argv[1]) == "--cpu";
  if (cpuTime) {
    --argc;
    ++argv;
  }
  if (argc < 6 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: in_turn [--cpu] RUNS PREPARE_A COMMAND_A PREPARE_B COMMAND_B [PREPARE COMMAND]...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const size_t n = static_cast<size_t>(argc - 2) / 2;
  std::vector<std::vector<std::string>> prepare, command;
  for (size_t k = 0; k < n; ++k) {
    prepare.push_back({"/bin/sh", "-c", argv[2 + 2 * k]});
    command.push_back(Words(argv[3 + 2 * k]));
  }
  std::vector<std::vector<double>> times(n);
  for (int i = 0; i < rounds; ++i) {
    for (size_t k = 0; k < n; ++k) {
      const size_t which = (static_cast<size_t>(i) + k) % n;  // in turn which goes first
      if (Run(prepare[which]) != 0) {
        std::fprintf(stderr, "in_turn: the set-up of %c failed\n", static_cast<char>('A' + which));
        return 1;
      }
      auto t0 = std::chrono::steady_clock::now();
      double cpu = 0;
      int state = Run(command[which], &cpu);
      double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (cpuTime) t = cpu;
      if (state != 0) {
        std::fprintf(stderr, "in_turn: %s ended with status %d\n", command[which][0].c_str(), state);
        return 1;
      }
      times[which].push_back(t);
    }
  }
  for (size_t k = 0; k < n; ++k)
    std::printf("%s%.9f %.9f", k ? " " : "", Median(times[k]), *std::min_element(times[k].begin(), times[k].end()));
  std::printf("\n");
  return 0;
}
