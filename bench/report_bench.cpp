// The operations that bench/run sets beside the tools a user would pick
// instead, on the readings file bench/run makes (VELMO_BENCH_LETTURE, a
// 32 767-record LETTURE.TXT) or, without it, on the same content made here.
// Each iteration works on a fresh copy where the operation changes the
// file; only the operation itself is timed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "download/download.h"
#include "input/input.h"
#include "platform/dosfile.h"
#include "bench/readings_support.h"
#include "store/store.h"

namespace {

// The code of record `n`, between brackets, as the acquisition searches it.
std::string RecordCode(const std::string& data, long n) {
  size_t start = 0;
  for (long i = 0; i < n; ++i) start = data.find('\n', start) + 1;
  size_t end = data.find(']', start);
  return data.substr(start, end + 1 - start);
}

long Lines(const std::string& data) {
  long n = 0;
  for (char c : data) n += c == '\n';
  return n;
}

// The readings in a fresh directory.
class ReportDir : public bench::ReadingsDir {
 public:
  ReportDir() : ReadingsDir(bench::ReportReadings(32767), "velmo-report") {}
};

// The search of the code of the last record: the whole file is read.
void BM_Report_CercaRecord(benchmark::State& state) {
  ReportDir dir;
  const long lines = Lines(dir.Contents());
  const std::string code = RecordCode(dir.Contents(), lines - 1);
  int16_t found = -1;
  for (auto _ : state) {
    found = CercaRecord("LETTURE.TXT", code.c_str());
    benchmark::DoNotOptimize(found);
  }
  if (found != lines - 1) state.SkipWithError("the last record was not found");
  state.counters["records"] = static_cast<double>(lines);
  state.counters["bytes"] = static_cast<double>(dir.Contents().size());
}
BENCHMARK(BM_Report_CercaRecord)->Unit(benchmark::kMicrosecond);

// The export conversion of the whole file into LETTURE1.TXT.
void BM_Report_FiltraLetture(benchmark::State& state) {
  ReportDir dir;
  for (auto _ : state) FiltraLetture("LETTURE.TXT", "LETTURE1.TXT");
  // bench/run checks that the peer makes the same file.
  if (const char* copy = std::getenv("VELMO_BENCH_EXPORT"))
    std::filesystem::copy_file(dir.Path("LETTURE1.TXT"), copy,
                               std::filesystem::copy_options::overwrite_existing);
  state.counters["records"] = static_cast<double>(Lines(dir.Contents()));
}
BENCHMARK(BM_Report_FiltraLetture)->Unit(benchmark::kMicrosecond);

}  // namespace
