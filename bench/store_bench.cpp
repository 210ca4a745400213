// The record operations on readings files of 100, 1000 and 32767 records,
// each measured together with plain buffered stdio passes over the same file
// in the same run, so that the cost is reported as a ratio (the report's
// rows, Velmo beside a peer doing the same durable work, are at the end):
//   ratio_read     operation / one getc pass over the file
//   ratio_rw       operation / one getc pass plus a putc copy to a new file
//   ratio_rw_sync  operation / the same copy, synced to disk (as a safe
//                  rewrite must be)
// The copies go to a new file each time, as a rewrite writes a new TMP.TXT.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dosfile.h"
#include "bench/readings_support.h"
#include "store/store.h"

namespace {

using bench::Clock;
using bench::ReadWrite;
using bench::Seconds;

// The stock-take file of `records` records in a fresh directory.
class StockDir : public bench::ReadingsDir {
 public:
  explicit StockDir(int records) : ReadingsDir(bench::StockReadings(records), "velmo-bench") {}
};

// One plain buffered read: every byte through getc.
long PlainRead(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  long lines = 0;
  for (int c = getc_unlocked(f); c != EOF; c = getc_unlocked(f)) lines += c == '\n';
  std::fclose(f);
  return lines;
}

// Runs `operation` under manual timing and the baselines beside it.
template <typename Operation>
void Measure(benchmark::State& state, StockDir& dir, Operation&& operation) {
  const std::string reading = dir.Path("LETTURE.TXT");
  const std::string copy = dir.Path("COPIA.TXT");
  double tOp = 0, tRead = 0, tRw = 0, tRwSync = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    operation();
    double t = Seconds(t0);
    state.SetIterationTime(t);
    tOp += t;
    t0 = Clock::now();
    benchmark::DoNotOptimize(PlainRead(reading));
    tRead += Seconds(t0);
    std::remove(copy.c_str());  // a new file each time, as TMP.TXT is
    t0 = Clock::now();
    benchmark::DoNotOptimize(ReadWrite(reading, copy, false));
    tRw += Seconds(t0);
    std::remove(copy.c_str());
    t0 = Clock::now();
    benchmark::DoNotOptimize(ReadWrite(reading, copy, true));
    tRwSync += Seconds(t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["read_us"] = 1e6 * tRead / n;
  state.counters["rw_us"] = 1e6 * tRw / n;
  state.counters["rw_sync_us"] = 1e6 * tRwSync / n;
  state.counters["ratio_read"] = tOp / tRead;
  state.counters["ratio_rw"] = tOp / tRw;
  state.counters["ratio_rw_sync"] = tOp / tRwSync;
}

void BM_Count(benchmark::State& state) {
  StockDir dir(static_cast<int>(state.range(0)));
  Measure(state, dir, [] { benchmark::DoNotOptimize(ContaRecordDeiFile("LETTURE.TXT", '\n')); });
}

void BM_SearchAbsent(benchmark::State& state) {
  StockDir dir(static_cast<int>(state.range(0)));
  Measure(state, dir, [] { benchmark::DoNotOptimize(CercaRecord("LETTURE.TXT", "[8099999999999]")); });
}

void BM_Replace(benchmark::State& state) {
  const int record = static_cast<int>(state.range(0));
  StockDir dir(record);
  Measure(state, dir, [record] { ScriviRecord("LETTURE.TXT", "[8000000000001]5\n", static_cast<int16_t>(record / 2)); });
}

void BM_MoveToEnd(benchmark::State& state) {
  StockDir dir(static_cast<int>(state.range(0)));
  Measure(state, dir, [] { SpostaRecordInFondo("LETTURE.TXT", 0, "[8000000000002]7\n"); });
}

#define SIZES Arg(100)->Arg(1000)->Arg(32767)->UseManualTime()->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Count)->SIZES;
BENCHMARK(BM_SearchAbsent)->SIZES;
BENCHMARK(BM_Replace)->SIZES;
BENCHMARK(BM_MoveToEnd)->SIZES;

// ---- the report's rows
//
// Each iteration times Velmo's operation and its peer on files of the same
// content in the same directory, one after the other (in turn which goes
// first), and puts each file back as it was between iterations, synced, so
// that no sync pays for the set-up (a copy left unsynced would be written out
// by the next fsync). The counters are the medians and their ratio.

void WriteDurably(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || ::fsync(fd) != 0)
    std::abort();
  ::close(fd);
}

void TruncateDurably(const std::string& path, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A fresh directory, set as the file layer's, holding the readings twice,
// synced: LETTURE.TXT for Velmo, PEER.TXT for the peer.
class SideBySide {
 public:
  SideBySide(const std::string& data, const char* prefix) : scratch_(prefix) {
    dos::ImpostaDirectory(scratch_.Path());
    WriteDurably(Mine(), data);
    WriteDurably(Peer(), data);
  }
  ~SideBySide() { dos::ImpostaDirectory("."); }
  const std::string& Dir() const { return scratch_.Path(); }
  std::string Mine() const { return scratch_.File("LETTURE.TXT"); }
  std::string Peer() const { return scratch_.File("PEER.TXT"); }

 private:
  test::ScratchDir scratch_;
};

// Each iteration runs `velmo` and `peer` (each gives the seconds its timed
// part took) one after the other, which goes first in turn; the counters are
// the medians and their ratio.
template <typename Velmo, typename Peer>
void InTurn(benchmark::State& state, Velmo&& velmo, Peer&& peer) {
  std::vector<double> tVelmo, tPeer;
  long round = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + round) % 2 == 0)
        tVelmo.push_back(velmo());
      else
        tPeer.push_back(peer());
    }
    state.SetIterationTime(tVelmo.back());
    ++round;
  }
  state.counters["velmo_us"] = 1e6 * Median(tVelmo);
  state.counters["peer_us"] = 1e6 * Median(tPeer);
  state.counters["ratio"] = Median(tVelmo) / Median(tPeer);
}

// The peer of a new code: one read of the file in 64 KiB blocks searching
// the code with memmem, then open, one write of the record, fsync, close.
bool PeerNewCode(const std::string& path, const std::string& sought, const std::string& line) {
  static char block[65536 + 256];
  int fd = ::open(path.c_str(), O_RDONLY);
  size_t carry = 0;
  const size_t m = sought.size();
  for (;;) {
    ssize_t n = ::read(fd, block + carry, 65536);
    if (n <= 0) break;
    size_t length = carry + static_cast<size_t>(n);
    if (::memmem(block, length, sought.data(), m) != nullptr) {
      ::close(fd);
      return false;
    }
    carry = std::min(length, m - 1);
    std::memmove(block, block + length - carry, carry);
  }
  ::close(fd);
  fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// A new code in the 32 766-record file, as the acquisition stores it: the
// file read once, the search, the append in place with its sync.
void BM_Report_NewCode(benchmark::State& state) {
  const std::string data = bench::ReportReadings(32766);  // one short of full: room for a new code
  SideBySide files(data, "velmo-report-new");
  const char* sought = "[8099999999999]";
  const char* record = "[8099999999999]1\n";
  InTurn(
      state,
      [&] {
        auto t0 = Clock::now();
        FileInMemoria f;
        bool ok = CaricaFile("LETTURE.TXT", f, sought) && CercaRecord(f, sought) == -1 && RecordDopoAggiunta(f) <= 32767 &&
                  AggiungiRecord("LETTURE.TXT", f, record) == 32767;
        double t = Seconds(t0);
        if (!ok) state.SkipWithError("the new code was not stored");
        TruncateDurably(files.Mine(), data.size());
        return t;
      },
      [&] {
        auto t0 = Clock::now();
        bool ok = PeerNewCode(files.Peer(), sought, "[8099999999999]1\r\n");
        double t = Seconds(t0);
        if (!ok) state.SkipWithError("the peer did not store the new code");
        TruncateDurably(files.Peer(), data.size());
        return t;
      });
}
BENCHMARK(BM_Report_NewCode)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

// The peer of a merge: read the file, write the new one (without the old
// line, with the new line at the end) to a scratch file, fsync, rename over
// the file, fsync the directory.
bool PeerMerge(const std::string& dir, const std::string& path, const std::string& sought,
                const std::string& fresh) {
  static std::vector<char> data(4 << 20);
  int fd = ::open(path.c_str(), O_RDONLY);
  size_t n = 0;
  for (ssize_t r; (r = ::read(fd, data.data() + n, 65536)) > 0;) n += static_cast<size_t>(r);
  ::close(fd);
  const char* p = static_cast<const char*>(::memmem(data.data(), n, sought.data(), sought.size()));
  if (p == nullptr) return false;
  size_t a = static_cast<size_t>(p - data.data());
  size_t b = static_cast<size_t>(static_cast<const char*>(std::memchr(p, '\n', n - a)) - data.data()) + 1;
  const std::string scratch = dir + "/PEERTMP.TXT";
  fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  iovec parts[3] = {{data.data(), a}, {data.data() + b, n - b}, {const_cast<char*>(fresh.data()), fresh.size()}};
  bool ok = ::writev(fd, parts, 3) == static_cast<ssize_t>(n - (b - a) + fresh.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok && ::rename(scratch.c_str(), path.c_str()) == 0;
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ok = ok && ::fsync(d) == 0;
  ::close(d);
  return ok;
}

// A repeated code (the middle record) in the 32 766-record file, as the
// acquisition stores it: the file read once, the search, the read of the old
// record and the rewrite that moves it to the end with its new total.
void BM_Report_Merge(benchmark::State& state) {
  const std::string data = bench::ReportReadings(32766);
  size_t start = 0;
  for (long i = 0, lines = std::count(data.begin(), data.end(), '\n'); i < lines / 2; ++i)
    start = data.find('\n', start) + 1;
  const std::string line = data.substr(start, data.find('\r', start) - start);
  const std::string sought = line.substr(0, line.find(']') + 1);
  SideBySide files(data, "velmo-report-merge");
  InTurn(
      state,
      [&] {
        auto t0 = Clock::now();
        FileInMemoria f;
        bool ok = CaricaFile("LETTURE.TXT", f, sought.c_str());
        int16_t n = CercaRecord(f, sought.c_str());
        char old[128] = {};
        LeggiRecord(f, old, n);
        const char* q = std::strchr(old, ']');
        char updated[160];
        std::snprintf(updated, sizeof updated, "%s%g\n", sought.c_str(), (q ? std::atof(q + 1) : 0) + 1);
        ok = ok && n >= 0 && SpostaRecordInFondo("LETTURE.TXT", f, n, updated) > 0;
        double t = Seconds(t0);
        if (!ok) state.SkipWithError("the merge failed");
        WriteDurably(files.Mine(), data);
        return t;
      },
      [&] {
        const char* q = std::strchr(line.c_str(), ']');
        char updated[160];
        std::snprintf(updated, sizeof updated, "%s%g\r\n", sought.c_str(), std::atof(q + 1) + 1);
        auto t0 = Clock::now();
        bool ok = PeerMerge(files.Dir(), files.Peer(), sought, updated);
        double t = Seconds(t0);
        if (!ok) state.SkipWithError("the peer's merge failed");
        WriteDurably(files.Peer(), data);
        return t;
      });
}
BENCHMARK(BM_Report_Merge)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace
