// The record operations on readings files of 100, 1000 and 32767 records,
// each measured together with plain buffered stdio passes over the same file
// in the same run, so that the cost is reported as a ratio:
//   ratio_read     operation / one getc pass over the file
//   ratio_rw       operation / one getc pass plus a putc copy to a new file
//   ratio_rw_sync  operation / the same copy, synced to disk (as a safe
//                  rewrite must be)
// The copies go to a new file each time, as a rewrite writes a new TMP.TXT.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/dosfile.h"
#include "store/store.h"

namespace {

using Orologio = std::chrono::steady_clock;

class Cartella {
 public:
  explicit Cartella(int record) {
    char modello[] = "/tmp/velmo-bench-XXXXXX";
    if (mkdtemp(modello) == nullptr) std::abort();
    dir_ = modello;
    dos::ImpostaDirectory(dir_);
    std::string dati;
    for (int i = 0; i < record; ++i)
      dati += "[80" + std::to_string(12345678901LL + i * 7919LL) + "]" + std::to_string(i % 9 + 1) + "\r\n";
    contenuto_ = dati;
    Ripristina();
  }
  ~Cartella() {
    dos::ImpostaDirectory(".");
    std::filesystem::remove_all(dir_);
  }
  void Ripristina() {
    FILE* f = std::fopen(Percorso("LETTURE.TXT").c_str(), "wb");
    std::fwrite(contenuto_.data(), 1, contenuto_.size(), f);
    std::fclose(f);
  }
  std::string Percorso(const char* nome) const { return dir_ + "/" + nome; }

 private:
  std::string dir_, contenuto_;
};

// One plain buffered read: every byte through getc.
long LetturaSemplice(const std::string& percorso) {
  FILE* f = std::fopen(percorso.c_str(), "rb");
  long righe = 0;
  for (int c = getc_unlocked(f); c != EOF; c = getc_unlocked(f)) righe += c == '\n';
  std::fclose(f);
  return righe;
}

// One plain buffered read plus a write of the same bytes to a new file.
long LetturaScrittura(const std::string& da, const std::string& a, bool sincronizza) {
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

double Secondi(Orologio::time_point da) {
  return std::chrono::duration<double>(Orologio::now() - da).count();
}

// Runs `operazione` under manual timing and the baselines beside it.
template <typename Operazione>
void Misura(benchmark::State& state, Cartella& cartella, Operazione&& operazione) {
  const std::string lettura = cartella.Percorso("LETTURE.TXT");
  const std::string copia = cartella.Percorso("COPIA.TXT");
  double tOp = 0, tLettura = 0, tRw = 0, tRwSync = 0;
  for (auto _ : state) {
    auto t0 = Orologio::now();
    operazione();
    double t = Secondi(t0);
    state.SetIterationTime(t);
    tOp += t;
    t0 = Orologio::now();
    benchmark::DoNotOptimize(LetturaSemplice(lettura));
    tLettura += Secondi(t0);
    std::remove(copia.c_str());  // a new file each time, as TMP.TXT is
    t0 = Orologio::now();
    benchmark::DoNotOptimize(LetturaScrittura(lettura, copia, false));
    tRw += Secondi(t0);
    std::remove(copia.c_str());
    t0 = Orologio::now();
    benchmark::DoNotOptimize(LetturaScrittura(lettura, copia, true));
    tRwSync += Secondi(t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["read_us"] = 1e6 * tLettura / n;
  state.counters["rw_us"] = 1e6 * tRw / n;
  state.counters["rw_sync_us"] = 1e6 * tRwSync / n;
  state.counters["ratio_read"] = tOp / tLettura;
  state.counters["ratio_rw"] = tOp / tRw;
  state.counters["ratio_rw_sync"] = tOp / tRwSync;
}

void BM_Conta(benchmark::State& state) {
  Cartella cartella(static_cast<int>(state.range(0)));
  Misura(state, cartella, [] { benchmark::DoNotOptimize(ContaRecordDeiFile("LETTURE.TXT", '\n')); });
}

void BM_CercaAssente(benchmark::State& state) {
  Cartella cartella(static_cast<int>(state.range(0)));
  Misura(state, cartella, [] { benchmark::DoNotOptimize(CercaRecord("LETTURE.TXT", "[8099999999999]")); });
}

void BM_Sostituisci(benchmark::State& state) {
  const int record = static_cast<int>(state.range(0));
  Cartella cartella(record);
  Misura(state, cartella, [record] { ScriviRecord("LETTURE.TXT", "[8000000000001]5\n", static_cast<int16_t>(record / 2)); });
}

void BM_SpostaInFondo(benchmark::State& state) {
  Cartella cartella(static_cast<int>(state.range(0)));
  Misura(state, cartella, [] { SpostaRecordInFondo("LETTURE.TXT", 0, "[8000000000002]7\n"); });
}

#define TAGLIE Arg(100)->Arg(1000)->Arg(32767)->UseManualTime()->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Conta)->TAGLIE;
BENCHMARK(BM_CercaAssente)->TAGLIE;
BENCHMARK(BM_Sostituisci)->TAGLIE;
BENCHMARK(BM_SpostaInFondo)->TAGLIE;

}  // namespace
