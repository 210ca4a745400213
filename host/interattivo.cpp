// A plain line-mode terminal front end: the display is redrawn below a
// frame whenever it changes, keys come raw from the PC keyboard.
//   digits, letters, "." ...  themselves      Enter      ENT
//   Esc                       ESC             Backspace  BS
//   Left / Right arrows       <- / ->         F1..F8     F1..F8
//   Ctrl-B                    scan a code     Ctrl-X     code 27 (ends the program at the menu)
#include "host/interattivo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "host/corsa.h"

namespace host {

namespace {

// Kept at file scope because AlSegnale takes no context; it holds valid settings only once Grezzo
// has run, which g_grezzo records.
termios g_originale;
bool g_grezzo = false;

// Puts back the saved terminal settings and shows the cursor. The flag makes a second call skip
// the settings, and TCSAFLUSH throws away typed input that has not been read yet.
void Ripristina() {
  if (g_grezzo) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_originale);
    g_grezzo = false;
  }
  const char mostra[] = "\x1b[?25h\n";
  (void)!::write(STDOUT_FILENO, mostra, sizeof mostra - 1);
}

// Keeps to tcsetattr, write and _exit, which may be called inside a signal handler. No destructors
// run, so the terminal must be restored here; SIGINT (2) gives exit status 130.
void AlSegnale(int s) {
  if (g_grezzo) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_originale);
  const char m[] = "\x1b[?25h\nvelmo: interrupted\n";
  (void)!::write(STDOUT_FILENO, m, sizeof m - 1);
  ::_exit(128 + s);
}

void Grezzo() {
  ::tcgetattr(STDIN_FILENO, &g_originale);
  termios t = g_originale;
  cfmakeraw(&t);
  // cfmakeraw turns output processing off; with it back on, a plain "\n" still returns to the
  // first column.
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ISIG;  // Ctrl-C still interrupts
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
  g_grezzo = true;
}

// Bytes go from Leggi into attesa_, and Interpreta turns them into key codes on t.tastiera.coda.
// In the other direction, Disegna runs when display.versione differs from the version last drawn.
class PilotaTastiera final : public vi630::Sorgente {
 public:
  explicit PilotaTastiera(const OpzioniInterattive& o) : o_(o) {}

  void Aggiorna(vi630::Terminale& t) override {
    if (t.ingressoPronto) {
      t.ingressoPronto = false;
      Leggi(t);
    }
    // Limits redraws to one per 30'000 clock units. A change that comes too soon is not lost: the
    // versions still differ, so a later call draws it.
    if (t.display.versione != disegnato_ && t.orologio.adesso >= ultimoDisegno_ + 30'000) Disegna(t);
  }
  void Poll(vi630::Terminale& t) override { Aggiorna(t); }
  void AttendiTasto(vi630::Terminale& t) override {
    // Ignores the redraw interval, since the screen must be current before a sleep that has no
    // time limit.
    if (t.display.versione != disegnato_) Disegna(t);
    t.Dormi(std::nullopt, {STDIN_FILENO});
    t.ingressoPronto = false;
    Leggi(t);
  }
  // Draws unconditionally, so a last change held back by the redraw interval still shows.
  void Fine(vi630::Terminale& t) override { Disegna(t); }

 private:
  void Leggi(vi630::Terminale& t) {
    pollfd pronto{STDIN_FILENO, POLLIN, 0};
    // The zero timeout keeps the read below from blocking when no input is there.
    if (::poll(&pronto, 1, 0) <= 0) return;
    char buf[64];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      if (n == 0) throw vi630::FineDelProgramma{0, "standard input closed"};
      return;
    }
    attesa_.append(buf, static_cast<size_t>(n));
    // A lone ESC byte is either the Esc key or the start of a split arrow or function key
    // sequence, so the rest gets 30 ms to arrive.
    if (attesa_ == "\x1b") {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 30) > 0) {
        n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) attesa_.append(buf, static_cast<size_t>(n));
      }
    }
    Interpreta(t);
  }

  void Interpreta(vi630::Terminale& t) {
    // F1 to F4 have two entries each because terminals differ: "\x1bOP" and "\x1b[11~" both give
    // 134.
    static const struct { const char* seq; int tasto; } kSeq[] = {
        {"\x1b[D", 17},   {"\x1b[C", 16},   {"\x1bOP", 134},  {"\x1bOQ", 135},
        {"\x1bOR", 136},  {"\x1bOS", 137},  {"\x1b[11~", 134}, {"\x1b[12~", 135},
        {"\x1b[13~", 136}, {"\x1b[14~", 137}, {"\x1b[15~", 138}, {"\x1b[17~", 139},
        {"\x1b[18~", 140}, {"\x1b[19~", 141}};
    while (!attesa_.empty()) {
      unsigned char c = static_cast<unsigned char>(attesa_[0]);
      if (c == 0x1b) {
        bool trovato = false;
        for (const auto& s : kSeq) {
          size_t l = std::strlen(s.seq);
          if (attesa_.compare(0, l, s.seq) == 0) {
            t.tastiera.coda.push_back(s.tasto);
            attesa_.erase(0, l);
            trovato = true;
            break;
          }
        }
        if (trovato) continue;
        // Only the ESC is consumed, so ESC followed by "a" queues 132 and then 97.
        if (attesa_.size() == 1 || attesa_[1] != '[') {
          t.tastiera.coda.push_back(132);  // Esc alone: ESC
          attesa_.erase(0, 1);
          continue;
        }
        // An unknown sequence: drop it up to its final byte.
        size_t fine = 2;
        while (fine < attesa_.size() && (attesa_[fine] < 0x40 || attesa_[fine] > 0x7e)) ++fine;
        // For "\x1b[3~", fine stops at 3 and four bytes go. If no final byte is there, erase
        // clamps and empties the buffer.
        attesa_.erase(0, fine + 1);
        continue;
      }
      attesa_.erase(0, 1);
      // Enter and Backspace each arrive as one of two bytes, depending on the terminal. Control
      // bytes not tested for here are dropped.
      if (c == '\r' || c == '\n') t.tastiera.coda.push_back(13);
      else if (c == 127 || c == 8) t.tastiera.coda.push_back(8);
      else if (c == 0x18) t.tastiera.coda.push_back(27);
      else if (c == 0x02) Scansione(t);
      else if (c >= 32) t.tastiera.coda.push_back(c);
    }
  }

  void Scansione(vi630::Terminale& t) {
    // The line needs normal mode for echo and editing, and because in raw mode Enter sends "\r",
    // which getline does not take as an end.
    Ripristina();
    std::cout << "scan> " << std::flush;
    std::string codice;
    std::getline(std::cin, codice);
    Grezzo();
    if (!t.scanner.acceso) messaggio_ = "scanner is off: the scan is ignored";
    else {
      t.scanner.pendente = codice;
      messaggio_ = "scanned: " + codice;
    }
    // The prompt has spoiled the frame while display.versione may be unchanged, so this forces a
    // redraw.
    disegnato_ = ~0ull;
  }

  // Builds the whole screen in one string and sends it with one write, which limits flicker.
  void Disegna(vi630::Terminale& t) {
    std::string s = "\x1b[H\x1b[2J\x1b[?25l+--------------------+\r\n";
    for (int r = 1; r <= 8; ++r) s += "|" + t.display.RigaUtf8(r) + "|\r\n";
    s += "+--------------------+\r\n";
    char stato[400];
    std::snprintf(stato, sizeof stato,
                  "cursor %d,%d %s  font %s  scanner %s\r\nserial %s %s %s  sent %llu received %llu\r\n",
                  t.display.colonna, t.display.riga, t.display.cursoreVisibile ? "shown" : "hidden",
                  t.display.fontPiccolo ? "small" : "large", t.scanner.acceso ? "on" : "off",
                  t.seriale.linea ? t.seriale.linea->Descrizione().c_str() : "-",
                  t.seriale.impostazioni.Testo().c_str(), t.seriale.aperta ? "open" : "closed",
                  static_cast<unsigned long long>(t.seriale.inviati),
                  static_cast<unsigned long long>(t.seriale.ricevuti));
    s += stato;
    s += "keys: Enter=ENT Esc=ESC Backspace=BS arrows F1-F8  Ctrl-B scan  Ctrl-X end (27)\r\n";
    if (!messaggio_.empty()) s += messaggio_ + "\r\n";
    if (t.display.cursoreVisibile) {
      char pos[32];
      // The frame takes the first screen row and column, so riga 1, colonna 1 lands on row 2,
      // column 2.
      std::snprintf(pos, sizeof pos, "\x1b[%d;%dH\x1b[?25h", t.display.riga + 1, t.display.colonna + 1);
      s += pos;
    }
    (void)!::write(STDOUT_FILENO, s.data(), s.size());
    disegnato_ = t.display.versione;
    ultimoDisegno_ = t.orologio.adesso;
  }

  OpzioniInterattive o_;
  std::string attesa_;
  std::string messaggio_;
  // All ones stands for "nothing drawn yet", so the first check finds a difference.
  uint64_t disegnato_ = ~0ull;
  uint64_t ultimoDisegno_ = 0;
};

}  // namespace

int CorriInterattivo(vi630::Terminale& t, const OpzioniInterattive& o, std::string* messaggio) {
  PilotaTastiera pilota(o);
  t.sorgente = &pilota;
  t.fdIngresso = {STDIN_FILENO};
  t.orologio.Avvia(true);
  t.orologio.ImpostaDataDalSistema();
  if (!o.muto) t.suono.suona = [](const vi630::Tono&) { (void)!::write(STDOUT_FILENO, "\a", 1); };
  ::signal(SIGINT, AlSegnale);
  ::signal(SIGTERM, AlSegnale);
  // Comes after the handlers are installed, so an interrupt cannot leave the terminal raw.
  Grezzo();
  int stato = CorriProgramma(t, {}, messaggio);
  Ripristina();
  return stato;
}

}  // namespace host
