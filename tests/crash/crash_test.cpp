// Crash test of the readings file: randomized acquisitions played through the
// real velmo executable, killed with SIGKILL at random instants.
//
// Each round makes a script of operations inside the acquisition (scans of a
// few codes, typed quantities, manual codes, deletions with F1 1, changes with
// F3, browsing) with a `screen` line after every operation. The run's screens
// go to a pipe, line-buffered (stdbuf -oL), so a dump that the harness has
// read is one the program had written. A dump is written at the program's
// next input request after the operation's events, so once dump k is out
// operation k is finished on disk, and operation k+2 cannot have started
// before dump k+1 is out.
//
// The state of LETTURE.TXT after each operation comes from running the same
// script in this process, in virtual time, and taking the file at each dump.
// That clean run also watches every disk step through the file layer's fault
// hook: between two dumps the file may only ever be the state before or the
// state after the operation, never a third one (a merge that removes the old
// record and appends the new one in two steps would show up here).
//
// After each kill with k complete dumps read, the file is taken as the next
// start takes it: an append in place that was cut short (the rule of
// store/scansione.h, modelled in tests/readings_model.h) is set right first.
// Then:
//  - LETTURE.TXT reads cleanly: lines "[code]quantity" CR LF, nothing else;
//  - no code occurs twice;
//  - the file is, byte for byte, the state after operation k or after
//    operation k+1 (the one in flight), or absent when that state is absent;
//  - a fresh start finds every reading: a new run stores one more scan and
//    ends normally, and its file is the old one with that record appended;
//  - nothing appeared outside --dir (the run's working directory and HOME are
//    an empty directory, checked after each run).
//
//   velmo_crash --velmo PATH [--kills N | --seconds S] [--seed N]
//               [--ops N] [--kills-per-script N] [--verbose]
// Prints the kills, the operations completed before the kills, the kills
// that caught a rewrite, and the violations; exit status 1 on any violation.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/run.h"
#include "host/script_driver.h"
#include "host/script.h"
#include "platform/dosfile.h"
#include "tests/readings_model.h"

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;

Orologio::duration Durata(double secondi) {
  return std::chrono::duration_cast<Orologio::duration>(std::chrono::duration<double>(secondi));
}

namespace {

constexpr const char* kLetture = "LETTURE.TXT";
constexpr const char* kRiavvio = "ZZRIAVVIO";

// A file's bytes, or nothing when it is missing.
using Stato = std::optional<std::string>;

Stato LeggiStato(const std::string& percorso) {
  std::ifstream f(percorso, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void ScriviFile(const std::string& percorso, const std::string& dati) {
  std::ofstream f(percorso, std::ios::binary);
  f << dati;
}

// The same readings: an empty file and a missing one both hold none (the
// acquisition removes the file once its last record is deleted).
bool Uguale(const Stato& a, const Stato& b) { return a.value_or("") == b.value_or(""); }

std::string Mostra(const Stato& s) {
  if (!s) return "<absent>";
  std::string out;
  for (unsigned char c : *s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n|";
    else if (c < 32 || c >= 127) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else out.push_back(static_cast<char>(c));
  }
  if (out.size() > 600) out = out.substr(0, 300) + " ... " + out.substr(out.size() - 300);
  return out;
}

// Checks the format: "[code]quantity" CR LF lines, each code once. Returns
// an empty text when it is sound, else what is wrong.
std::string ControllaFormato(const std::string& s) {
  std::set<std::string> codici;
  size_t i = 0;
  int riga = 0;
  while (i < s.size()) {
    size_t fine = s.find("\r\n", i);
    if (fine == std::string::npos) return "line " + std::to_string(riga) + " has no CR LF end";
    std::string l = s.substr(i, fine - i);
    if (l.empty() || l[0] != '[') return "line " + std::to_string(riga) + " does not start with [";
    size_t chiusa = l.find(']');
    if (chiusa == std::string::npos) return "line " + std::to_string(riga) + " has no ]";
    std::string codice = l.substr(1, chiusa - 1), quantita = l.substr(chiusa + 1);
    if (quantita.empty()) return "line " + std::to_string(riga) + " has no quantity";
    for (char c : quantita)
      if (!(c >= '0' && c <= '9') && c != '.' && c != '-')
        return "line " + std::to_string(riga) + " has a bad quantity";
    for (char c : l)
      if (c == '\r' || c == '\n' || c == 0x1A) return "line " + std::to_string(riga) + " holds a control byte";
    if (!codici.insert(codice).second) return "code " + codice + " occurs twice";
    i = fine + 2;
    ++riga;
  }
  return {};
}

// ---- the script

const char* const kCodici[] = {"A1", "B22", "C333", "4006381333931", "X.5", "Q"};

struct Piano {
  std::string testa;                  // up to and including dump 0
  std::vector<std::string> operazioni;  // each ends with "screen"
  std::string coda = "key ESC\nkey #27\n";
  std::string Script(size_t n) const {
    std::string s = testa;
    for (size_t i = 0; i < n && i < operazioni.size(); ++i) s += operazioni[i];
    return s + coda;
  }
};

// ---- the clean run in this process

// Every state the file passes through, with the number of dumps before it;
// fed by the file layer's hook, which runs before each disk step.
struct Osservatore {
  std::vector<std::pair<size_t, Stato>> sequenza;
  std::string file;
  size_t dump = 0;
  void Annota(Stato s) {
    if (sequenza.empty() || !Uguale(sequenza.back().second, s)) sequenza.emplace_back(dump, std::move(s));
  }
};
Osservatore* g_osservatore = nullptr;

struct Pulita {
  int stato = -1;
  std::string messaggio;
  std::vector<Stato> dump;             // the file at each dump
  std::vector<std::string> intermedi;  // states seen between dumps that are neither
};

Pulita CorsaPulita(const std::string& dir, const std::string& script) {
  Pulita p;
  host::Script eventi;
  std::vector<std::string> errori;
  if (!host::ParseScript(script, "crash", &eventi, &errori)) {
    p.messaggio = errori.front();
    return p;
  }
  const std::string file = dir + "/" + kLetture;
  Osservatore o;
  o.file = file;
  g_osservatore = &o;
  dos::ImpostaGuasto([](dos::Passo, const char*) {
    g_osservatore->Annota(LeggiStato(g_osservatore->file));
    return false;
  });

  vi630::Terminal t;
  t.clock.Start(false);
  host::ScriptDriver pilota(std::move(eventi), [&](const std::string&) {
    Stato s = LeggiStato(file);
    o.Annota(s);
    p.dump.push_back(s);
    ++o.dump;
  });
  pilota.serialFromScript = true;
  t.source = &pilota;
  serial::NullLine linea("script");
  t.port.line = &linea;
  dos::ImpostaDirectory(dir);
  p.stato = host::RunProgram(t, {}, &p.messaggio);
  dos::ImpostaGuasto(nullptr);
  o.Annota(LeggiStato(file));
  g_osservatore = nullptr;

  // Between dump k-1 and dump k only those two states may be seen.
  for (const auto& [k, s] : o.sequenza) {
    if (k == 0 || k > p.dump.size()) continue;
    const Stato& prima = p.dump[k - 1];
    bool ok = Uguale(s, prima) || (k < p.dump.size() && Uguale(s, p.dump[k]));
    if (k == p.dump.size()) ok = true;  // after the last dump: the program's end
    if (!ok)
      p.intermedi.push_back("after operation " + std::to_string(k - 1) + ": " + Mostra(s));
  }
  return p;
}

// ---- runs of the real executable

struct Cartelle {
  std::string radice, dir, cwd, script, errori;
};

void Ricrea(const Cartelle& c, const Stato& iniziale) {
  std::error_code e;
  fs::remove_all(c.dir, e);
  fs::remove_all(c.cwd, e);
  fs::create_directories(c.dir);
  fs::create_directories(c.cwd);
  if (iniziale) ScriviFile(c.dir + "/" + kLetture, *iniziale);
}

// Anything in the run's root besides the terminal directory, the empty
// working directory and the harness's own files.
std::vector<std::string> FuoriDir(const Cartelle& c) {
  std::vector<std::string> out;
  for (const auto& voce : fs::recursive_directory_iterator(c.radice)) {
    std::string p = voce.path().string();
    if (p == c.dir || p == c.cwd || p == c.script || p == c.errori || p.rfind(c.dir + "/", 0) == 0)
      continue;
    out.push_back(p);
  }
  return out;
}

struct Uccisa {
  size_t dumpLetti = 0;
  bool uccisa = false;  // false: the run ended before the kill
  int stato = -1;       // exit status when it ended by itself
  std::vector<double> istanti;  // seconds from the start to each dump
};

// Runs velmo on the script with its screens on a line-buffered pipe; kills it
// `ritardo` after dump `bersaglio` has been read (never, when bersaglio < 0).
Uccisa CorriEUccidi(const std::string& velmo, const Cartelle& c, long bersaglio, double ritardo) {
  Uccisa u;
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(tubo[1], 1);
    int err = ::open(c.errori.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) ::dup2(err, 2);
    if (::chdir(c.cwd.c_str()) != 0) ::_exit(126);
    ::setenv("HOME", c.cwd.c_str(), 1);
    // libstdbuf comes before the sanitizer runtime in a sanitized build.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
    ::execlp("stdbuf", "stdbuf", "-oL", velmo.c_str(), "--dir", c.dir.c_str(), "--script",
             c.script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(tubo[1]);
  const auto inizio = Orologio::now();
  std::optional<Orologio::time_point> scadenza;
  if (bersaglio == 0) scadenza = inizio + Durata(ritardo);
  std::string riga;
  int righeDump = -1;  // lines of the current dump read so far
  char buf[65536];
  for (;;) {
    int attesa = -1;
    if (scadenza) {
      auto resto = std::chrono::duration_cast<std::chrono::microseconds>(*scadenza - Orologio::now()).count();
      if (resto <= 0) {
        ::kill(pid, SIGKILL);
        u.uccisa = true;
        scadenza.reset();
        continue;
      }
      attesa = static_cast<int>((resto + 999) / 1000);
      if (resto < 2000) {
        // Short waits are spun, for a finer instant.
        while (Orologio::now() < *scadenza) {
        }
        continue;
      }
    }
    pollfd pf{tubo[0], POLLIN, 0};
    int r = ::poll(&pf, 1, attesa);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;
    ssize_t n = ::read(tubo[0], buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        riga.push_back(buf[i]);
        continue;
      }
      if (riga.rfind("--- screen ", 0) == 0) righeDump = 0;
      else if (righeDump >= 0 && ++righeDump == 8) {
        righeDump = -1;
        ++u.dumpLetti;
        u.istanti.push_back(std::chrono::duration<double>(Orologio::now() - inizio).count());
        if (!u.uccisa && bersaglio > 0 && static_cast<long>(u.dumpLetti) == bersaglio)
          scadenza = Orologio::now() + Durata(ritardo);
      }
      riga.clear();
    }
  }
  ::close(tubo[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) {
    u.uccisa = true;
  } else {
    u.uccisa = false;
    u.stato = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  return u;
}

int CorriSemplice(const std::string& velmo, const Cartelle& c) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int nulla = ::open("/dev/null", O_WRONLY);
    ::dup2(nulla, 1);
    int err = ::open(c.errori.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) ::dup2(err, 2);
    if (::chdir(c.cwd.c_str()) != 0) ::_exit(126);
    ::setenv("HOME", c.cwd.c_str(), 1);
    ::execl(velmo.c_str(), velmo.c_str(), "--dir", c.dir.c_str(), "--script", c.script.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// ---- making the operations

class Generatore {
 public:
  explicit Generatore(uint32_t seme) : rng_(seme) {}
  int Tra(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
  double Frazione() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  std::string Codice() { return kCodici[Tra(0, static_cast<int>(std::size(kCodici)) - 1)]; }
  std::string Quantita() {
    static const char* const q[] = {"0", "2", "5", "12", "1.5", "007", "99999999", "3."};
    return q[Tra(0, 7)];
  }

  // The next operation, given the records now in the file and whether the
  // last one stored a reading (quantity entry armed).
  std::string Operazione(int record, bool armata, bool* stessaArmata) {
    *stessaArmata = false;
    for (;;) {
      int scelta = Tra(0, 99);
      if (scelta < 40) {
        *stessaArmata = true;
        return "scan " + Codice() + "\nscreen\n";
      }
      if (scelta < 55 && armata) return "type " + Quantita() + "\nkey ENT\nscreen\n";
      if (scelta < 62) {
        *stessaArmata = true;
        return "key F2\ntype " + Codice() + "\nkey ENT\nscreen\n";
      }
      if (scelta < 74 && record > 0) return "key F1\nkey 1\nkey ENT\nscreen\n";
      if (scelta < 80 && record > 0) return "key F1\nkey 0\nscreen\n";
      if (scelta < 88 && record > 0)
        return "key F3\nkey ENT\ntype " + Quantita() + "\nkey ENT\nscreen\n";
      if (scelta < 92 && record > 0) return "key F3\nscan " + Codice() + "\nkey ENT\nscreen\n";
      if (scelta < 100 && record > 0) return std::string(Tra(0, 1) ? "key LEFT" : "key RIGHT") + "\nscreen\n";
    }
  }

 private:
  std::mt19937 rng_;
};

int Righe(const Stato& s) {
  if (!s) return 0;
  int n = 0;
  for (char c : *s) n += c == '\n';
  return n;
}

std::string Testa(const Stato& iniziale) {
  // At entry, records already there are announced and a key goes on.
  return std::string("pace 1ms\nkey 1\n") + (Righe(iniziale) > 0 ? "key ENT\n" : "") + "screen\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string velmo;
  long uccisioni = 300, perScript = 20, operazioni = 16;
  double secondi = 0;
  uint32_t seme = 1;
  bool verboso = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto valore = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "velmo_crash: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--velmo") velmo = valore();
    else if (a == "--kills") uccisioni = std::stol(valore());
    else if (a == "--seconds") secondi = std::stod(valore());
    else if (a == "--seed") seme = static_cast<uint32_t>(std::stoul(valore()));
    else if (a == "--ops") operazioni = std::stol(valore());
    else if (a == "--kills-per-script") perScript = std::stol(valore());
    else if (a == "--verbose") verboso = true;
    else {
      std::fprintf(stderr,
                   "usage: velmo_crash --velmo PATH [--kills N | --seconds S] [--seed N] [--ops N] "
                   "[--kills-per-script N] [--verbose]\n");
      return 2;
    }
  }
  if (velmo.empty()) {
    std::fprintf(stderr, "velmo_crash: --velmo PATH is needed\n");
    return 2;
  }
  velmo = fs::absolute(velmo).string();
  if (std::system("stdbuf --version >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "velmo_crash: stdbuf (coreutils) is needed to read the screens as they come\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  const char* tmp = std::getenv("TMPDIR");
  std::string modello = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmo-crash-XXXXXX";
  if (::mkdtemp(modello.data()) == nullptr) return 2;
  const std::string radice = modello;
  // The clean runs' directory: on a memory file system when there is one.
  std::string modelloPulito = std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : radice) +
                              "/velmo-crash-clean-XXXXXX";
  if (::mkdtemp(modelloPulito.data()) == nullptr) return 2;
  const std::string dirPulita = modelloPulito;

  Cartelle c;
  c.radice = radice + "/run";
  c.dir = c.radice + "/dir";
  c.cwd = c.radice + "/cwd";
  c.script = c.radice + "/script.txt";
  c.errori = c.radice + "/stderr.txt";
  fs::create_directories(c.radice);

  long uccise = 0, finiteDaSole = 0, violazioni = 0, copiaInCorso = 0, operazioniFatte = 0,
       colteInVolo = 0, script = 0, strappate = 0;
  const auto inizio = Orologio::now();
  auto Violazione = [&](const std::string& testo) {
    ++violazioni;
    std::fprintf(stderr, "VIOLATION (script %ld, seed %u): %s\n", script, seme, testo.c_str());
  };

  Generatore g(seme);
  for (;;) {
    if (secondi > 0 ? std::chrono::duration<double>(Orologio::now() - inizio).count() >= secondi
                    : uccise + finiteDaSole >= uccisioni)
      break;
    ++script;
    // Half the rounds start on a file of 300 records, so that every rewrite
    // takes long enough to be hit.
    Stato iniziale;
    if (g.Tra(0, 1)) {
      std::string s;
      for (int i = 0; i < 300; ++i) s += "[F" + std::to_string(1000 + i) + "]" + std::to_string(i % 7 + 1) + "\r\n";
      iniziale = s;
    }
    Piano piano;
    piano.testa = Testa(iniziale);
    // Operations are chosen one by one on the clean state they lead to.
    bool armata = false;
    Stato ora = iniziale;
    Pulita pulita;
    for (long k = 0; k < operazioni; ++k) {
      bool nuovaArmata;
      piano.operazioni.push_back(g.Operazione(Righe(ora), armata, &nuovaArmata));
      armata = nuovaArmata;
      std::error_code e;
      fs::remove_all(dirPulita, e);
      fs::create_directories(dirPulita);
      if (iniziale) ScriviFile(dirPulita + "/" + kLetture, *iniziale);
      pulita = CorsaPulita(dirPulita, piano.Script(piano.operazioni.size()));
      if (pulita.dump.empty()) break;
      ora = pulita.dump.back();
    }
    const std::string testo = piano.Script(piano.operazioni.size());
    if (pulita.stato != 0 || pulita.dump.size() != piano.operazioni.size() + 1) {
      Violazione("the clean run ended with status " + std::to_string(pulita.stato) + " after " +
                 std::to_string(pulita.dump.size()) + " dumps (" + pulita.messaggio + ")\n" + testo);
      continue;
    }
    for (const auto& m : pulita.intermedi)
      Violazione("the clean run showed a state that is neither before nor after the operation, " + m);
    const size_t n = pulita.dump.size();  // dumps 0..N
    ScriviFile(c.script, testo);

    // One run to its end: the executable agrees with the clean run, and the
    // dumps' wall-clock instants place the kills.
    Ricrea(c, iniziale);
    Uccisa intera = CorriEUccidi(velmo, c, -1, 0);
    if (intera.uccisa || intera.stato != 0 || intera.dumpLetti != n) {
      Violazione("the whole run ended with status " + std::to_string(intera.stato) + " after " +
                 std::to_string(intera.dumpLetti) + " dumps");
      continue;
    }
    if (!Uguale(LeggiStato(c.dir + "/" + kLetture), pulita.dump.back())) {
      Violazione("the whole run's file differs from the clean run's: " +
                 Mostra(LeggiStato(c.dir + "/" + kLetture)) + " vs " + Mostra(pulita.dump.back()));
      continue;
    }

    for (long u = 0; u < perScript; ++u) {
      if (secondi <= 0 && uccise + finiteDaSole >= uccisioni) break;
      // A dump, then a random instant up to the time the next operation took.
      long bersaglio = g.Tra(0, static_cast<int>(n) - 1);
      // Dump b is out: operation b is in flight until dump b+1.
      double prima = bersaglio == 0 ? 0 : intera.istanti[static_cast<size_t>(bersaglio) - 1];
      double dopo = intera.istanti[static_cast<size_t>(bersaglio)];
      double ritardo = g.Frazione() * std::max(1e-4, (dopo - prima) * 1.2);

      Ricrea(c, iniziale);
      Uccisa r = CorriEUccidi(velmo, c, bersaglio, ritardo);
      const Stato grezzo = LeggiStato(c.dir + "/" + kLetture);
      // As the next start will take it.
      const Stato dopoKill = grezzo ? Stato(readings_model::Repair(*grezzo)) : grezzo;
      if (grezzo && *grezzo != *dopoKill) ++strappate;
      const bool tmp = fs::exists(c.dir + "/TMP.TXT");
      const size_t k = r.dumpLetti == 0 ? 0 : r.dumpLetti - 1;  // operations finished
      std::string dove = " (killed after dump " + std::to_string(r.dumpLetti) + " of " +
                         std::to_string(n) + ", " + std::to_string(ritardo * 1e3) + " ms)";
      if (!r.uccisa) {
        ++finiteDaSole;
        if (r.stato != 0 || r.dumpLetti != n) Violazione("a run ended with status " + std::to_string(r.stato) + dove);
      } else {
        ++uccise;
      }
      operazioniFatte += static_cast<long>(k);
      if (tmp) ++copiaInCorso;

      if (dopoKill) {
        std::string f = ControllaFormato(*dopoKill);
        if (!f.empty()) Violazione("LETTURE.TXT does not read cleanly: " + f + dove + ": " + Mostra(dopoKill));
      }
      // Before any dump the program may not even have started: the
      // initial state or the state after the first operation.
      const Stato& attesoPrima = r.dumpLetti == 0 ? iniziale : pulita.dump[k];
      const Stato* attesoDopo = k + 1 < n ? &pulita.dump[k + 1] : nullptr;
      if (r.dumpLetti == 0 && !Uguale(dopoKill, iniziale))
        Violazione("LETTURE.TXT changed before the acquisition started" + dove);
      else if (r.dumpLetti > 0 && !Uguale(dopoKill, attesoPrima) && !(attesoDopo && Uguale(dopoKill, *attesoDopo)))
        Violazione("LETTURE.TXT is neither the state after operation " + std::to_string(k) +
                   " nor after the one in flight" + dove + ":\n  found    " + Mostra(dopoKill) +
                   "\n  before   " + Mostra(attesoPrima) +
                   "\n  after    " + (attesoDopo ? Mostra(*attesoDopo) : "-"));
      if (r.dumpLetti > 0 && attesoDopo && Uguale(dopoKill, *attesoDopo) && !Uguale(*attesoDopo, attesoPrima))
        ++colteInVolo;

      // A fresh start finds every reading and stores one more.
      ScriviFile(c.script, std::string("pace 1ms\nkey 1\n") + (Righe(dopoKill) > 0 ? "key ENT\n" : "") +
                               "scan " + kRiavvio + "\nscreen\nkey ESC\nkey #27\n");
      int stato = CorriSemplice(velmo, c);
      Stato riavvio = LeggiStato(c.dir + "/" + kLetture);
      Stato atteso = readings_model::Append(dopoKill ? *dopoKill : std::string(), std::string("[") + kRiavvio + "]1\n");
      if (stato != 0 || riavvio != atteso)
        Violazione("the next start (status " + std::to_string(stato) + ") left " + Mostra(riavvio) +
                   " instead of " + Mostra(atteso) + dove);
      ScriviFile(c.script, testo);

      for (const auto& p : FuoriDir(c)) Violazione("a file appeared outside --dir: " + p);
      if (!fs::is_empty(c.cwd)) Violazione("the working directory is no longer empty" + dove);
      if (verboso)
        std::fprintf(stderr, "script %ld kill %ld: dump %zu/%zu %s%s\n", script, u, r.dumpLetti, n,
                     r.uccisa ? "killed" : "ended", tmp ? " TMP.TXT left" : "");
    }
  }

  std::error_code e;
  if (violazioni == 0) fs::remove_all(radice, e);
  else std::fprintf(stderr, "velmo_crash: the last run is kept in %s\n", radice.c_str());
  fs::remove_all(dirPulita, e);
  const double tempo = std::chrono::duration<double>(Orologio::now() - inizio).count();
  std::printf(
      "crash test: %ld scripts, %ld kills, %ld runs that ended before their kill, %ld operations "
      "completed before the kills, %ld kills caught the operation in flight already on disk, %ld kills "
      "left TMP.TXT behind, %ld left a torn append that the start set right, %ld violations, %.1f s\n",
      script, uccise, finiteDaSole, operazioniFatte, colteInVolo, copiaInCorso, strappate, violazioni, tempo);
  return violazioni == 0 ? 0 : 1;
}
