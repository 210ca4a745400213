// The framed transfer of a full export (32 767 records) at 57600 baud with no
// pacing: payload bytes per second from the first to the last byte of the
// frame, as a ratio to the line's capacity (5 760 bytes/s at 8N1).
//
// BM_TrasferimentoVirtuale runs in virtual time against the script line (the
// PC's "?" and "o" come from the script); BM_TrasferimentoSuPty runs the real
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

extern char** environ;

namespace {

constexpr int kRecord = 32767;
constexpr double kCapacita = 5760.0;  // bytes/s at 57600 baud, 10 bits a byte

std::string Cartella() {
  char modello[] = "/tmp/velmo-bench-XXXXXX";
  return ::mkdtemp(modello);
}

// LETTURE.TXT of kRecord codes; returns the payload as it goes on the line.
long ScriviLetture(const std::string& dir) {
  std::ofstream f(dir + "/LETTURE.TXT", std::ios::binary);
  long payload = 0;
  char riga[32];
  for (int i = 0; i < kRecord; ++i) {
    int n = std::snprintf(riga, sizeof riga, "[%08d]%d.5\r\n", i, i % 97);
    f.write(riga, n);
    payload += n - 1;  // "[" is dropped, "]" becomes ";", CR LF stays
  }
  return payload;
}

// From the trace: the time of the first and the last byte sent after the
// PC's "?" (the frame), and how many there were.
struct Finestra {
  double inizio = 0, fine = 0;
  long byte = 0;
};

Finestra FinestraDelFrame(std::istream& traccia) {
  Finestra w;
  bool pronto = false;
  std::string riga;
  while (std::getline(traccia, riga)) {
    if (riga.find("=> AX=003F") != std::string::npos) pronto = true;
    double t;
    unsigned ax;
    if (!pronto || std::sscanf(riga.c_str(), "t=%lf INT 33 AX=%4x", &t, &ax) != 2 ||
        (ax >> 8) != 0x02)
      continue;
    if (w.byte == 0) w.inizio = t;
    w.fine = t;
    ++w.byte;
    if ((ax & 0xFF) == 0x03 && w.byte > 30) break;  // the ETX that ends the data
  }
  return w;
}

void Riporta(benchmark::State& state, const Finestra& w, long payload) {
  double secondi = w.fine - w.inizio;
  if (w.byte == 0 || secondi <= 0) {
    state.SkipWithError("no frame on the line");
    return;
  }
  state.counters["payload_bytes"] = static_cast<double>(payload);
  state.counters["seconds"] = secondi;
  state.counters["bytes_per_s"] = payload / secondi;
  state.counters["ratio_to_line"] = payload / secondi / kCapacita;
}

void BM_TrasferimentoVirtuale(benchmark::State& state) {
  std::string dir = Cartella();
  long payload = ScriviLetture(dir);
  host::SessionOptions o;
  o.directory = dir;
  o.script = "key 2\nkey 3\nserial ?\nwait 120s\nserial o\nkey ENT\nkey 0\nkey #27\n";
  Finestra w;
  for (auto _ : state) {
    auto r = host::RunSession(o);
    std::istringstream traccia(r.trace);
    w = FinestraDelFrame(traccia);
  }
  Riporta(state, w, payload);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TrasferimentoVirtuale)->Unit(benchmark::kMillisecond)->Iterations(1);

pid_t Avvia(const std::vector<std::string>& argomenti, const std::string& uscita = "") {
  std::vector<char*> argv;
  for (const auto& a : argomenti) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t azioni;
  posix_spawn_file_actions_init(&azioni);
  if (!uscita.empty())
    posix_spawn_file_actions_addopen(&azioni, 2, uscita.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &azioni, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&azioni);
  return pid;
}

bool Eseguibile(const std::string& p) { return ::access(p.c_str(), X_OK) == 0; }

void BM_TrasferimentoSuPty(benchmark::State& state) {
  const std::string ricevitore =
      std::filesystem::path(VELMO_BINARY).parent_path() / "velmo-receive";
  if (!Eseguibile(ricevitore)) {
    state.SkipWithError("skipped: velmo-receive is not built");
    return;
  }
  if (!Eseguibile("/usr/bin/socat")) {
    state.SkipWithError("skipped: socat is not installed");
    return;
  }
  std::string dir = Cartella();
  std::filesystem::create_directory(dir + "/t");
  long payload = ScriviLetture(dir + "/t");
  {
    std::ofstream s(dir + "/s.script");
    s << "key 2\nkey 3\nwait 150s\nkey ENT\nkey 0\nkey #27\n";
  }
  Finestra w;
  for (auto _ : state) {
    pid_t socat = Avvia({"socat", "pty,raw,echo=0,link=" + dir + "/a",
                         "pty,raw,echo=0,link=" + dir + "/b"});
    for (int i = 0; i < 100 && !(std::filesystem::exists(dir + "/a") &&
                                 std::filesystem::exists(dir + "/b")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pid_t pc = Avvia({ricevitore, "frame", "--serial", dir + "/b", "--out", dir + "/ricevuto.txt"},
                     dir + "/ricevitore.err");
    pid_t velmo = Avvia({VELMO_BINARY, "--dir", dir + "/t", "--script", dir + "/s.script",
                         "--screens", dir + "/screens", "--trace", dir + "/traccia",
                         "--serial", dir + "/a"},
                        dir + "/velmo.err");
    int stato;
    if (velmo > 0) ::waitpid(velmo, &stato, 0);
    for (pid_t p : {pc, socat})
      if (p > 0) {
        ::kill(p, SIGTERM);
        ::waitpid(p, &stato, 0);
      }
    std::ifstream traccia(dir + "/traccia");
    w = FinestraDelFrame(traccia);
  }
  Riporta(state, w, payload);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TrasferimentoSuPty)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
