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
#include "store/store.h"

namespace {


// The content bench/run writes: codes 80 followed by eleven digits, one
// quantity in four with a decimal part, CR LF line ends.
std::string ContenutoPredefinito() {
  std::string dati;
  char riga[64];
  for (long long i = 0; i < 32767; ++i) {
    long long q = i % 9 + 1;
    if (i % 4 == 3)
      std::snprintf(riga, sizeof riga, "[80%011lld]%lld.5\r\n", 12345678901LL + i * 7919, q);
    else
      std::snprintf(riga, sizeof riga, "[80%011lld]%lld\r\n", 12345678901LL + i * 7919, q);
    dati += riga;
  }
  return dati;
}

std::string Contenuto() {
  const char* percorso = std::getenv("VELMO_BENCH_LETTURE");
  if (percorso == nullptr) return ContenutoPredefinito();
  std::ifstream in(percorso, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The code of record `n`, between brackets, as the acquisition searches it.
std::string CodiceDelRecord(const std::string& dati, long n) {
  size_t inizio = 0;
  for (long i = 0; i < n; ++i) inizio = dati.find('\n', inizio) + 1;
  size_t fine = dati.find(']', inizio);
  return dati.substr(inizio, fine + 1 - inizio);
}

long Righe(const std::string& dati) {
  long n = 0;
  for (char c : dati) n += c == '\n';
  return n;
}

class Cartella {
 public:
  Cartella() : dati_(Contenuto()) {
    char modello[] = "/tmp/velmo-report-XXXXXX";
    if (mkdtemp(modello) == nullptr) std::abort();
    dir_ = modello;
    dos::ImpostaDirectory(dir_);
    Ripristina();
  }
  ~Cartella() {
    dos::ImpostaDirectory(".");
    std::filesystem::remove_all(dir_);
  }
  void Ripristina() {
    FILE* f = std::fopen((dir_ + "/LETTURE.TXT").c_str(), "wb");
    std::fwrite(dati_.data(), 1, dati_.size(), f);
    std::fclose(f);
  }
  const std::string& Dati() const { return dati_; }
  std::string Percorso(const char* nome) const { return dir_ + "/" + nome; }

 private:
  std::string dir_, dati_;
};


// The search of the code of the last record: the whole file is read.
void BM_Rapporto_CercaRecord(benchmark::State& state) {
  Cartella cartella;
  const long righe = Righe(cartella.Dati());
  const std::string codice = CodiceDelRecord(cartella.Dati(), righe - 1);
  int16_t trovato = -1;
  for (auto _ : state) {
    trovato = CercaRecord("LETTURE.TXT", codice.c_str());
    benchmark::DoNotOptimize(trovato);
  }
  if (trovato != righe - 1) state.SkipWithError("the last record was not found");
  state.counters["records"] = static_cast<double>(righe);
  state.counters["bytes"] = static_cast<double>(cartella.Dati().size());
}
BENCHMARK(BM_Rapporto_CercaRecord)->Unit(benchmark::kMicrosecond);

// The export conversion of the whole file into LETTURE1.TXT.
void BM_Rapporto_FiltraLetture(benchmark::State& state) {
  Cartella cartella;
  for (auto _ : state) FiltraLetture("LETTURE.TXT", "LETTURE1.TXT");
  // bench/run checks that the peer makes the same file.
  if (const char* copia = std::getenv("VELMO_BENCH_EXPORT"))
    std::filesystem::copy_file(cartella.Percorso("LETTURE1.TXT"), copia,
                               std::filesystem::copy_options::overwrite_existing);
  state.counters["records"] = static_cast<double>(Righe(cartella.Dati()));
}
BENCHMARK(BM_Rapporto_FiltraLetture)->Unit(benchmark::kMicrosecond);

}  // namespace
