// Storing a repeated code in readings files of 1000 and 32767 records,
// reported as a ratio to one plain buffered read plus write of the same file
// measured in the same run:
//   ratio_rw       storing / one getc pass copied with putc to a new file
//   ratio_rw_sync  storing / the same copy synced to disk, as every safe
//                  rewrite of the readings file is
// BM_Ripetuto does the file work of one repeated reading exactly as the
// acquisition does it: the search of "[code]", the read of its record and
// the one rewrite that moves it to the end with its new total. The code is
// the last record (the operator counting one item again and again: the
// search and the read both run through the whole file) or the middle one.
// BM_RipetutoNelProgramma runs the whole program on the simulated terminal,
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
#include "store/store.h"

namespace {

using Orologio = std::chrono::steady_clock;

double Secondi(Orologio::time_point da) {
  return std::chrono::duration<double>(Orologio::now() - da).count();
}

class Archivio {
 public:
  explicit Archivio(int record) {
    char modello[] = "/tmp/velmo-acqbench-XXXXXX";
    if (mkdtemp(modello) == nullptr) std::abort();
    dir_ = modello;
    dos::ImpostaDirectory(dir_);
    for (int i = 0; i < record; ++i) {
      codici_.push_back("80" + std::to_string(12345678901LL + i * 7919LL));
      contenuto_ += "[" + codici_.back() + "]" + std::to_string(i % 9 + 1) + "\r\n";
    }
    Ripristina();
  }
  ~Archivio() {
    dos::ImpostaDirectory(".");
    std::filesystem::remove_all(dir_);
  }
  void Ripristina() {
    FILE* f = std::fopen(Percorso("LETTURE.TXT").c_str(), "wb");
    std::fwrite(contenuto_.data(), 1, contenuto_.size(), f);
    std::fclose(f);
  }
  std::string Percorso(const char* nome) const { return dir_ + "/" + nome; }
  const std::string& Directory() const { return dir_; }
  // The codes in file order, kept in step with the moves.
  std::vector<std::string>& Codici() { return codici_; }

 private:
  std::string dir_, contenuto_;
  std::vector<std::string> codici_;
};

// One plain buffered read plus a write of the same bytes to a new file.
long LetturaScrittura(const std::string& da, const std::string& a, bool sincronizza) {
  std::remove(a.c_str());
  FILE* f = std::fopen(da.c_str(), "rb");
  FILE* g = std::fopen(a.c_str(), "wb");
  long n = 0;
  for (int c = getc_unlocked(f); c != EOF; c = getc_unlocked(f), ++n) putc_unlocked(c, g);
  std::fclose(f);
  std::fflush(g);
  if (sincronizza) fsync(fileno(g));
  std::fclose(g);
  return n;
}

struct Basi {
  double rw = 0, rwSync = 0;
  void Misura(Archivio& a) {
    const std::string lettura = a.Percorso("LETTURE.TXT"), copia = a.Percorso("COPIA.TXT");
    auto t0 = Orologio::now();
    benchmark::DoNotOptimize(LetturaScrittura(lettura, copia, false));
    rw += Secondi(t0);
    t0 = Orologio::now();
    benchmark::DoNotOptimize(LetturaScrittura(lettura, copia, true));
    rwSync += Secondi(t0);
    std::remove(copia.c_str());
  }
  void Riporta(benchmark::State& state, double tOp) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["store_us"] = 1e6 * tOp / n;
    state.counters["rw_us"] = 1e6 * rw / n;
    state.counters["rw_sync_us"] = 1e6 * rwSync / n;
    state.counters["ratio_rw"] = tOp / rw;
    state.counters["ratio_rw_sync"] = tOp / rwSync;
  }
};

// The file work of a repeated reading of `codice`, as the acquisition does it:
// the file read once for the search, the read of the record and the rewrite.
void MemorizzaRipetuto(const std::string& codice) {
  char Stringa[128];
  std::snprintf(Stringa, sizeof Stringa, "[%s]", codice.c_str());
  FileInMemoria letture;
  if (!CaricaFile("LETTURE.TXT", letture, Stringa)) std::abort();
  int16_t n = CercaRecord(letture, Stringa);
  if (n < 0) std::abort();
  LeggiRecord(letture, Stringa, n);
  char Record[128];
  std::snprintf(Record, sizeof Record, "[%s]%d\n", codice.c_str(), 2);
  if (SpostaRecordInFondo("LETTURE.TXT", letture, n, Record) < 0) std::abort();
}

void BM_Ripetuto(benchmark::State& state) {
  const int record = static_cast<int>(state.range(0));
  const bool ultimo = state.range(1) == 1;
  Archivio a(record);
  auto& codici = a.Codici();
  const size_t posto = ultimo ? codici.size() - 1 : codici.size() / 2;
  Basi basi;
  double tOp = 0;
  for (auto _ : state) {
    std::string codice = codici[posto];
    auto t0 = Orologio::now();
    MemorizzaRipetuto(codice);
    double t = Secondi(t0);
    state.SetIterationTime(t);
    tOp += t;
    codici.erase(codici.begin() + static_cast<long>(posto));
    codici.push_back(codice);
    basi.Misura(a);
  }
  basi.Riporta(state, tOp);
  state.SetLabel(ultimo ? "last record" : "middle record");
}

// Whole-program sessions: the acquisition opened on the file, `scansioni`
// scans of its last code, then back out.
double Sessione(Archivio& a, int scansioni) {
  std::string script = "pace 1ms\nkey 1\nkey ENT\n";
  for (int i = 0; i < scansioni; ++i) script += "scan " + a.Codici().back() + "\n";
  script += "key ESC\nkey #27\n";
  host::SessionOptions o;
  o.directory = a.Directory();
  o.script = script;
  o.trace = false;
  a.Ripristina();
  auto t0 = Orologio::now();
  auto r = host::RunSession(o);
  double t = Secondi(t0);
  if (r.status != 0) std::abort();
  return t;
}

void BM_RipetutoNelProgramma(benchmark::State& state) {
  constexpr int Scansioni = 10;
  Archivio a(static_cast<int>(state.range(0)));
  Basi basi;
  double tOp = 0;
  for (auto _ : state) {
    double conScansioni = Sessione(a, Scansioni);
    double senza = Sessione(a, 0);
    double t = (conScansioni - senza) / Scansioni;
    if (t < 0) t = 0;
    state.SetIterationTime(t);
    tOp += t;
    basi.Misura(a);
  }
  basi.Riporta(state, tOp);
}

BENCHMARK(BM_Ripetuto)
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({32767, 1})
    ->Args({32767, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RipetutoNelProgramma)->Arg(1000)->Arg(32767)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
