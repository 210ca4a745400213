// The interactive terminal: a full-screen text UI (ncurses) that draws the
// simulated VI630 inside its bezel and feeds it from the PC keyboard, a scan
// prompt and a named pipe of scans, in real time.
//
// Input is taken only where the terminal looks for it (a poll, a key read,
// a sleep of the clock), never by a thread: keys, scans and signals all come
// through descriptors the clock's sleep waits on, so an idle program sleeps.
// A frame is drawn whole, when something shown changed, at most about 60
// times a second, and always before the program blocks or the clock sleeps.
#include "host/interactive.h"

#include <curses.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <term.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "host/run.h"
#include "host/recorder.h"
#include "host/terminal_ui.h"
#include "platform/cp437.h"

namespace host {

namespace {

using namespace host::ui;

constexpr uint64_t kIntervalloFrame = 16'667;   // at most 60 frames a second
constexpr uint64_t kDurataLampo = 300'000;      // a tone's mark stays this long
constexpr uint64_t kDurataNota = 8'000'000;     // a note stays this long
constexpr size_t kMassimoRigaFifo = 4096;

// The PC's monotonic clock in microseconds.
uint64_t WallMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// ---- restoring the user's terminal, also from a signal handler

termios g_termiosOriginale;
bool g_haTermios = false;
volatile sig_atomic_t g_schermoAttivo = 0;
char g_ripristino[256];  // escape sequences that leave the UI's modes
size_t g_lunghezzaRipristino = 0;
int g_pipeSegnali[2] = {-1, -1};
volatile sig_atomic_t g_segnale = 0;
struct sigaction g_vecchioWinch, g_vecchioSegv, g_vecchioAbrt, g_vecchioBus, g_vecchioFpe;

void AggiungiRipristino(const char* nome) {
  char* s = tigetstr(const_cast<char*>(nome));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  size_t n = std::strlen(s);
  if (g_lunghezzaRipristino + n >= sizeof g_ripristino) return;
  std::memcpy(g_ripristino + g_lunghezzaRipristino, s, n);
  g_lunghezzaRipristino += n;
}

// Async-signal-safe: puts the terminal back as it was without ncurses.
void RipristinoDiEmergenza() {
  if (!g_schermoAttivo) return;
  g_schermoAttivo = 0;
  if (g_lunghezzaRipristino) (void)!::write(STDOUT_FILENO, g_ripristino, g_lunghezzaRipristino);
  (void)!::write(STDOUT_FILENO, "\r\n", 2);
  if (g_haTermios) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_termiosOriginale);
}

void Sveglia() {
  if (g_pipeSegnali[1] >= 0) {
    int e = errno;
    (void)!::write(g_pipeSegnali[1], "!", 1);
    errno = e;
  }
}

void AlSegnaleDiFine(int s) {
  if (g_segnale) {
    // A second signal: the program is not reaching its next input point.
    RipristinoDiEmergenza();
    const char m[] = "velmo: interrupted\n";
    (void)!::write(STDERR_FILENO, m, sizeof m - 1);
    ::_exit(128 + s);
  }
  g_segnale = s;
  Sveglia();
}

void AlRidimensionamento(int s) {
  if (g_vecchioWinch.sa_handler != SIG_DFL && g_vecchioWinch.sa_handler != SIG_IGN) {
    if (g_vecchioWinch.sa_flags & SA_SIGINFO) g_vecchioWinch.sa_sigaction(s, nullptr, nullptr);
    else g_vecchioWinch.sa_handler(s);
  }
  Sveglia();
}

struct sigaction* VecchiaAzione(int s) {
  switch (s) {
    case SIGSEGV: return &g_vecchioSegv;
    case SIGABRT: return &g_vecchioAbrt;
    case SIGBUS: return &g_vecchioBus;
    default: return &g_vecchioFpe;
  }
}

// A crash: the terminal is restored, then the signal goes on to whoever
// handled it before (the default action, or a sanitizer's report).
void AlCrollo(int s) {
  RipristinoDiEmergenza();
  const char m[] = "velmo: the program crashed\n";
  (void)!::write(STDERR_FILENO, m, sizeof m - 1);
  ::sigaction(s, VecchiaAzione(s), nullptr);
  ::raise(s);
}

void Installa(int s, void (*f)(int), struct sigaction* vecchio, int flag = 0) {
  struct sigaction a{};
  a.sa_handler = f;
  sigemptyset(&a.sa_mask);
  a.sa_flags = flag;
  ::sigaction(s, &a, vecchio);
}

void RipristinoAllUscita() {
  if (g_schermoAttivo) {
    endwin();
    g_schermoAttivo = 0;
  }
}

// ---- the front end

class Interfaccia final : public vi630::Sorgente {
 public:
  explicit Interfaccia(const OpzioniInterattive& o) : o_(o) {}
  ~Interfaccia() override { Chiudi(); }

  bool Apri(vi630::Terminale& t, std::string* errore);
  void Chiudi();

  void Aggiorna(vi630::Terminale& t) override;
  void Poll(vi630::Terminale& t) override;
  void AttendiTasto(vi630::Terminale& t) override;
  void ScansioneFinita(vi630::Terminale& t, bool consegnata) override;
  void PrimaDiDormire(vi630::Terminale& t, std::optional<uint64_t> fino) override;
  void Fine(vi630::Terminale& t) override;

  // A note on the note line; `registra`: also on standard error at the end
  // (the simulator's notes, as a headless run gives them).
  void Nota(const vi630::Terminale& t, const std::string& testo, bool allarme = false,
            bool registra = false);
  void Campanello() {
    if (!o_.muto && g_schermoAttivo) beep();
  }
  const std::vector<std::string>& Note() const { return registro_; }
  int Interruzione() const { return interrotto_ ? interrotto_ : g_segnale; }

 private:
  void LeggiIngresso(vi630::Terminale& t);
  void LeggiFifo(vi630::Terminale& t);
  void Chiave(vi630::Terminale& t, wint_t c, bool funzione);
  void ChiavePrompt(vi630::Terminale& t, wint_t c, bool funzione);
  void Scansione(vi630::Terminale& t, const std::string& codice);
  void Consegna(vi630::Terminale& t);
  void Interrompi();
  bool DaDisegnare(const vi630::Terminale& t) const;
  void Disegna(vi630::Terminale& t);
  void Presenta();  // the frame goes to the screen
  void DisegnaStato(vi630::Terminale& t, int y0, int x0);
  void Scrivi(int y, int x, const std::string& testo, attr_t attributi = A_NORMAL, short coppia = 0);
  uint64_t ProssimoSecondo(uint64_t adesso) const;

  OpzioniInterattive o_;
  SCREEN* schermo_ = nullptr;
  bool colori_ = false;
  int fifo_ = -1;
  bool fifoCreata_ = false;
  std::string rigaFifo_;
  std::vector<int> fd_;

  struct InAttesa {
    std::string codice;
    int simbologia;
  };
  std::deque<InAttesa> scansioni_;
  bool promptAperto_ = false;
  std::string prompt_;  // UTF-8 as typed
  int simbologia_ = SimbologiaPredefinita();

  std::string nota_;
  bool notaAllarme_ = false;
  uint64_t notaFine_ = 0;
  std::vector<std::string> registro_;
  int interrotto_ = 0;

  // What the last frame showed.
  bool disegnato_ = false;
  bool sporco_ = true;
  uint64_t versione_ = 0;
  bool scanner_ = false, aperta_ = false;
  uint64_t inviati_ = 0, ricevuti_ = 0, toni_ = 0;
  uint64_t ultimoFrame_ = 0;
  uint64_t lastFrameWall_ = 0;  // the same frame on the PC's clock
  uint64_t prossimo_ = 0;  // when the frame must be drawn again (clock, marks)
  uint64_t fase_ = 0;      // the virtual microsecond at which the clock's seconds tick
  int cursore_ = -1;
  bool hupInstalled_ = false;
  // What the last frame showed of the Kermit server mode.
  bool kermitActive_ = false;
  uint64_t kermitBytes_ = 0;
  std::optional<uint64_t> kermitSeconds_;
};

bool Interfaccia::Apri(vi630::Terminale& t, std::string* errore) {
  if (!o_.scanFifo.empty()) {
    struct stat st{};
    if (::stat(o_.scanFifo.c_str(), &st) == 0) {
      if (!S_ISFIFO(st.st_mode)) {
        *errore = "--scan-fifo " + o_.scanFifo + ": exists and is not a named pipe";
        return false;
      }
    } else if (::mkfifo(o_.scanFifo.c_str(), 0600) != 0) {
      *errore = "--scan-fifo " + o_.scanFifo + ": cannot create it: " + std::strerror(errno);
      return false;
    } else {
      fifoCreata_ = true;
    }
    // Opened for writing too, so the pipe never reports a hang-up when a
    // writer closes it: each writer's lines just arrive.
    fifo_ = ::open(o_.scanFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo_ < 0) {
      *errore = "--scan-fifo " + o_.scanFifo + ": " + std::strerror(errno);
      return false;
    }
  }
  if (::pipe2(g_pipeSegnali, O_NONBLOCK | O_CLOEXEC) != 0) {
    *errore = std::string("cannot create a pipe: ") + std::strerror(errno);
    return false;
  }

  // Only the character type follows the user's locale: numbers the program
  // prints keep their decimal point.
  ::setlocale(LC_CTYPE, "");
  bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!utf8 && ::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) utf8 = true;

  g_haTermios = ::tcgetattr(STDIN_FILENO, &g_termiosOriginale) == 0;
  schermo_ = ::newterm(nullptr, stdout, stdin);
  if (schermo_ == nullptr) {
    const char* term = std::getenv("TERM");
    *errore = std::string("cannot drive this terminal (TERM=") + (term ? term : "") + ")";
    return false;
  }
  g_schermoAttivo = 1;
  std::atexit(RipristinoAllUscita);
  g_lunghezzaRipristino = 0;
  AggiungiRipristino("sgr0");
  AggiungiRipristino("cnorm");
  AggiungiRipristino("rmkx");
  AggiungiRipristino("rmcup");

  // Esc alone is the ESC key after this many milliseconds without the rest
  // of a sequence (the user's ESCDELAY wins).
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(15);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  const char* noColor = std::getenv("NO_COLOR");
  colori_ = has_colors() && !(noColor && *noColor);
  if (colori_) {
    start_color();
    use_default_colors();
    init_pair(1, COLOR_BLACK, COLOR_GREEN);   // the display's cells
    init_pair(2, COLOR_CYAN, -1);             // the bezel
    init_pair(3, COLOR_YELLOW, -1);           // notes, the tone's mark
    init_pair(4, COLOR_RED, -1);              // refusals
    init_pair(5, COLOR_GREEN, -1);            // scanner on
  }

  // Signals wake the clock's sleep through a pipe; ncurses keeps its own
  // resize handling, chained.
  Installa(SIGINT, AlSegnaleDiFine, nullptr);
  Installa(SIGTERM, AlSegnaleDiFine, nullptr);
  // The window closed: the run ends (unless velmo was started to outlive it).
  struct sigaction hup{};
  if (::sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) {
    Installa(SIGHUP, AlSegnaleDiFine, nullptr);
    hupInstalled_ = true;
  }
  Installa(SIGWINCH, AlRidimensionamento, &g_vecchioWinch, SA_RESTART);
  Installa(SIGSEGV, AlCrollo, &g_vecchioSegv, SA_NODEFER | SA_RESETHAND);
  Installa(SIGABRT, AlCrollo, &g_vecchioAbrt, SA_NODEFER | SA_RESETHAND);
  Installa(SIGBUS, AlCrollo, &g_vecchioBus, SA_NODEFER | SA_RESETHAND);
  Installa(SIGFPE, AlCrollo, &g_vecchioFpe, SA_NODEFER | SA_RESETHAND);

  fd_ = {STDIN_FILENO, g_pipeSegnali[0]};
  if (fifo_ >= 0) fd_.push_back(fifo_);
  t.fdIngresso = fd_;

  // The terminal's clock shows the PC's time, its seconds ticking with the
  // PC's.
  t.orologio.Avvia(true);
  timespec ora{};
  ::clock_gettime(CLOCK_REALTIME, &ora);
  std::time_t prossimo = ora.tv_sec + 1;
  std::tm locale{};
  ::localtime_r(&prossimo, &locale);
  fase_ = 1'000'000 - static_cast<uint64_t>(ora.tv_nsec / 1000);
  t.orologio.ImpostaData(locale, t.orologio.adesso + fase_);
  fase_ %= 1'000'000;

  if (!utf8) Nota(t, "the locale is not UTF-8: some characters may not show");
  return true;
}

void Interfaccia::Chiudi() {
  if (g_schermoAttivo) {
    endwin();
    g_schermoAttivo = 0;
  }
  if (schermo_) {
    delscreen(schermo_);
    schermo_ = nullptr;
  }
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  if (hupInstalled_) ::signal(SIGHUP, SIG_DFL);
  hupInstalled_ = false;
  ::sigaction(SIGWINCH, &g_vecchioWinch, nullptr);
  for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) ::sigaction(s, VecchiaAzione(s), nullptr);
  for (int& fd : g_pipeSegnali) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (fifo_ >= 0) ::close(fifo_);
  fifo_ = -1;
  if (fifoCreata_) ::unlink(o_.scanFifo.c_str());
  fifoCreata_ = false;
}

void Interfaccia::Nota(const vi630::Terminale& t, const std::string& testo, bool allarme,
                       bool registra) {
  nota_ = testo;
  notaAllarme_ = allarme;
  notaFine_ = t.orologio.adesso + kDurataNota;
  if (registra && registro_.size() < 1000) registro_.push_back(testo);
  sporco_ = true;
}

void Interfaccia::Interrompi() {
  if (interrotto_) throw vi630::FineDelProgramma{128 + interrotto_, "interrupted"};
}

// ---- input

void Interfaccia::LeggiIngresso(vi630::Terminale& t) {
  char scarto[64];
  while (::read(g_pipeSegnali[0], scarto, sizeof scarto) > 0) {
  }
  if (g_segnale && !interrotto_) interrotto_ = g_segnale;

  bool letto = false;
  wint_t c;
  int r;
  while ((r = wget_wch(stdscr, &c)) != ERR) {
    letto = true;
    if (promptAperto_) ChiavePrompt(t, c, r == KEY_CODE_YES);
    else Chiave(t, c, r == KEY_CODE_YES);
  }
  if (fifo_ >= 0) LeggiFifo(t);
  if (!letto) {
    // The terminal went away (its window closed): the run ends rather than
    // waking for a hang-up for ever.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !interrotto_)
      interrotto_ = SIGHUP;
  }
  Consegna(t);
}

void Interfaccia::LeggiFifo(vi630::Terminale& t) {
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fifo_, buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (c == '\n' || rigaFifo_.size() >= kMassimoRigaFifo) {
        if (!rigaFifo_.empty() && rigaFifo_.back() == '\r') rigaFifo_.pop_back();
        if (!rigaFifo_.empty()) Scansione(t, rigaFifo_);
        rigaFifo_.clear();
        if (c == '\n') continue;
      }
      rigaFifo_.push_back(c);
    }
  }
}

void Interfaccia::Chiave(vi630::Terminale& t, wint_t c, bool funzione) {
  Comando k = DaChiave(static_cast<unsigned>(c), funzione);
  switch (k.azione) {
    case Azione::Tasto:
      // The Kermit server mode takes ESC only; other keys would reach the
      // prompt that follows it (the clearing of the data).
      if (t.kermit.active && k.tasto != vi630::kTastoEsc) {
        Nota(t, "the Kermit server mode takes only Esc (it ends the mode)", true);
        break;
      }
      t.tastiera.coda.push_back(k.tasto);
      break;
    case Azione::ApriScansione:
      promptAperto_ = true;
      prompt_.clear();
      sporco_ = true;
      break;
    case Azione::Interrompi: interrotto_ = SIGINT; break;
    case Azione::Ridimensiona: sporco_ = true; break;
    case Azione::Nessuna: break;
  }
}

void Interfaccia::ChiavePrompt(vi630::Terminale& t, wint_t c, bool funzione) {
  sporco_ = true;
  if (funzione) {
    if (c == KEY_ENTER) c = '\r';
    else if (c == KEY_BACKSPACE) c = 0x7f;
    else if (c == KEY_BTAB) {
      int n = static_cast<int>(Simbologie().size());
      simbologia_ = (simbologia_ + n - 1) % n;
      return;
    } else if (c == static_cast<wint_t>(KEY_F(9))) {
      c = 0x1b;
    } else {
      return;  // resize and the rest: the frame is redrawn
    }
  }
  switch (c) {
    case '\r':
    case '\n':
      promptAperto_ = false;
      if (!prompt_.empty()) Scansione(t, InCp437(prompt_));
      prompt_.clear();
      return;
    case 0x1b:
      promptAperto_ = false;
      prompt_.clear();
      return;
    case 0x7f:
    case 0x08:
      while (!prompt_.empty()) {
        unsigned char u = static_cast<unsigned char>(prompt_.back());
        prompt_.pop_back();
        if ((u & 0xC0) != 0x80) break;
      }
      return;
    case '\t':
      simbologia_ = (simbologia_ + 1) % static_cast<int>(Simbologie().size());
      return;
    case 0x15: prompt_.clear(); return;  // Ctrl-U
    case 0x03: interrotto_ = SIGINT; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7f || prompt_.size() >= 255) return;
  // The typed character, as UTF-8.
  char32_t u = static_cast<char32_t>(c);
  if (u < 0x80) prompt_.push_back(static_cast<char>(u));
  else if (u < 0x800) {
    prompt_.push_back(static_cast<char>(0xC0 | (u >> 6)));
    prompt_.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    prompt_.push_back(static_cast<char>(0xE0 | (u >> 12)));
    prompt_.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    prompt_.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

void Interfaccia::Scansione(vi630::Terminale& t, const std::string& codice) {
  if (!t.scanner.acceso) {
    Nota(t, "scanner is off: scan " + Taglia(codice, 24) + " refused", true);
    return;
  }
  scansioni_.push_back({codice, simbologia_});
  Consegna(t);
}

void Interfaccia::Consegna(vi630::Terminale& t) {
  while (!scansioni_.empty() && !t.scanner.pendente) {
    InAttesa s = std::move(scansioni_.front());
    scansioni_.pop_front();
    if (!t.scanner.acceso) {
      Nota(t, "scanner is off: scan " + Taglia(s.codice, 24) + " refused", true);
      continue;
    }
    const Simbologia& sim = Simbologie()[s.simbologia];
    t.scanner.bl = sim.bl;
    t.scanner.ah = 0;
    t.scanner.bh = 0;
    t.scanner.pendente = s.codice;
    std::string mostrato;
    for (unsigned char b : s.codice) cp437::AggiungiUtf8(mostrato, b);
    Nota(t, "scan " + Taglia(mostrato, 24) + " (" + sim.nome + ")");
  }
}

void Interfaccia::ScansioneFinita(vi630::Terminale& t, bool) { Consegna(t); }

// ---- the Sorgente

void Interfaccia::Aggiorna(vi630::Terminale& t) {
  Interrompi();
  if (t.ingressoPronto) {
    t.ingressoPronto = false;
    LeggiIngresso(t);
    Interrompi();
  }
  // A recorded terminal is held while the Kermit server mode runs (its
  // clock stands still): frames are paced by the PC's clock then.
  const bool held = t.replayable && t.kermit.active;
  if (DaDisegnare(t) && (held ? WallMicros() >= lastFrameWall_ + kIntervalloFrame
                                : t.orologio.adesso >= ultimoFrame_ + kIntervalloFrame))
    Disegna(t);
}

void Interfaccia::Poll(vi630::Terminale& t) {
  Interrompi();
  if (!scansioni_.empty()) Consegna(t);
}

void Interfaccia::AttendiTasto(vi630::Terminale& t) {
  Interrompi();
  if (DaDisegnare(t)) Disegna(t);
  // Wakes for input, and for the next tick of the clock or end of a mark.
  t.Dormi(prossimo_, fd_);
  if (t.ingressoPronto) {
    t.ingressoPronto = false;
    LeggiIngresso(t);
  }
  Interrompi();
}

void Interfaccia::PrimaDiDormire(vi630::Terminale& t, std::optional<uint64_t> fino) {
  if (!DaDisegnare(t)) return;
  // Drawn now when the throttle allows, or when the sleep lasts past it.
  if (t.orologio.adesso >= ultimoFrame_ + kIntervalloFrame || !fino ||
      *fino > ultimoFrame_ + kIntervalloFrame)
    Disegna(t);
}

void Interfaccia::Fine(vi630::Terminale& t) {
  if (g_schermoAttivo) Disegna(t);
}

// ---- drawing

uint64_t Interfaccia::ProssimoSecondo(uint64_t adesso) const {
  if (adesso < fase_) return fase_;
  return fase_ + ((adesso - fase_) / 1'000'000 + 1) * 1'000'000;
}

std::optional<uint64_t> KermitSeconds(const vi630::Terminale& t) {
  if (!t.kermit.silence) return std::nullopt;
  return *t.kermit.silence / 1'000'000;
}

bool Interfaccia::DaDisegnare(const vi630::Terminale& t) const {
  return sporco_ || t.display.versione != versione_ || t.orologio.adesso >= prossimo_ ||
         t.scanner.acceso != scanner_ || t.seriale.aperta != aperta_ ||
         t.seriale.inviati != inviati_ || t.seriale.ricevuti != ricevuti_ ||
         t.suono.toni != toni_ || t.kermit.active != kermitActive_ ||
         (t.kermit.active && (t.kermit.bytes != kermitBytes_ || KermitSeconds(t) != kermitSeconds_));
}

void Interfaccia::Scrivi(int y, int x, const std::string& testo, attr_t attributi, short coppia) {
  if (y < 0 || y >= LINES || x >= COLS) return;
  std::string s = Taglia(testo, static_cast<size_t>(COLS - x));
  attr_set(attributi, colori_ ? coppia : 0, nullptr);
  mvaddstr(y, x, s.c_str());
  attr_set(A_NORMAL, 0, nullptr);
}

void Interfaccia::Disegna(vi630::Terminale& t) {
  if (!g_schermoAttivo) return;
  const uint64_t adesso = t.orologio.adesso;
  versione_ = t.display.versione;
  scanner_ = t.scanner.acceso;
  aperta_ = t.seriale.aperta;
  inviati_ = t.seriale.inviati;
  ricevuti_ = t.seriale.ricevuti;
  toni_ = t.suono.toni;
  kermitActive_ = t.kermit.active;
  kermitBytes_ = t.kermit.bytes;
  kermitSeconds_ = KermitSeconds(t);
  sporco_ = false;
  ultimoFrame_ = adesso;
  lastFrameWall_ = WallMicros();
  fase_ = t.orologio.Phase();  // a recorded session sets the date again
  prossimo_ = ProssimoSecondo(adesso);
  auto Entro = [&](uint64_t quando) {
    if (quando > adesso && quando < prossimo_) prossimo_ = quando;
  };

  erase();
  if (LINES < kAltezza || COLS < kLarghezza) {
    std::string r1 = "The terminal window is too small.";
    std::string r2 = "Velmo needs " + std::to_string(kLarghezza) + " x " + std::to_string(kAltezza) +
                     ", this one is " + std::to_string(COLS) + " x " + std::to_string(LINES) + ".";
    std::string r3 = "Enlarge it to see the terminal.";
    int y = LINES / 2 - 1;
    for (const std::string* r : {&r1, &r2, &r3}) {
      int x = COLS > static_cast<int>(r->size()) ? (COLS - static_cast<int>(r->size())) / 2 : 0;
      Scrivi(y++, x, *r, A_BOLD);
    }
    if (cursore_ != 0) curs_set(cursore_ = 0);
    Presenta();
    return;
  }

  const int x0 = (COLS - kLarghezza) / 2;
  const int y0 = 0;
  const auto& cornice = Cornice();
  for (size_t i = 0; i < cornice.size(); ++i)
    Scrivi(y0 + static_cast<int>(i), x0 + kXCornice, cornice[i], A_NORMAL, 2);

  // The display's cells.
  const bool grande = !t.display.fontPiccolo;
  for (int r = 1; r <= vi630::Display::kRighe; ++r)
    Scrivi(y0 + kYCelle + r - 1, x0 + kXCelle, t.display.RigaUtf8(r), grande ? A_BOLD : A_NORMAL, 1);

  // The marker row of the bezel: the font, the scanner's light, the tone.
  const int yMarca = y0 + kYCelle + vi630::Display::kRighe + 1;
  Scrivi(yMarca, x0 + kXCornice + 2, grande ? "LARGE FONT" : "small font", grande ? A_BOLD : A_DIM);
  if (t.scanner.acceso) Scrivi(yMarca, x0 + kXCornice + 14, "SCAN", A_BOLD, 5);
  if (t.suono.ultimo) {
    uint64_t fine = t.suono.ultimo->istante + kDurataLampo;
    if (adesso < fine) {
      Scrivi(yMarca, x0 + kXCornice + 20, t.suono.ultimo->udibile ? "\u266a BEEP" : "\u266a mute",
             A_BOLD | A_REVERSE, 3);
      Entro(fine);
    }
  }

  DisegnaStato(t, y0 + kYStato, x0);

  // The keys of the screen in front of the operator, then the PC's keys.
  std::vector<std::string> righe;
  for (int r = 1; r <= vi630::Display::kRighe; ++r) righe.push_back(t.display.RigaUtf8(r));
  const std::vector<std::string> tasti = ScreenKeys(righe);
  for (size_t i = 0; i < tasti.size(); ++i)
    Scrivi(y0 + kYTasti + static_cast<int>(i), x0, (i ? "      " : "Keys: ") + tasti[i], A_BOLD);
  for (size_t i = 0; i < Legenda().size(); ++i)
    Scrivi(y0 + kYLegenda + static_cast<int>(i), x0, Legenda()[i], A_DIM);

  if (t.kermit.active && !promptAperto_) {
    std::string s = KermitStatusText(t.kermit);
    Scrivi(y0 + kYPrompt, x0, s, A_BOLD);
    Scrivi(y0 + kYPrompt, x0 + static_cast<int>(Larghezza(s)), "   Esc=end it", A_DIM);
  }
  if (!nota_.empty() && adesso < notaFine_) {
    Scrivi(y0 + kYNota, x0, "\u00bb " + nota_, notaAllarme_ ? A_BOLD : A_NORMAL, notaAllarme_ ? 4 : 3);
    Entro(notaFine_);
  }

  int cursore = 0;
  int cy = 0, cx = 0;
  if (promptAperto_) {
    const Simbologia& s = Simbologie()[simbologia_];
    std::string testa = std::string("Scan [") + s.nome + "]: ";
    std::string coda = "   Enter=scan  Tab=symbology  Esc=cancel";
    Scrivi(y0 + kYPrompt, x0, testa, A_BOLD);
    Scrivi(y0 + kYPrompt, x0 + static_cast<int>(Larghezza(testa)), prompt_);
    cy = y0 + kYPrompt;
    cx = x0 + static_cast<int>(Larghezza(testa) + Larghezza(prompt_));
    Scrivi(y0 + kYPrompt, cx, coda, A_DIM);
    cursore = 1;
    // The display's cursor, when shown, stays visible as a reversed cell.
    if (t.display.cursoreVisibile)
      mvchgat(y0 + kYCelle + t.display.riga - 1, x0 + kXCelle + t.display.colonna - 1, 1, A_REVERSE,
              colori_ ? 1 : 0, nullptr);
  } else if (t.display.cursoreVisibile) {
    cy = y0 + kYCelle + t.display.riga - 1;
    cx = x0 + kXCelle + t.display.colonna - 1;
    cursore = 1;
  }
  if (cursore != cursore_) curs_set(cursore_ = cursore);
  if (cursore) move(cy, cx);
  else move(LINES - 1, COLS - 1);
  Presenta();
}

void Interfaccia::Presenta() {
  // ncurses writes a frame in several pieces; terminals that know
  // synchronized output show it only once it is whole (others ignore the
  // mode).
  static const char inizio[] = "\x1b[?2026h", fine[] = "\x1b[?2026l";
  (void)!::write(STDOUT_FILENO, inizio, sizeof inizio - 1);
  refresh();
  (void)!::write(STDOUT_FILENO, fine, sizeof fine - 1);
}

void Interfaccia::DisegnaStato(vi630::Terminale& t, int y, int x0) {
  const Simbologia& s = Simbologie()[simbologia_];
  char bl[8];
  std::snprintf(bl, sizeof bl, "%02Xh", s.bl);
  Scrivi(y, x0, "Scanner ");
  Scrivi(y, x0 + 8, t.scanner.acceso ? "ON " : "off", t.scanner.acceso ? A_BOLD : A_NORMAL,
         t.scanner.acceso ? 5 : 0);
  Scrivi(y, x0 + 13, std::string("symbology ") + s.nome + " (" + bl + ")" +
                         (scansioni_.empty() ? "" : "  queued " + std::to_string(scansioni_.size())));
  Scrivi(y + 1, x0, "Serial  " + TestoSeriale(t.seriale));
  std::string tono = "-";
  if (t.suono.ultimo) {
    const vi630::Tono& u = *t.suono.ultimo;
    tono = "pitch " + std::to_string(u.passo) + " length " + std::to_string(u.durata) +
           (u.udibile ? "" : " (buzzer off)");
  }
  Scrivi(y + 2, x0, "Clock   " + TestoOra(t.orologio.DataOra()) + "   Last tone " + tono);
}

Interfaccia* g_interfaccia = nullptr;

}  // namespace

int CorriInterattivo(vi630::Terminale& t, const OpzioniInterattive& o, std::string* messaggio) {
  Interfaccia ui(o);
  std::string errore;
  if (!ui.Apri(t, &errore)) {
    ui.Chiudi();
    std::cerr << "velmo: " << errore << "\n";
    return 2;
  }
  g_interfaccia = &ui;
  t.sorgente = o.recorder ? o.recorder->Start(t, ui) : &ui;
  auto notaPrecedente = t.nota;
  t.nota = [&t](const std::string& n) {
    if (g_interfaccia) g_interfaccia->Nota(t, n, false, true);
  };
  t.suono.suona = [](const vi630::Tono&) {
    if (g_interfaccia) g_interfaccia->Campanello();
  };

  int stato = 0;
  std::string guasto;
  try {
    stato = CorriProgramma(t, {}, messaggio);
  } catch (const std::exception& e) {
    guasto = e.what();
    stato = 70;
  } catch (...) {
    guasto = "an unknown exception";
    stato = 70;
  }
  int interrotto = ui.Interruzione();
  std::vector<std::string> note = ui.Note();
  ui.Chiudi();
  g_interfaccia = nullptr;
  t.sorgente = nullptr;
  t.nota = notaPrecedente;
  t.suono.suona = nullptr;
  t.fdIngresso.clear();

  for (const std::string& n : note) std::cerr << "velmo: " << n << "\n";
  if (!guasto.empty()) {
    vi630::InstallaTerminale(nullptr);
    std::cerr << "velmo: the program failed: " << guasto << "\n";
  } else if (interrotto) {
    std::cerr << "velmo: " << (interrotto == SIGHUP ? "the terminal was closed" : "interrupted")
              << "\n";
  }
  return stato;
}

}  // namespace host
