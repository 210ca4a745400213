// The simulated VI630: its devices, its clock and the interrupt dispatcher
// that serves the firmware entry point. Each device lives in a file of its
// own; the dispatcher's table (interrupts.cpp) maps every firmware function
// to the device that serves it.
//
// Time is virtual: polls and waits advance the terminal's clock by fixed
// costs. In real-time mode (interactive, or a real serial peer) the clock is
// kept in step with the wall clock by sleeping, never by spinning.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/regs.h"
#include "serial/line.h"

namespace vi630 {

class Terminale;

// Costs in virtual microseconds.
inline constexpr uint64_t kCostoPoll = 28;        // scanner read, key test, serial receive
inline constexpr uint64_t kMicrosecondiPerPasso = 1;  // one empty loop step of a busy wait
inline constexpr uint64_t kDurataPassoTono = 50'000;  // one length step of a tone

// ---- clock (clock.cpp)
class Orologio {
 public:
  uint64_t adesso = 0;  // virtual microseconds since the terminal started
  bool tempoReale = false;

  void Avvia(bool tempoReale);
  // The terminal's date and time at virtual time `istante` reads `quando`.
  void ImpostaData(const std::tm& quando, uint64_t istante);
  void ImpostaDataDalSistema();
  std::tm DataOra() const;  // local broken-down time now
  // Real time: microseconds since Avvia on the wall clock.
  uint64_t Muro() const;
  // Real time: the wall clock ran `us` past virtual time in work the
  // terminal cannot account for; virtual time stays where it is and the
  // wall clock's origin moves on, as if the terminal had been held that long.
  void Hold(uint64_t us);
  // The virtual microsecond, modulo one second, at which the date's seconds
  // tick.
  uint64_t Phase() const;

 private:
  int64_t baseSecondi_ = 946684800;  // 2000-01-01 00:00:00 at adesso == 0
  int64_t baseMicroResto_ = 0;
  int64_t muroInizio_ = 0;
};

// ---- display (display.cpp)
struct Display {
  static constexpr int kColonne = 20, kRighe = 8;
  std::array<std::array<uint8_t, kColonne>, kRighe> celle;
  int colonna = 1, riga = 1;  // cursor, from 1
  bool cursoreVisibile = true;
  bool fontPiccolo = true;
  int fontCaricato = 1;
  uint64_t versione = 0;  // changes whenever anything visible changes

  Display();
  void Gotoxy(int c, int r);
  // Output at the cursor: CR to column 1, LF to the next row, BS one column
  // back, BEL sounds; every other byte is a glyph. After column 20 the cursor
  // goes to column 1 of the next row; past row 8 the display scrolls.
  void Putch(uint8_t b, Terminale& t);
  void NuovaRiga();
  std::string RigaUtf8(int r) const;  // r from 1
};

// ---- keypad (keypad.cpp)
struct Tastiera {
  std::deque<int> coda;
  bool segnalato = false;  // the first key was already reported by a key test
};

// ---- scanner (scanner.cpp)
struct Scanner {
  bool acceso = false;
  std::optional<std::string> pendente;  // decoded code waiting for the next poll
  uint8_t bl = 0x13, ah = 0x00, bh = 0x00;  // status bytes of the pending code
  void Leggi(Terminale& t, REGS& in, REGS& out, SREGS& seg);
  void Accendi(Terminale& t, bool acceso);
};

// ---- beeper, buzzer, volume (beeper.cpp)
struct Tono {
  int passo = 0;    // pitch step AX (0 high .. 9 low)
  int durata = 0;   // length step BX
  uint64_t istante = 0;
  bool udibile = true;
};
struct Suono {
  bool buzzerAcceso = true;
  int volume = 2;
  std::optional<Tono> ultimo;
  uint64_t toni = 0;
  std::function<void(const Tono&)> suona;  // the front end's bell, when any
  void Beep(Terminale& t, const REGS& in);
};

// ---- serial port (serial.cpp)
// The port's line settings, with the settings byte as last programmed.
struct ImpostazioniSeriali : serial::Impostazioni {
  uint8_t byte = 0xA1;
};

// What the port is wired to: a serial line of the PC side (none, script, a
// pty, a device, a TCP peer).
using Collegamento = serial::Linea;

struct PortaSeriale {
  static constexpr size_t kBufferTrasmissione = 16;
  static constexpr size_t kBufferRicezione = 64 * 1024;

  ImpostazioniSeriali impostazioni;
  bool aperta = false;
  Collegamento* linea = nullptr;
  std::deque<std::pair<uint8_t, uint64_t>> trasmissione;  // byte, when it has left
  double fineUltimo = 0;  // when the last queued byte leaves the line (exact, in us)
  std::deque<uint8_t> ricezione;
  uint64_t inviati = 0, ricevuti = 0, persi = 0;
  std::function<void(uint8_t)> registraInviato;  // --serial-out and tests
  // Every run of bytes that joins the receive buffer, in order (the session
  // recorder).
  std::function<void(const uint8_t*, size_t)> recordReceived;
  // A replayable run: bytes read from the line while the port is open, kept
  // until the program's next receive poll.
  std::deque<uint8_t> staged;

  void Comando(Terminale& t, REGS& in, REGS& out);   // INT 21h function 1Ch
  void Servizio(Terminale& t, REGS& in, REGS& out);  // INT 33h
  void Invia(Terminale& t, uint8_t b);
  // Bytes that have left the transmit buffer by now go to the line.
  void Scarica(Terminale& t);
  // Everything still buffered goes out (end of the run).
  void Svuota(Terminale& t);
  // Bytes from the line join the receive buffer (dropped while closed).
  void Arrivo(Terminale& t, const uint8_t* dati, size_t n);
  // Reads what the line has: into the receive buffer, or in a replayable
  // run into `staged`.
  void LeggiLinea(Terminale& t);
  // A replayable run's receive poll: the staged bytes join the receive
  // buffer (while the port is open).
  void Admit();
  // Virtual time at which the next queued byte leaves, if any.
  std::optional<uint64_t> ProssimaUscita() const;
};

// ---- Kermit server mode (kermit.cpp)
inline constexpr int kTastoEsc = 132;  // the keypad's ESC key

struct ServerKermit {
  // Serves the line until the client ends the mode; empty: no client can
  // reach the terminal, and the mode ends at once.
  std::function<void(Terminale&)> servi;
  // While the mode runs: what the server has done so far, for the front
  // end's status line.
  bool active = false;
  uint64_t bytes = 0;                   // over the line, both ways
  std::optional<uint64_t> silence;      // microseconds since the client's last byte
  void Attiva(Terminale& t);
  // The server's poll of the terminal while the mode runs (the server calls
  // it at least ten times a second): the clock catches up with the wall
  // clock, the front end brings its input in and draws, and the keypad is
  // looked at. True when ESC was pressed: it ends the mode. Other keys stay
  // in the keypad for the program.
  bool Turn(Terminale& t);
};

// What drives the terminal from outside: the script of a headless run or the
// person at the PC.
class Sorgente {
 public:
  virtual ~Sorgente() = default;
  // Brings in every event due by now.
  virtual void Aggiorna(Terminale& t) = 0;
  // The program polls (scanner read, key test, serial receive).
  virtual void Poll(Terminale& t) = 0;
  // The program blocks for a key: on return a key is waiting (or the call
  // does not return).
  virtual void AttendiTasto(Terminale& t) = 0;
  virtual void TastoPreso(Terminale&) {}
  virtual void ScansioneFinita(Terminale&, bool consegnata) { (void)consegnata; }
  // Real time: the clock is about to sleep until `fino` (none: until input).
  // A front end shows what is pending before the wait.
  virtual void PrimaDiDormire(Terminale&, std::optional<uint64_t> fino) { (void)fino; }
  // The program ends (a pending screen is written).
  virtual void Fine(Terminale&) {}
  // The Kermit server mode polls the keypad (it is not waiting for input:
  // the mode ends on its own). By default, as Aggiorna.
  virtual void PollDuringKermit(Terminale& t) { Aggiorna(t); }
};

class Terminale {
 public:
  Orologio orologio;
  Display display;
  Tastiera tastiera;
  Scanner scanner;
  Suono suono;
  PortaSeriale seriale;
  ServerKermit kermit;
  Sorgente* sorgente = nullptr;
  // Real time: the front end's input (keys, scans) that wakes the clock's
  // sleeps; `ingressoPronto` is set when one of them became readable.
  std::vector<int> fdIngresso;
  bool ingressoPronto = false;
  // A live run recorded for a headless replay (velmo --record): virtual time
  // never jumps ahead to catch up with the wall clock (the terminal is held
  // instead), and bytes from the line join the receive buffer only at the
  // program's receive polls, so that the run's virtual timeline is the one a
  // scripted run of the same events follows.
  bool replayable = false;

  // The interrupt log and notes for the person running the simulator.
  std::function<void(const std::string&)> traccia;
  bool traceNames = false;  // each line of the log also names the operation ("; serial send")
  std::function<void(const std::string&)> nota;

  // Firmware entry point.
  void Interrupt(int numero, REGS& in, REGS& out, SREGS& seg);
  // Console.
  void Gotoxy(int c, int r) { display.Gotoxy(c, r); }
  void Putch(uint8_t b) { display.Putch(b, *this); }
  int Getch();
  int Kbhit();
  std::tm OraLocale();
  void AttesaAttiva(uint64_t passi);

  // Advances the clock by `us` (a cost or a wait); in real time sleeps to
  // keep in step with the wall clock.
  void Avanza(uint64_t us);
  void AvanzaFinoA(uint64_t istante);
  // Real time: sleeps until `istante` (none: without a limit) or until input
  // arrives on one of `fds`, sending what leaves the transmit buffer on the
  // way.
  void Dormi(std::optional<uint64_t> istante, const std::vector<int>& fds);
  // Work that must happen whenever the clock moves: transmit buffer, line.
  void Servizi();
  // Real time: virtual time is behind the wall clock at `muro`; it jumps
  // there, or in a replayable run the terminal is held.
  void CatchUp(uint64_t muro);

  void Nota(const std::string& testo) {
    if (nota) nota(testo);
  }

 private:
  void Traccia(uint64_t quando, int numero, const REGS& in, const REGS* out);
  std::set<std::pair<int, int>> sconosciuti_;
  friend struct Scanner;
};

}  // namespace vi630

namespace vi630 {

// Thrown through the program logic to end a run from inside it: the program
// could not write a file (stato 1), or the script ran out while the program
// waited for input (stato 3). Only the run's outermost frame catches it.
struct FineDelProgramma {
  int stato;
  std::string messaggio;
};

// What a firmware call does, in a few words ("serial send", "scanner on"),
// from its interrupt number and the registers going in.
const char* OperationName(int number, const REGS& in);

// The platform back-end served by a simulated terminal.
class BackendSimulato;
void InstallaTerminale(Terminale* t);

}  // namespace vi630
