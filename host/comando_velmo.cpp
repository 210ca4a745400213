// The velmo command line:
//   velmo [--dir DIR] [--script FILE|-] [--screens FILE] [--trace FILE]
//         [--serial SPEC] [--serial-out FILE] [--default-password DIGITS]
// Exit status: 0 after the program's own end; 1 when a file could not be
// written; 2 for a usage error or a bad script (nothing run); 3 when the
// script ran out while the program waited for input.
#include "host/comando_velmo.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "host/corsa.h"
#include "host/interattivo.h"
#include "host/linee.h"
#include "host/pilota_script.h"
#include "host/recorder.h"
#include "host/script.h"
#include "platform/dosfile.h"

namespace host {

namespace {

// Printed whole after each usage error and by --help, so a new option needs a line here as well as
// a branch in the parsing loop.
const char* const kUso =
    "usage: velmo [--dir DIR] [--script FILE|-] [--screens FILE] [--trace FILE]\n"
    "             [--serial none|script|pty|DEVICE|tcp:HOST:PORT|tcp-listen:PORT]\n"
    "             [--serial-out FILE] [--default-password DIGITS]\n"
    "             [--scan-fifo PATH] [--mute] [--kermit-idle DURATION] [--record FILE]\n";

// Returns the usage status itself, so callers can report and leave with a single "return
// Uso(...)".
int Uso(const std::string& messaggio) {
  std::cerr << "velmo: " << messaggio << "\n" << kUso;
  return 2;
}

// An empty string means the option was not given. ComandoVelmo relies on that to pick defaults and
// to decide which outputs to open, so "--trace=" behaves like no --trace at all.
struct Opzioni {
  std::string dir = ".";
  std::string script;
  std::string screens;
  std::string trace;
  std::string serial;
  std::string serialOut;
  std::string password;
  std::string scanFifo;
  std::string record;
  bool mute = false;
  std::string kermitIdle;
};

// A file of the run's outputs, written as it goes.
class Uscita {
 public:
  // An empty name or "-" selects standard output, which is borrowed: proprio_ stays false and the
  // stream is never closed here. Callers for which an empty name means "no output" must test it
  // before calling.
  bool Apri(const std::string& nome) {
    if (nome.empty() || nome == "-") {
      f_ = stdout;
      return true;
    }
    f_ = std::fopen(nome.c_str(), "wb");
    proprio_ = true;
    return f_ != nullptr;
  }
  // Covers the early returns of ComandoVelmo. After Chiudi the pointer is null and nothing happens
  // here.
  ~Uscita() {
    if (proprio_ && f_) std::fclose(f_);
    else if (f_) std::fflush(f_);
  }
  void Scrivi(const std::string& s) {
    if (f_) std::fwrite(s.data(), 1, s.size(), f_);
  }
  void Byte(uint8_t b) {
    if (f_) std::fputc(b, f_);
  }
  bool Chiudi() {
    bool ok = true;
    // stdio buffers writes, so a full disk may show only at the flush; ferror also catches a
    // failure from an earlier Scrivi or Byte.
    if (f_) ok = std::fflush(f_) == 0 && !std::ferror(f_);
    // fclose stands on the left of && so that it runs even when the flush has already failed; the
    // other order would leak the stream.
    if (proprio_ && f_) ok = std::fclose(f_) == 0 && ok;
    // From here on Scrivi and Byte do nothing, and a second Chiudi returns true.
    f_ = nullptr;
    return ok;
  }
  explicit operator bool() const { return f_ != nullptr; }

 private:
  FILE* f_ = nullptr;
  bool proprio_ = false;
};

bool LeggiTutto(const std::string& nome, std::string* testo) {
  // "-" reads standard input up to its end, so the script must be complete before the run starts.
  if (nome == "-") {
    std::ostringstream s;
    s << std::cin.rdbuf();
    *testo = s.str();
    return true;
  }
  std::ifstream f(nome, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *testo = s.str();
  return true;
}

}  // namespace

int ComandoVelmo(int argc, char** argv) {
  Opzioni o;
  bool conScript = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string valore;
    bool haValore = false;
    // Splits "--name=value" at the first '=' only: "--serial=tcp:h:1" gives "--serial" and
    // "tcp:h:1", and a value may itself contain '='.
    if (a.rfind("--", 0) == 0) {
      size_t uguale = a.find('=');
      if (uguale != std::string::npos) {
        valore = a.substr(uguale + 1);
        a = a.substr(0, uguale);
        haValore = true;
      }
    }
    // Takes the value after '=' if there was one, even an empty one; otherwise it consumes the
    // next argument, whatever it looks like, and advances the loop's i through the reference
    // capture. It returns false only when the arguments have run out.
    auto Valore = [&](std::string* dove) {
      if (!haValore) {
        if (i + 1 >= argc) return false;
        valore = argv[++i];
      }
      *dove = valore;
      return true;
    };
    bool ok = true;
    // Acts at once: arguments after --help are not looked at, and errors in them are not reported.
    if (a == "--help" || a == "-h") {
      std::cout << kUso;
      return 0;
    } else if (a == "--dir") ok = Valore(&o.dir);
    else if (a == "--script") { ok = Valore(&o.script); conScript = true; }
    else if (a == "--screens") ok = Valore(&o.screens);
    else if (a == "--trace") ok = Valore(&o.trace);
    else if (a == "--serial") ok = Valore(&o.serial);
    else if (a == "--serial-out") ok = Valore(&o.serialOut);
    else if (a == "--default-password") ok = Valore(&o.password);
    else if (a == "--scan-fifo") ok = Valore(&o.scanFifo);
    else if (a == "--kermit-idle") ok = Valore(&o.kermitIdle);
    else if (a == "--record") ok = Valore(&o.record);
    else if (a == "--mute" && !haValore) o.mute = true;
    else return Uso("unknown option '" + std::string(argv[i]) + "'");
    if (!ok) return Uso("option " + a + " needs a value");
  }

  struct stat st{};
  if (::stat(o.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Uso("--dir " + o.dir + ": not a directory");
  // The call both checks and stores the password, so it has to come before the program starts.
  if (!o.password.empty() && !ImpostaPasswordPredefinita(o.password))
    return Uso("--default-password must be exactly four digits");
  // Without --serial the line follows the kind of run: the script plays the serial side in a
  // scripted run, a pseudo-terminal serves an interactive one. The next check therefore fires only
  // for an explicit "--serial script".
  if (o.serial.empty()) o.serial = conScript ? "script" : "pty";
  if (o.serial == "script" && !conScript)
    return Uso("--serial script needs --script");
  if (!o.record.empty() && conScript)
    return Uso("--record records an interactive session; it cannot be used with --script");
  uint64_t kermitIdle = kKermitIdleDefault;
  if (!o.kermitIdle.empty() && !AnalizzaDurata(o.kermitIdle, &kermitIdle))
    return Uso("--kermit-idle takes a duration such as 90s or 10m (0: no limit)");

  // The whole script is parsed before any output file is opened, because opening with "wb"
  // truncates: a bad script leaves earlier results untouched.
  std::vector<Evento> eventi;
  if (conScript) {
    std::string testo;
    if (!LeggiTutto(o.script, &testo)) return Uso("cannot read the script " + o.script);
    std::string errore;
    if (!AnalizzaScript(testo, o.script == "-" ? "stdin" : o.script, &eventi, &errore)) {
      std::cerr << "velmo: bad script: " << errore << "\n";
      return 2;
    }
  } else if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    std::cerr << "velmo: the interactive terminal needs a terminal on standard input and "
                 "output; for a headless run give a script: velmo --script FILE (or - for "
                 "standard input)\n";
    return 2;
  }

  std::string errore;
  Uscita schermi, traccia, inviati;
  // Screens are written only in a scripted run, and go to standard output when --screens is
  // missing. The trace and the sent bytes have no such default and are opened only when named.
  if (conScript && !schermi.Apri(o.screens)) return Uso("cannot create " + o.screens);
  if (!o.trace.empty() && !traccia.Apri(o.trace)) return Uso("cannot create " + o.trace);
  if (!o.serialOut.empty() && !inviati.Apri(o.serialOut)) return Uso("cannot create " + o.serialOut);
  Recorder recorder;
  if (!o.record.empty() && !recorder.Open(o.record, o.dir, CommandLineText(argc, argv), &errore))
    return Uso("--record " + o.record + ": " + errore);

  std::unique_ptr<vi630::Collegamento> linea = ApriCollegamento(o.serial, &errore);
  if (!linea) return Uso("--serial " + o.serial + ": " + errore);
  if (linea->TempoReale()) std::cerr << "velmo: serial line: " << linea->Descrizione() << "\n";

  // SIGPIPE is ignored from here on, so writing to a pipe or socket whose reader has gone returns
  // an error instead of killing the process.
  dos::ImpostaDirectory(o.dir);
  ::signal(SIGPIPE, SIG_IGN);

  vi630::Terminale t;
  // The terminal gets a raw pointer while linea keeps ownership. Declared before t, linea is
  // destroyed after it; the same order keeps traccia and inviati alive for the callbacks that
  // capture them by reference.
  t.seriale.linea = linea.get();
  t.nota = [](const std::string& n) { std::cerr << "velmo: " << n << "\n"; };
  if (traccia)
    t.traccia = [&](const std::string& l) {
      traccia.Scrivi(l);
      traccia.Scrivi("\n");
    };
  if (inviati) t.seriale.registraInviato = [&](uint8_t b) { inviati.Byte(b); };
  ImpostaKermit(t, linea.get(), o.dir, kermitIdle);

  int stato;
  std::string messaggio;
  if (conScript) {
    // The clock is told whether the line works in real time, which lets a run on a line that does
    // not go on without waiting for the PC's clock.
    t.orologio.Avvia(linea->TempoReale());
    PilotaScript pilota(std::move(eventi), [&](const std::string& s) { schermi.Scrivi(s); });
    pilota.serialeDaScript = o.serial == "script";
    t.sorgente = &pilota;
    // The empty function makes CorriProgramma run VelmoMain, the whole program.
    stato = CorriProgramma(t, {}, &messaggio);
  } else {
    OpzioniInterattive oi;
    oi.scanFifo = o.scanFifo;
    oi.muto = o.mute;
    // A null recorder tells the interactive run not to record.
    oi.recorder = o.record.empty() ? nullptr : &recorder;
    stato = CorriInterattivo(t, oi, &messaggio);
    // Finish is called with or without --record, and what it returns replaces the exit status.
    stato = recorder.Finish(t, stato);
  }
  schermi.Chiudi();
  traccia.Chiudi();
  inviati.Chiudi();
  if (stato == 1) std::cerr << "velmo: " << messaggio << "\n";
  if (stato == 3) std::cerr << "velmo: " << messaggio << "\n";
  return stato;
}

}  // namespace host
