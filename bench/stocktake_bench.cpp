// The stock-take database: ten terminals' (or VELMO_BENCH_TERMINALS') framed transfers of 32 767 records
// each recorded through the receiver's frame session (what serve does with
// each frame: checked, streamed to a scratch copy, parsed, inserted in one
// transaction), then the report of all of them (one row per code, one column
// per terminal, written as CSV).
//
// The database is VELMO_BENCH_STOCKTAKE (bench/run gives one and times
// `velmo-receive report` on it beside sqlite3 running the same GROUP BY), or
// one in a scratch directory. BM_Stocktake_Record makes it afresh: ten
// iterations, one terminal each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "receiver/report_output.h"
#include "receiver/session.h"
#include "tests/frame_support.h"

namespace {

using test::Frame;
using test::MemoryLine;

constexpr int kRecords = 32767;

// Ten terminals, or VELMO_BENCH_TERMINALS.
int Terminals() {
  const char* given = std::getenv("VELMO_BENCH_TERMINALS");
  int n = given ? std::atoi(given) : 0;
  return n > 0 ? n : 10;
}

std::string DatabasePath() {
  static const std::string path = [] {
    const char* given = std::getenv("VELMO_BENCH_STOCKTAKE");
    if (given && *given) return std::string(given);
    char model[] = "/tmp/velmo-stocktake-XXXXXX";
    return std::string(::mkdtemp(model)) + "/count.db";
  }();
  return path;
}

// Terminal t's export: 32 767 codes out of a pool of about twice as many,
// so that terminals overlap; one quantity in four with a decimal part.
std::string Export(int t) {
  std::string data;
  char line[48];
  for (int i = 0; i < kRecords; ++i) {
    long code = 12345678901L + (static_cast<long>(i) * 2 + t * 6553L) % (2L * kRecords) * 7919;
    int n = (i % 4 == 3) ? std::snprintf(line, sizeof line, "80%011ld;%d,5\r\n", code, i % 9 + 1)
                         : std::snprintf(line, sizeof line, "80%011ld;%d\r\n", code, i % 9 + 1);
    data.append(line, static_cast<size_t>(n));
  }
  return data;
}

void BM_Stocktake_Record(benchmark::State& state) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(DatabasePath() + suffix, ec);
  std::string error;
  auto db = receiver::StockDatabase::Open(DatabasePath(), receiver::StockDatabase::Mode::Create, &error);
  if (!db) {
    state.SkipWithError(error.c_str());
    return;
  }
  int t = 0;
  receiver::Progress progress([](const std::string&) {}, false, "");
  for (auto _ : state) {
    state.PauseTiming();
    std::string frame = Frame(Export(t));
    frame.insert(frame.begin(), '\x03');  // (not "\x03" + ...: g++ 12 warns of an overlap that is not there)
    receiver::RecorderSettings rs;
    rs.db = db.get();
    rs.label = std::string("T").append(std::to_string(t + 1));
    rs.line = "memory";
    receiver::Recorder recorder;
    if (!recorder.Open(rs, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    MemoryLine line;
    receiver::FrameSession session(line, recorder, receiver::FrameSettings{}, progress, progress.Add(""),
                                   [](const std::string&) {});
    state.ResumeTiming();
    session.Bytes(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), 0);
    if (line.sent != "?o") state.SkipWithError("the frame was not recorded");
    ++t;
  }
  db.reset();
  state.counters["records_per_transfer"] = kRecords;
  state.counters["database_bytes"] = static_cast<double>(std::filesystem::file_size(DatabasePath(), ec));
}
BENCHMARK(BM_Stocktake_Record)->Unit(benchmark::kMillisecond)->Iterations(Terminals())->UseRealTime();

void BM_Stocktake_Report(benchmark::State& state) {
  std::string error;
  auto db = receiver::StockDatabase::Open(DatabasePath(), receiver::StockDatabase::Mode::Existing, &error);
  if (!db) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::string csv = std::filesystem::path(DatabasePath()).parent_path() / "report.csv";
  size_t rows = 0;
  for (auto _ : state) {
    std::error_code ec;
    std::filesystem::remove(csv, ec);
    receiver::ReportReader reader;
    receiver::OutputFile out;
    if (!reader.Open({{db.get(), "count.db"}}, nullptr, &error) || !out.Open(csv, false, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    receiver::OutputFileStream stream(out);
    receiver::CsvReportWriter writer(stream);
    if (!receiver::WriteReport(reader, {&writer}, &error) || !stream.flush() || !out.Commit(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    rows = reader.Summary().all.codes;
  }
  state.counters["codes"] = static_cast<double>(rows);
}
BENCHMARK(BM_Stocktake_Report)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
