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

// ---- the report's rows
//
// Each iteration times Velmo's operation and its peer on files of the same
// content in the same directory, one after the other (in turn which goes
// first), and puts each file back as it was between iterations, synced, so
// that no sync pays for the set-up (a copy left unsynced would be written out
// by the next fsync). The counters are the medians and their ratio.

// The report's readings file (bench/run's VELMO_BENCH_LETTURE), or the same
// content made here: 32 766 records, codes 80 followed by eleven digits, one
// quantity in four with a decimal part, CR LF line ends.
std::string Rapporto() {
  if (const char* percorso = std::getenv("VELMO_BENCH_LETTURE")) {
    std::ifstream in(percorso, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dati;
  char riga[64];
  for (long long i = 0; i < 32766; ++i) {
    long long q = i % 9 + 1;
    std::snprintf(riga, sizeof riga, i % 4 == 3 ? "[80%011lld]%lld.5\r\n" : "[80%011lld]%lld\r\n",
                  12345678901LL + i * 7919, q);
    dati += riga;
  }
  return dati;
}

void ScriviDurevole(const std::string& percorso, const std::string& dati) {
  int fd = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, dati.data(), dati.size()) != static_cast<ssize_t>(dati.size()) || ::fsync(fd) != 0)
    std::abort();
  ::close(fd);
}

void TroncaDurevole(const std::string& percorso, size_t dimensione) {
  int fd = ::open(percorso.c_str(), O_WRONLY);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(dimensione)) != 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Riporta(benchmark::State& state, const std::vector<double>& velmo, const std::vector<double>& pari) {
  state.counters["velmo_us"] = 1e6 * Mediana(velmo);
  state.counters["peer_us"] = 1e6 * Mediana(pari);
  state.counters["ratio"] = Mediana(velmo) / Mediana(pari);
}

// The peer of a new code: one read of the file in 64 KiB blocks searching
// the code with memmem, then open, one write of the record, fsync, close.
bool PariNuovoCodice(const std::string& percorso, const std::string& cercato, const std::string& riga) {
  static char blocco[65536 + 256];
  int fd = ::open(percorso.c_str(), O_RDONLY);
  size_t riporto = 0;
  const size_t m = cercato.size();
  for (;;) {
    ssize_t n = ::read(fd, blocco + riporto, 65536);
    if (n <= 0) break;
    size_t lunghezza = riporto + static_cast<size_t>(n);
    if (::memmem(blocco, lunghezza, cercato.data(), m) != nullptr) {
      ::close(fd);
      return false;
    }
    riporto = std::min(lunghezza, m - 1);
    std::memmove(blocco, blocco + lunghezza - riporto, riporto);
  }
  ::close(fd);
  fd = ::open(percorso.c_str(), O_WRONLY | O_APPEND);
  bool ok = ::write(fd, riga.data(), riga.size()) == static_cast<ssize_t>(riga.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// A new code in the 32 766-record file, as the acquisition stores it: the
// file read once, the search, the append in place with its sync.
void BM_Rapporto_NuovoCodice(benchmark::State& state) {
  const std::string dati = Rapporto();
  char modello[] = "/tmp/velmo-report-new-XXXXXX";
  if (::mkdtemp(modello) == nullptr) std::abort();
  const std::string dir = modello, mio = dir + "/LETTURE.TXT", pari = dir + "/PEER.TXT";
  dos::ImpostaDirectory(dir);
  ScriviDurevole(mio, dati);
  ScriviDurevole(pari, dati);
  const char* cercato = "[8099999999999]";
  const char* record = "[8099999999999]1\n";
  std::vector<double> tVelmo, tPari;
  long giro = 0;
  for (auto _ : state) {
    for (int turno = 0; turno < 2; ++turno) {
      if ((turno + giro) % 2 == 0) {
        auto t0 = Orologio::now();
        FileInMemoria f;
        bool ok = CaricaFile("LETTURE.TXT", f, cercato) && CercaRecord(f, cercato) == -1 && RecordDopoAggiunta(f) <= 32767 &&
                  AggiungiRecord("LETTURE.TXT", f, record) == 32767;
        tVelmo.push_back(Secondi(t0));
        if (!ok) state.SkipWithError("the new code was not stored");
        TroncaDurevole(mio, dati.size());
      } else {
        auto t0 = Orologio::now();
        bool ok = PariNuovoCodice(pari, cercato, "[8099999999999]1\r\n");
        tPari.push_back(Secondi(t0));
        if (!ok) state.SkipWithError("the peer did not store the new code");
        TroncaDurevole(pari, dati.size());
      }
    }
    state.SetIterationTime(tVelmo.back());
    ++giro;
  }
  Riporta(state, tVelmo, tPari);
  dos::ImpostaDirectory(".");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Rapporto_NuovoCodice)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

// The peer of a merge: read the file, write the new one (without the old
// line, with the new line at the end) to a scratch file, fsync, rename over
// the file, fsync the directory.
bool PariUnione(const std::string& dir, const std::string& percorso, const std::string& cercato,
                const std::string& nuova) {
  static std::vector<char> dati(4 << 20);
  int fd = ::open(percorso.c_str(), O_RDONLY);
  size_t n = 0;
  for (ssize_t r; (r = ::read(fd, dati.data() + n, 65536)) > 0;) n += static_cast<size_t>(r);
  ::close(fd);
  const char* p = static_cast<const char*>(::memmem(dati.data(), n, cercato.data(), cercato.size()));
  if (p == nullptr) return false;
  size_t a = static_cast<size_t>(p - dati.data());
  size_t b = static_cast<size_t>(static_cast<const char*>(std::memchr(p, '\n', n - a)) - dati.data()) + 1;
  const std::string scratch = dir + "/PEERTMP.TXT";
  fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  iovec parti[3] = {{dati.data(), a}, {dati.data() + b, n - b}, {const_cast<char*>(nuova.data()), nuova.size()}};
  bool ok = ::writev(fd, parti, 3) == static_cast<ssize_t>(n - (b - a) + nuova.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok && ::rename(scratch.c_str(), percorso.c_str()) == 0;
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ok = ok && ::fsync(d) == 0;
  ::close(d);
  return ok;
}

// A repeated code (the middle record) in the 32 766-record file, as the
// acquisition stores it: the file read once, the search, the read of the old
// record and the rewrite that moves it to the end with its new total.
void BM_Rapporto_Unione(benchmark::State& state) {
  const std::string dati = Rapporto();
  size_t inizio = 0;
  for (long i = 0, righe = std::count(dati.begin(), dati.end(), '\n'); i < righe / 2; ++i)
    inizio = dati.find('\n', inizio) + 1;
  const std::string riga = dati.substr(inizio, dati.find('\r', inizio) - inizio);
  const std::string cercato = riga.substr(0, riga.find(']') + 1);
  char modello[] = "/tmp/velmo-report-merge-XXXXXX";
  if (::mkdtemp(modello) == nullptr) std::abort();
  const std::string dir = modello, mio = dir + "/LETTURE.TXT", pari = dir + "/PEER.TXT";
  dos::ImpostaDirectory(dir);
  ScriviDurevole(mio, dati);
  ScriviDurevole(pari, dati);
  std::vector<double> tVelmo, tPari;
  long giro = 0;
  for (auto _ : state) {
    for (int turno = 0; turno < 2; ++turno) {
      if ((turno + giro) % 2 == 0) {
        auto t0 = Orologio::now();
        FileInMemoria f;
        bool ok = CaricaFile("LETTURE.TXT", f, cercato.c_str());
        int16_t n = CercaRecord(f, cercato.c_str());
        char vecchio[128] = {};
        LeggiRecord(f, vecchio, n);
        const char* q = std::strchr(vecchio, ']');
        char nuovo[160];
        std::snprintf(nuovo, sizeof nuovo, "%s%g\n", cercato.c_str(), (q ? std::atof(q + 1) : 0) + 1);
        ok = ok && n >= 0 && SpostaRecordInFondo("LETTURE.TXT", f, n, nuovo) > 0;
        tVelmo.push_back(Secondi(t0));
        if (!ok) state.SkipWithError("the merge failed");
        ScriviDurevole(mio, dati);
      } else {
        const char* q = std::strchr(riga.c_str(), ']');
        char nuovo[160];
        std::snprintf(nuovo, sizeof nuovo, "%s%g\r\n", cercato.c_str(), std::atof(q + 1) + 1);
        auto t0 = Orologio::now();
        bool ok = PariUnione(dir, pari, cercato, nuovo);
        tPari.push_back(Secondi(t0));
        if (!ok) state.SkipWithError("the peer's merge failed");
        ScriviDurevole(pari, dati);
      }
    }
    state.SetIterationTime(tVelmo.back());
    ++giro;
  }
  Riporta(state, tVelmo, tPari);
  dos::ImpostaDirectory(".");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Rapporto_Unione)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace
