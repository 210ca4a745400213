// Start-up to the first screen dump, and the cost of the scanner wait's poll
// in virtual time (its 3 220 001-poll timeout must take well under a second).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/session.h"
#include "input/input.h"
#include "platform/console.h"
#include "terminal/funzioni.h"
#include "tests/scratch_dir.h"

extern char** environ;

namespace {

// In process: a fresh terminal, start-up, the main menu dumped, code 27.
void BM_StartUpToFirstScreen(benchmark::State& state) {
  test::ScratchDir scratch("velmo-bench");
  const std::string& dir = scratch.Path();
  host::SessionOptions o;
  o.directory = dir;
  o.script = "screen\nkey #27\n";
  for (auto _ : state) {
    auto r = host::RunSession(o);
    benchmark::DoNotOptimize(r.screens);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StartUpToFirstScreen)->Unit(benchmark::kMicrosecond);

// The whole process: velmo --script with the first screen dump and code 27.
void BM_ProcessStartUpToFirstScreen(benchmark::State& state) {
  test::ScratchDir scratch("velmo-bench");
  const std::string& dir = scratch.Path();
  std::string script = dir + "/s.script";
  FILE* f = std::fopen(script.c_str(), "w");
  std::fputs("screen\nkey #27\n", f);
  std::fclose(f);
  std::string screens = dir + "/screens";
  const char* argv[] = {VELMO_BINARY, "--dir", dir.c_str(), "--script", script.c_str(),
                        "--screens", screens.c_str(), nullptr};
  for (auto _ : state) {
    pid_t pid;
    ::posix_spawn(&pid, VELMO_BINARY, nullptr, nullptr, const_cast<char**>(argv), environ);
    int s;
    ::waitpid(pid, &s, 0);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProcessStartUpToFirstScreen)->Unit(benchmark::kMicrosecond);

// The scanner wait with nothing happening until its timeout: 3 220 001 polls
// (a scanner read and a key test each), about 180 s of virtual time.
void BM_ScannerWaitUntilTimeout(benchmark::State& state) {
  test::ScratchDir scratch("velmo-bench");
  const std::string& dir = scratch.Path();
  host::SessionOptions o;
  o.directory = dir;
  o.script = "wait 200s\n";
  o.trace = false;
  double simulated = 0;
  int result = 0;
  for (auto _ : state) {
    auto r = host::RunSession(o, [&] {
      AttivaScanner(1);
      char s[128];
      result = VaiConLoScanner(s);
      return 0;
    });
    simulated = r.seconds;
  }
  state.counters["virtual_s"] = simulated;
  state.counters["result"] = result;
  state.counters["ns_per_poll"] = benchmark::Counter(
      3220001.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ScannerWaitUntilTimeout)->Unit(benchmark::kMillisecond)->Iterations(3);

// One poll pair of the simulator, as the scanner wait issues it.
void BM_OnePoll(benchmark::State& state) {
  test::ScratchDir scratch("velmo-bench");
  const std::string& dir = scratch.Path();
  host::SessionOptions o;
  o.directory = dir;
  o.script = "wait 100000s\n";
  o.trace = false;
  int64_t n = 0;
  for (auto _ : state) {
    host::RunSession(o, [&] {
      char s[128] = {};
      for (int i = 0; i < 1'000'000; ++i) {
        benchmark::DoNotOptimize(LeggiCodiceScanner(s));
        benchmark::DoNotOptimize(kbhit());
      }
      return 0;
    });
    n += 1'000'000;
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_OnePoll)->Unit(benchmark::kMillisecond);

}  // namespace
