// velmo-receive: the PC side of the terminal's downloads.
//
//   velmo-receive frame --serial SPEC --out FILE [--csv FILE] [--reject N]
//                       [--baud N] [--timeout DURATION]
//   velmo-receive raw   --serial SPEC --out FILE [--end-byte N] [--idle DURATION]
//                       [--baud N]
//
// frame: answers the terminal's readiness ETX with "?", reads its frame,
// checks the byte count and the checksum, writes the data (atomically) and
// answers "o" when they match, "k" when they do not (the terminal then tries
// again, three attempts in all).
// raw: captures a paced download until the line stays idle, writes it and
// reports the number of records.
//
// Exit status: 0 done; 1 the transfer failed or was stopped; 2 usage error;
// 130 interrupted at the PC.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/frame.h"
#include "serial/linea.h"
#include "host/ricezione.h"

namespace {

using Orologio = std::chrono::steady_clock;

volatile sig_atomic_t interrotto = 0;
void AllInterruzione(int) { interrotto = 1; }

constexpr uint64_t kMassimoGrezzo = 64ull << 20;
constexpr uint8_t kEsc = 27;

const char* kUso =
    "usage: velmo-receive frame --serial SPEC --out FILE [--csv FILE] [--reject N]\n"
    "                           [--baud N] [--timeout DURATION]\n"
    "       velmo-receive raw --serial SPEC --out FILE [--end-byte N] [--idle DURATION]\n"
    "                         [--baud N]\n"
    "SPEC: a device path (/dev/ttyUSB0), pty, tcp:HOST:PORT or tcp-listen:PORT\n";

void Messaggio(const std::string& testo) { std::cerr << "velmo-receive: " << testo << "\n"; }

int Uso(const std::string& errore) {
  Messaggio(errore);
  std::cerr << kUso;
  return 2;
}

bool Intero(const std::string& t, long minimo, long massimo, long* v) {
  if (t.empty() || t.size() > 9) return false;
  long x = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + (c - '0');
  }
  if (x < minimo || x > massimo) return false;
  *v = x;
  return true;
}

struct Opzioni {
  std::string modo, serial, out, csv;
  long rifiuta = 0, fineRecord = 13, baud = 0;
  double inattivita = 5, attesaTrama = 10;
};

std::string Secondi(double s) {
  char t[32];
  std::snprintf(t, sizeof t, "%g s", s);
  return t;
}

void Invia(serial::Linea& l, uint8_t b) { l.Scrivi(&b, 1); }

// Waits until the line has bytes, `fino` passes, or an interruption.
void Attendi(serial::Linea& l, std::optional<Orologio::time_point> fino) {
  int ms = 1000;
  if (fino) {
    auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(*fino - Orologio::now());
    ms = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(1000, resto.count() + 1)));
  }
  pollfd p{l.Fd(), POLLIN, 0};
  ::poll(&p, p.fd >= 0 ? 1 : 0, ms);
}

size_t Record(const std::vector<uint8_t>& dati, uint8_t fine) {
  size_t n = 0;
  for (uint8_t b : dati) n += b == fine;
  return n;
}

int Trama(serial::Linea& linea, const Opzioni& o) {
  host::LettoreTrama lettore;
  long respinteApposta = 0;
  int rifiutate = 0;
  bool richiestaDetta = false;
  auto ultimoByte = Orologio::now();
  auto ultimoProgresso = Orologio::now();
  Messaggio("waiting for the terminal's transfer on " + linea.Descrizione());

  auto rifiuta = [&](const std::string& perche) {
    Invia(linea, host::kRifiutata);
    ++rifiutate;
    richiestaDetta = false;
    Messaggio(perche + "; answered \"k\" (attempt " + std::to_string(rifiutate) + " of 3)");
    if (rifiutate < 3) return false;
    Messaggio("the terminal gives up after three attempts: nothing was received");
    linea.Svuota(10000);
    return true;
  };

  uint8_t buf[4096];
  for (;;) {
    if (interrotto) {
      Invia(linea, kEsc);  // tells the terminal to stop waiting
      linea.Svuota(2000);
      Messaggio("interrupted: the terminal was told to stop; nothing was written");
      return 130;
    }
    std::optional<Orologio::time_point> fino;
    if (lettore.Scartando()) fino = ultimoByte + std::chrono::milliseconds(300);
    else if (lettore.InTrama())
      fino = ultimoByte + std::chrono::milliseconds(static_cast<int64_t>(o.attesaTrama * 1000));
    size_t n = linea.Leggi(buf, sizeof buf);
    if (n == 0) {
      if (fino && Orologio::now() >= *fino) {
        bool eraInTrama = lettore.InTrama();
        if (lettore.Silenzio() == host::EventoTrama::Sbagliata && eraInTrama &&
            rifiuta("frame rejected: " + lettore.Motivo() + " (no byte for " +
                    Secondi(o.attesaTrama) + ")"))
          return 1;
        continue;
      }
      if (linea.Fd() < 0) {
        Messaggio("the line " + linea.Descrizione() + " is gone; nothing was received");
        return 1;
      }
      Attendi(linea, fino);
      continue;
    }
    ultimoByte = Orologio::now();
    for (size_t i = 0; i < n; ++i) {
      switch (lettore.Aggiungi(buf[i])) {
        case host::EventoTrama::Nessuno:
          break;
        case host::EventoTrama::Richiesta:
          Invia(linea, host::kPronto);
          if (!richiestaDetta) Messaggio("the terminal is ready to send; answered \"?\"");
          richiestaDetta = true;
          break;
        case host::EventoTrama::EscTerminale:
          Messaggio("transfer stopped at the terminal (ESC); nothing was received");
          return 1;
        case host::EventoTrama::Sbagliata:
          if (rifiuta("frame rejected: " + lettore.Motivo())) return 1;
          break;
        case host::EventoTrama::Completa: {
          const auto& dati = lettore.Dati();
          std::string conti = std::to_string(dati.size()) + " bytes, " +
                              std::to_string(Record(dati, '\n')) + " records, checksum " +
                              std::to_string(lettore.Checksum());
          if (respinteApposta < o.rifiuta) {
            ++respinteApposta;
            if (rifiuta("frame received (" + conti + ") and rejected on purpose (--reject " +
                        std::to_string(o.rifiuta) + ")"))
              return 1;
            break;
          }
          std::string errore;
          bool scritto = host::ScriviAtomico(o.out, dati, &errore);
          if (scritto && !o.csv.empty()) {
            std::string csv = host::CsvDaEsportazione(dati);
            scritto = host::ScriviAtomico(o.csv, {csv.begin(), csv.end()}, &errore);
          }
          if (!scritto) {
            // The data did not reach the PC: stop the terminal, so that it
            // does not offer to clear its data.
            Invia(linea, kEsc);
            linea.Svuota(2000);
            Messaggio(errore + "; the terminal was told to stop");
            return 1;
          }
          Invia(linea, host::kAccettata);
          bool consegnato = linea.Svuota(10000);
          Messaggio("frame received and checked (" + conti + "); answered \"o\"; wrote " +
                    o.out + (o.csv.empty() ? "" : " and " + o.csv));
          if (!consegnato) Messaggio("the terminal has not read the answer yet");
          return 0;
        }
      }
    }
    if (lettore.InTrama() && lettore.NumeroByte() > 0 &&
        Orologio::now() - ultimoProgresso >= std::chrono::seconds(1)) {
      ultimoProgresso = Orologio::now();
      Messaggio("receiving: " + std::to_string(lettore.Ricevuti()) + " of " +
                std::to_string(lettore.NumeroByte()) + " bytes");
    }
  }
}

int Grezzo(serial::Linea& linea, const Opzioni& o) {
  std::vector<uint8_t> dati;
  Messaggio("waiting for the terminal's download on " + linea.Descrizione());
  auto ultimoByte = Orologio::now();
  auto ultimoProgresso = Orologio::now();
  auto inattivita = std::chrono::milliseconds(static_cast<int64_t>(o.inattivita * 1000));
  uint8_t buf[4096];
  uint8_t fine = static_cast<uint8_t>(o.fineRecord);
  bool fermato = false;
  for (;;) {
    if (interrotto) {
      fermato = true;
      break;
    }
    size_t n = linea.Leggi(buf, sizeof buf);
    if (n > 0) {
      if (dati.empty()) Messaggio("receiving");
      if (dati.size() + n > kMassimoGrezzo) {
        Messaggio("more than " + std::to_string(kMassimoGrezzo) +
                  " bytes without a pause: stopped, nothing was written");
        return 1;
      }
      dati.insert(dati.end(), buf, buf + n);
      ultimoByte = Orologio::now();
      if (ultimoByte - ultimoProgresso >= std::chrono::seconds(1)) {
        ultimoProgresso = ultimoByte;
        Messaggio("received " + std::to_string(Record(dati, fine)) + " records (" +
                  std::to_string(dati.size()) + " bytes)");
      }
      continue;
    }
    if (!dati.empty() && Orologio::now() - ultimoByte >= inattivita) break;
    if (linea.Fd() < 0) {
      if (dati.empty()) {
        Messaggio("the line " + linea.Descrizione() + " is gone; nothing was received");
        return 1;
      }
      break;
    }
    Attendi(linea, dati.empty() ? std::nullopt
                                : std::optional<Orologio::time_point>(ultimoByte + inattivita));
  }
  if (dati.empty()) {
    Messaggio("interrupted: nothing was received");
    return 130;
  }
  std::string errore;
  if (!host::ScriviAtomico(o.out, dati, &errore)) {
    Messaggio(errore);
    return 1;
  }
  size_t record = Record(dati, fine);
  Messaggio("wrote " + o.out + ": " + std::to_string(record) + " records (" +
            std::to_string(dati.size()) + " bytes)" + (fermato ? ", interrupted" : ""));
  if (dati.back() != fine) Messaggio("the last record has no end byte");
  std::cout << record << " records, " << dati.size() << " bytes\n";
  return fermato ? 130 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty() || a[0] == "--help" || a[0] == "-h") {
    std::cerr << kUso;
    return a.empty() ? 2 : 0;
  }
  Opzioni o;
  o.modo = a[0];
  if (o.modo != "frame" && o.modo != "raw") return Uso("unknown mode \"" + o.modo + "\"");
  bool grezzo = o.modo == "raw";
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& opz = a[i];
    if (i + 1 >= a.size()) return Uso(opz + " needs a value");
    const std::string& v = a[++i];
    long x;
    if (opz == "--serial") o.serial = v;
    else if (opz == "--out") o.out = v;
    else if (opz == "--csv" && !grezzo) o.csv = v;
    else if (opz == "--reject" && !grezzo) {
      if (!Intero(v, 0, 1000, &o.rifiuta)) return Uso("--reject needs a number of attempts");
    } else if (opz == "--timeout" && !grezzo) {
      if (!host::LeggiDurata(v, &o.attesaTrama) || o.attesaTrama <= 0)
        return Uso("--timeout needs a duration such as 10s");
    } else if (opz == "--end-byte" && grezzo) {
      if (!Intero(v, 0, 255, &o.fineRecord)) return Uso("--end-byte needs a byte value 0 to 255");
    } else if (opz == "--idle" && grezzo) {
      if (!host::LeggiDurata(v, &o.inattivita) || o.inattivita <= 0)
        return Uso("--idle needs a duration such as 5s or 500ms");
    } else if (opz == "--baud") {
      static const long kBaud[] = {150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600};
      if (!Intero(v, 1, 115200, &x) || std::find(std::begin(kBaud), std::end(kBaud), x) == std::end(kBaud))
        return Uso("--baud must be one of 150 300 600 1200 2400 4800 9600 19200 38400 57600");
      o.baud = x;
    } else {
      return Uso("unknown option " + opz + " for " + o.modo);
    }
  }
  if (o.serial.empty()) return Uso("--serial SPEC is required");
  if (o.out.empty()) return Uso("--out FILE is required");
  if (o.serial == "none" || o.serial == "script")
    return Uso("--serial " + o.serial + " has no terminal on it");

  std::string errore;
  std::unique_ptr<serial::Linea> linea = serial::ApriLinea(o.serial, &errore);
  if (!linea) return Uso("--serial " + o.serial + ": " + errore);
  linea->nota = [](const std::string& n) { Messaggio(n); };
  if (o.serial == "pty") Messaggio("serial line: " + linea->Descrizione());
  // The terminal's settings for each download: 57600 8N1 for the framed
  // transfer, 19200 8N1 for the raw download.
  serial::Impostazioni s;
  s.baud = o.baud ? static_cast<unsigned>(o.baud) : grezzo ? 19200 : 57600;
  linea->Applica(s);

  struct sigaction sa{};
  sa.sa_handler = AllInterruzione;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  return grezzo ? Grezzo(*linea, o) : Trama(*linea, o);
}
