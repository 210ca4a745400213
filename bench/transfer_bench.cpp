// The framed transfer of a full export (32 767 records) at 57600 baud with no
// pacing: payload bytes per second from the first to the last byte of the
// frame, as a ratio to the line's capacity (5 760 bytes/s at 8N1).
//
// BM_VirtualTransfer runs in virtual time against the script line (the
// PC's "?" and "o" come from the script); BM_TransferOnPty runs the real
// executables over a socat pty pair, velmo-receive answering as the PC, in
// real time (about a minute), and is skipped, visibly, without its peers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/session.h"
#include "tests/scratch_dir.h"

extern char** environ;

namespace {

constexpr int kRecord = 32767;
constexpr double kCapacity = 5760.0;  // bytes/s at 57600 baud, 10 bits a byte

// LETTURE.TXT of kRecord codes; returns the payload as it goes on the line.
long WriteReadings(const std::string& dir) {
  std::ofstream f(dir + "/LETTURE.TXT", std::ios::binary);
  long payload = 0;
  char line[32];
  for (int i = 0; i < kRecord; ++i) {
    int n = std::snprintf(line, sizeof line, "[%08d]%d.5\r\n", i, i % 97);
    f.write(line, n);
    payload += n - 1;  // "[" is dropped, "]" becomes ";", CR LF stays
  }
  return payload;
}

// From the trace: the time of the first and the last byte sent after the
// PC's "?" (the frame), and how many there were.
struct Window {
  double start = 0, end = 0;
  long byte = 0;
};

Window FrameWindow(std::istream& trace) {
  Window w;
  bool ready = false;
  std::string line;
  while (std::getline(trace, line)) {
    if (line.find("=> AX=003F") != std::string::npos) ready = true;
    double t;
    unsigned ax;
    if (!ready || std::sscanf(line.c_str(), "t=%lf INT 33 AX=%4x", &t, &ax) != 2 ||
        (ax >> 8) != 0x02)
      continue;
    if (w.byte == 0) w.start = t;
    w.end = t;
    ++w.byte;
    if ((ax & 0xFF) == 0x03 && w.byte > 30) break;  // the ETX that ends the data
  }
  return w;
}

void ReportRate(benchmark::State& state, const Window& w, long payload) {
  double seconds = w.end - w.start;
  if (w.byte == 0 || seconds <= 0) {
    state.SkipWithError("no frame on the line");
    return;
  }
  state.counters["payload_bytes"] = static_cast<double>(payload);
  state.counters["seconds"] = seconds;
  state.counters["bytes_per_s"] = payload / seconds;
  state.counters["ratio_to_line"] = payload / seconds / kCapacity;
}

void BM_VirtualTransfer(benchmark::State& state) {
  test::ScratchDir scratch("velmo-bench");
  const std::string& dir = scratch.Path();
  long payload = WriteReadings(dir);
  host::SessionOptions o;
  o.directory = dir;
  o.script = "key 2\nkey 3\nserial ?\nwait 120s\nserial o\nkey ENT\nkey 0\nkey #27\n";
  Window w;
  for (auto _ : state) {
    auto r = host::RunSession(o);
    std::istringstream trace(r.trace);
    w = FrameWindow(trace);
  }
  ReportRate(state, w, payload);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_VirtualTransfer)->Unit(benchmark::kMillisecond)->Iterations(1);

pid_t Start(const std::vector<std::string>& args, const std::string& output = "") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty())
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool Executable(const std::string& p) { return ::access(p.c_str(), X_OK) == 0; }

void BM_TransferOnPty(benchmark::State& state) {
  const std::string receiver =
      std::filesystem::path(VELMO_BINARY).parent_path() / "velmo-receive";
  if (!Executable(receiver)) {
    state.SkipWithError("skipped: velmo-receive is not built");
    return;
  }
  if (!Executable("/usr/bin/socat")) {
    state.SkipWithError("skipped: socat is not installed");
    return;
  }
  test::ScratchDir scratch("velmo-bench");
  const std::string& dir = scratch.Path();
  std::filesystem::create_directory(dir + "/t");
  long payload = WriteReadings(dir + "/t");
  {
    std::ofstream s(dir + "/s.script");
    s << "key 2\nkey 3\nwait 150s\nkey ENT\nkey 0\nkey #27\n";
  }
  Window w;
  for (auto _ : state) {
    pid_t socat = Start({"socat", "pty,raw,echo=0,link=" + dir + "/a",
                         "pty,raw,echo=0,link=" + dir + "/b"});
    for (int i = 0; i < 100 && !(std::filesystem::exists(dir + "/a") &&
                                 std::filesystem::exists(dir + "/b")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pid_t pc = Start({receiver, "frame", "--serial", dir + "/b", "--out", dir + "/received.txt"},
                     dir + "/receiver.err");
    pid_t velmo = Start({VELMO_BINARY, "--dir", dir + "/t", "--script", dir + "/s.script",
                         "--screens", dir + "/screens", "--trace", dir + "/trace",
                         "--serial", dir + "/a"},
                        dir + "/velmo.err");
    int status;
    if (velmo > 0) ::waitpid(velmo, &status, 0);
    for (pid_t p : {pc, socat})
      if (p > 0) {
        ::kill(p, SIGTERM);
        ::waitpid(p, &status, 0);
      }
    std::ifstream trace(dir + "/trace");
    w = FrameWindow(trace);
  }
  ReportRate(state, w, payload);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TransferOnPty)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
