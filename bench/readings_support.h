// What the benchmarks of the stored readings share: a fresh directory, set
// as the file layer's, holding a LETTURE.TXT that is put back as it was
// before each run; the stock-take file of N records and the report's readings file; the plain
// file work the figures are set beside; and the wall clock.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/dosfile.h"
#include "tests/scratch_dir.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The code of record `i` of the benchmarks' stock-take file: thirteen
// digits, all different.
inline std::string StockCode(int i) { return "80" + std::to_string(12345678901LL + i * 7919LL); }

// The stock-take file of `records` records, "[code]q" CR LF with q = 1..9.
inline std::string StockReadings(int records) {
  std::string data;
  for (int i = 0; i < records; ++i) data += "[" + StockCode(i) + "]" + std::to_string(i % 9 + 1) + "\r\n";
  return data;
}

// The readings file of the report's figures: `records` records of the
// stock-take codes, every fourth quantity with a half; or, when
// VELMO_BENCH_LETTURE names a file, that file's bytes.
inline std::string ReportReadings(int records) {
  if (const char* path = std::getenv("VELMO_BENCH_LETTURE")) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string data;
  char line[64];
  for (long long i = 0; i < records; ++i) {
    long long q = i % 9 + 1;
    std::snprintf(line, sizeof line, i % 4 == 3 ? "[80%011lld]%lld.5\r\n" : "[80%011lld]%lld\r\n",
                  12345678901LL + i * 7919, q);
    data += line;
  }
  return data;
}

class ReadingsDir {
 public:
  // A directory `prefix`-XXXXXX under /tmp whose LETTURE.TXT holds `contents`.
  ReadingsDir(std::string contents, const std::string& prefix) : scratch_(prefix), contents_(std::move(contents)) {
    dos::ImpostaDirectory(scratch_.Path());
    Restore();
  }
  ~ReadingsDir() { dos::ImpostaDirectory("."); }
  ReadingsDir(const ReadingsDir&) = delete;
  ReadingsDir& operator=(const ReadingsDir&) = delete;

  // LETTURE.TXT as it was at the start.
  void Restore() const {
    FILE* f = std::fopen(Path("LETTURE.TXT").c_str(), "wb");
    std::fwrite(contents_.data(), 1, contents_.size(), f);
    std::fclose(f);
  }
  std::string Path(const char* name) const { return scratch_.File(name); }
  const std::string& Directory() const { return scratch_.Path(); }
  const std::string& Contents() const { return contents_; }

 private:
  test::ScratchDir scratch_;
  std::string contents_;
};

// One plain buffered read plus a write of the same bytes to the file `to`,
// synced when `sync`; the number of bytes.
inline long ReadWrite(const std::string& from, const std::string& to, bool sync) {
  FILE* f = std::fopen(from.c_str(), "rb");
  FILE* g = std::fopen(to.c_str(), "wb");
  long n = 0;
  for (int c = getc_unlocked(f); c != EOF; c = getc_unlocked(f), ++n) putc_unlocked(c, g);
  std::fclose(f);
  std::fflush(g);
  if (sync) fsync(fileno(g));
  std::fclose(g);
  return n;
}

}  // namespace bench
