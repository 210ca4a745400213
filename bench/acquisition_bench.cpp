// Storing a repeated code in readings files of 1000 and 32767 records,
// reported as a ratio to one plain buffered read plus write of the same file
// measured in the same run:
//   ratio_rw       storing / one getc pass copied with putc to a new file
//   ratio_rw_sync  storing / the same copy synced to disk, as every safe
//                  rewrite of the readings file is
// BM_Repeated does the file work of one repeated reading exactly as the
// acquisition does it: the search of "[code]", the read of its record and
// the one rewrite that moves it to the end with its new total. The code is
// the last record (the operator counting one item again and again: the
// search and the read both run through the whole file) or the middle one.
// BM_RepeatedInTheProgram runs the whole program on the simulated terminal,
// a session of scans of the last code against one without them, per scan.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/session.h"
#include "platform/dosfile.h"
#include "bench/readings_support.h"
#include "store/store.h"

namespace {

using bench::Clock;
using bench::Seconds;

// The stock-take file of `records` records in a fresh directory, with its
// codes in file order.
class Archive : public bench::ReadingsDir {
 public:
  explicit Archive(int records) : ReadingsDir(bench::StockReadings(records), "velmo-acqbench") {
    for (int i = 0; i < records; ++i) codes_.push_back(bench::StockCode(i));
  }
  // The codes in file order, kept in step with the moves.
  std::vector<std::string>& Codes() { return codes_; }

 private:
  std::vector<std::string> codes_;
};

// The plain copy with its new file made afresh, as TMP.TXT is.
long ReadWrite(const std::string& from, const std::string& to, bool sync) {
  std::remove(to.c_str());
  return bench::ReadWrite(from, to, sync);
}

struct Bases {
  double rw = 0, rwSync = 0;
  void Measure(Archive& a) {
    const std::string reading = a.Path("LETTURE.TXT"), copy = a.Path("COPIA.TXT");
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(ReadWrite(reading, copy, false));
    rw += Seconds(t0);
    t0 = Clock::now();
    benchmark::DoNotOptimize(ReadWrite(reading, copy, true));
    rwSync += Seconds(t0);
    std::remove(copy.c_str());
  }
  void ReportRate(benchmark::State& state, double tOp) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["store_us"] = 1e6 * tOp / n;
    state.counters["rw_us"] = 1e6 * rw / n;
    state.counters["rw_sync_us"] = 1e6 * rwSync / n;
    state.counters["ratio_rw"] = tOp / rw;
    state.counters["ratio_rw_sync"] = tOp / rwSync;
  }
};

// The file work of a repeated reading of `code`, as the acquisition does it:
// the file read once for the search, the read of the record and the rewrite.
void StoresARepeat(const std::string& code) {
  char Stringa[128];
  std::snprintf(Stringa, sizeof Stringa, "[%s]", code.c_str());
  FileInMemoria readings;
  if (!CaricaFile("LETTURE.TXT", readings, Stringa)) std::abort();
  int16_t n = CercaRecord(readings, Stringa);
  if (n < 0) std::abort();
  LeggiRecord(readings, Stringa, n);
  char Record[128];
  std::snprintf(Record, sizeof Record, "[%s]%d\n", code.c_str(), 2);
  if (SpostaRecordInFondo("LETTURE.TXT", readings, n, Record) < 0) std::abort();
}

void BM_Repeated(benchmark::State& state) {
  const int record = static_cast<int>(state.range(0));
  const bool last = state.range(1) == 1;
  Archive a(record);
  auto& codes = a.Codes();
  const size_t slot = last ? codes.size() - 1 : codes.size() / 2;
  Bases bases;
  double tOp = 0;
  for (auto _ : state) {
    std::string code = codes[slot];
    auto t0 = Clock::now();
    StoresARepeat(code);
    double t = Seconds(t0);
    state.SetIterationTime(t);
    tOp += t;
    codes.erase(codes.begin() + static_cast<long>(slot));
    codes.push_back(code);
    bases.Measure(a);
  }
  bases.ReportRate(state, tOp);
  state.SetLabel(last ? "last record" : "middle record");
}

// Whole-program sessions: the acquisition opened on the file, `scans`
// scans of its last code, then back out.
double Session(Archive& a, int scans) {
  std::string script = "pace 1ms\nkey 1\nkey ENT\n";
  for (int i = 0; i < scans; ++i) script += "scan " + a.Codes().back() + "\n";
  script += "key ESC\nkey #27\n";
  host::SessionOptions o;
  o.directory = a.Directory();
  o.script = script;
  o.trace = false;
  a.Restore();
  auto t0 = Clock::now();
  auto r = host::RunSession(o);
  double t = Seconds(t0);
  if (r.status != 0) std::abort();
  return t;
}

void BM_RepeatedInTheProgram(benchmark::State& state) {
  constexpr int Scans = 10;
  Archive a(static_cast<int>(state.range(0)));
  Bases bases;
  double tOp = 0;
  for (auto _ : state) {
    double withScans = Session(a, Scans);
    double without = Session(a, 0);
    double t = (withScans - without) / Scans;
    if (t < 0) t = 0;
    state.SetIterationTime(t);
    tOp += t;
    bases.Measure(a);
  }
  bases.ReportRate(state, tOp);
}

BENCHMARK(BM_Repeated)
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({32767, 1})
    ->Args({32767, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepeatedInTheProgram)->Arg(1000)->Arg(32767)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
