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

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "host/run.h"
#include "host/recorder.h"
#include "host/serial_scanner.h"
#include "host/terminal_ui.h"
#include "host/wedge.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"

namespace host {

namespace {

using namespace host::ui;

constexpr uint64_t kFrameInterval = 16'667;   // at most 60 frames a second
constexpr uint64_t kMarkDuration = 300'000;      // a tone's mark stays this long
constexpr uint64_t kNoteDuration = 8'000'000;     // a note stays this long
constexpr size_t kMaxFifoLine = 4096;
constexpr size_t kRecentNotes = 50;               // the notes view keeps this many

// The PC's monotonic clock in microseconds.
uint64_t WallMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// ---- restoring the user's terminal, also from a signal handler

termios g_originalTermios;
bool g_haveTermios = false;
volatile sig_atomic_t g_screenActive = 0;
char g_restore[256];  // escape sequences that leave the UI's modes
size_t g_restoreLength = 0;
int g_signalPipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;
struct sigaction g_previousWinch, g_previousSegv, g_previousAbrt, g_previousBus, g_previousFpe;

void AddRestoreSequence(const char* capability) {
  char* s = tigetstr(const_cast<char*>(capability));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  size_t n = std::strlen(s);
  if (g_restoreLength + n >= sizeof g_restore) return;
  std::memcpy(g_restore + g_restoreLength, s, n);
  g_restoreLength += n;
}

// Async-signal-safe: puts the terminal back as it was without ncurses.
void EmergencyRestore() {
  if (!g_screenActive) return;
  g_screenActive = 0;
  if (g_restoreLength) (void)!::write(STDOUT_FILENO, g_restore, g_restoreLength);
  (void)!::write(STDOUT_FILENO, "\r\n", 2);
  if (g_haveTermios) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_originalTermios);
}

void WakeSleep() {
  if (g_signalPipe[1] >= 0) {
    int e = errno;
    (void)!::write(g_signalPipe[1], "!", 1);
    errno = e;
  }
}

void OnEndSignal(int s) {
  if (g_signal) {
    // A second signal: the program is not reaching its next input point.
    EmergencyRestore();
    const char m[] = "velmo: interrupted\n";
    (void)!::write(STDERR_FILENO, m, sizeof m - 1);
    ::_exit(128 + s);
  }
  g_signal = s;
  WakeSleep();
}

void OnResize(int s) {
  if (g_previousWinch.sa_handler != SIG_DFL && g_previousWinch.sa_handler != SIG_IGN) {
    if (g_previousWinch.sa_flags & SA_SIGINFO) g_previousWinch.sa_sigaction(s, nullptr, nullptr);
    else g_previousWinch.sa_handler(s);
  }
  WakeSleep();
}

struct sigaction* PreviousAction(int s) {
  switch (s) {
    case SIGSEGV: return &g_previousSegv;
    case SIGABRT: return &g_previousAbrt;
    case SIGBUS: return &g_previousBus;
    default: return &g_previousFpe;
  }
}

// A crash: the terminal is restored, then the signal goes on to whoever
// handled it before (the default action, or a sanitizer's report).
void OnCrash(int s) {
  EmergencyRestore();
  const char m[] = "velmo: the program crashed\n";
  (void)!::write(STDERR_FILENO, m, sizeof m - 1);
  ::sigaction(s, PreviousAction(s), nullptr);
  ::raise(s);
}

void InstallHandler(int s, void (*f)(int), struct sigaction* previous, int flag = 0) {
  struct sigaction a{};
  a.sa_handler = f;
  sigemptyset(&a.sa_mask);
  a.sa_flags = flag;
  ::sigaction(s, &a, previous);
}

void RestoreAtExit() {
  if (g_screenActive) {
    endwin();
    g_screenActive = 0;
  }
}

// ---- the front end

class FrontEnd final : public vi630::Source {
 public:
  explicit FrontEnd(const InteractiveOptions& o) : o_(o) {}
  ~FrontEnd() override { Close(); }

  bool Open(vi630::Terminal& t, std::string* error);
  void Close();

  void Update(vi630::Terminal& t) override;
  void Poll(vi630::Terminal& t) override;
  void WaitForKey(vi630::Terminal& t) override;
  void ScanFinished(vi630::Terminal& t, bool delivered) override;
  void BeforeSleep(vi630::Terminal& t, std::optional<uint64_t> until) override;
  void ProgramEnded(vi630::Terminal& t) override;

  // A note on the note line; `alsoLog`: also on standard error at the end
  // (the simulator's notes, as a headless run gives them).
  void ShowNote(const vi630::Terminal& t, const std::string& text, bool alarm = false,
                bool alsoLog = false);
  void Bell() {
    if (!o_.mute && g_screenActive) beep();
  }
  const std::vector<std::string>& Note() const { return log_; }
  int InterruptSignal() const { return interrupted_ ? interrupted_ : g_signal; }

 private:
  void ReadInput(vi630::Terminal& t);
  void ReadFifo(vi630::Terminal& t);
  void ReadScanner(vi630::Terminal& t);
  void SetInputFds(vi630::Terminal& t);
  void Take(vi630::Terminal& t, const std::vector<WedgeEvent>& events);
  void OnKey(vi630::Terminal& t, wint_t c, bool isFunctionKey);
  void OnPromptKey(vi630::Terminal& t, wint_t c, bool isFunctionKey);
  void OnNotesKey(wint_t c, bool isFunctionKey);
  void QueueScan(vi630::Terminal& t, const std::string& code);
  void DeliverScans(vi630::Terminal& t);
  void ThrowIfInterrupted();
  bool OpenScanFifo(std::string* error);
  bool StartCurses(bool* utf8, std::string* error);
  void InstallSignals();
  void SetClockToThePc(vi630::Terminal& t);
  bool NeedsDrawing(const vi630::Terminal& t) const;
  void Draw(vi630::Terminal& t);
  void Remember(const vi630::Terminal& t);
  void WakeBy(uint64_t when);
  void DrawTooSmall();
  void DrawDevice(const vi630::Terminal& t, int y0, int x0);
  void DrawKeys(const vi630::Terminal& t, int y0, int x0);
  void DrawNotes(const vi630::Terminal& t, int y0, int x0);
  void DrawNotesView(const vi630::Terminal& t);
  std::string StandingNote(const vi630::Terminal& t) const;
  void DrawPromptAndCursor(const vi630::Terminal& t, int y0, int x0);
  void Present();  // the frame goes to the screen
  void DrawStatus(vi630::Terminal& t, int y0, int x0);
  void Put(int y, int x, const std::string& text, attr_t attributes = A_NORMAL, short colorPair = 0);
  uint64_t NextSecond(uint64_t now) const;

  InteractiveOptions o_;
  SCREEN* screen_ = nullptr;
  bool colors_ = false;
  int fifo_ = -1;
  bool fifoCreated_ = false;
  std::string fifoLine_;
  std::vector<int> fd_;

  struct QueuedScan {
    std::string code;
    int symbology;
  };
  std::deque<QueuedScan> queuedScans_;
  bool promptOpen_ = false;
  std::string prompt_;  // UTF-8 as typed
  int symbology_ = DefaultSymbology();

  std::string note_;
  bool noteAlarm_ = false;
  uint64_t noteUntil_ = 0;
  std::vector<std::string> log_;
  std::deque<std::string> recent_;  // the notes shown, newest last, for the notes view
  bool notesOpen_ = false;          // Ctrl-N: the notes are shown whole
  std::optional<WedgeDetector> wedge_;  // --wedge
  int scannerFd_ = -1;                  // the serial scanner's descriptor in fd_
  int interrupted_ = 0;

  // What the last frame showed.
  bool dirty_ = true;
  uint64_t version_ = 0;
  bool scanner_ = false, portOpen_ = false;
  uint64_t sent_ = 0, received_ = 0, tones_ = 0;
  uint64_t lastFrame_ = 0;
  uint64_t lastFrameWall_ = 0;  // the same frame on the PC's clock
  uint64_t redrawAt_ = 0;  // when the frame must be drawn again (clock, marks)
  uint64_t phase_ = 0;     // the virtual microsecond at which the clock's seconds tick
  int cursor_ = -1;
  bool hupInstalled_ = false;
  // What the last frame showed of the Kermit server mode.
  bool kermitActive_ = false;
  bool kermitServing_ = false;
  uint64_t kermitBytes_ = 0;
  std::optional<uint64_t> kermitSeconds_;
};

// The named pipe of --scan-fifo, made when missing and opened.
bool FrontEnd::OpenScanFifo(std::string* error) {
  if (o_.scanFifo.empty()) return true;
  struct stat st{};
  if (::stat(o_.scanFifo.c_str(), &st) == 0) {
    if (!S_ISFIFO(st.st_mode)) {
      *error = "--scan-fifo " + o_.scanFifo + ": exists and is not a named pipe";
      return false;
    }
  } else if (::mkfifo(o_.scanFifo.c_str(), 0600) != 0) {
    *error = "--scan-fifo " + o_.scanFifo + ": cannot create it: " + std::strerror(errno);
    return false;
  } else {
    fifoCreated_ = true;
  }
  // Opened for writing too, so the pipe never reports a hang-up when a
  // writer closes it: each writer's lines just arrive.
  fifo_ = ::open(o_.scanFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fifo_ < 0) {
    *error = "--scan-fifo " + o_.scanFifo + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// ncurses on this terminal window, in raw mode, with the colours and the
// sequences that put the window back even after a crash.
bool FrontEnd::StartCurses(bool* utf8, std::string* error) {
  // Only the character type follows the user's locale: numbers the program
  // prints keep their decimal point.
  ::setlocale(LC_CTYPE, "");
  *utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!*utf8 && ::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) *utf8 = true;

  g_haveTermios = ::tcgetattr(STDIN_FILENO, &g_originalTermios) == 0;
  screen_ = ::newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) {
    const char* term = std::getenv("TERM");
    *error = std::string("cannot drive this terminal (TERM=") + (term ? term : "") + ")";
    return false;
  }
  g_screenActive = 1;
  std::atexit(RestoreAtExit);
  g_restoreLength = 0;
  AddRestoreSequence("sgr0");
  AddRestoreSequence("cnorm");
  AddRestoreSequence("rmkx");
  AddRestoreSequence("rmcup");

  // Esc alone is the ESC key after this many milliseconds without the rest
  // of a sequence (the user's ESCDELAY wins).
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(15);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  const char* noColor = std::getenv("NO_COLOR");
  colors_ = has_colors() && !(noColor && *noColor);
  if (colors_) {
    start_color();
    use_default_colors();
    init_pair(1, COLOR_BLACK, COLOR_GREEN);   // the display's cells
    init_pair(2, COLOR_CYAN, -1);             // the bezel
    init_pair(3, COLOR_YELLOW, -1);           // notes, the tone's mark
    init_pair(4, COLOR_RED, -1);              // refusals
    init_pair(5, COLOR_GREEN, -1);            // scanner on
  }
  return true;
}

void FrontEnd::InstallSignals() {
  // Signals wake the clock's sleep through a pipe; ncurses keeps its own
  // resize handling, chained.
  InstallHandler(SIGINT, OnEndSignal, nullptr);
  InstallHandler(SIGTERM, OnEndSignal, nullptr);
  // The window closed: the run ends (unless velmo was started to outlive it).
  struct sigaction hup{};
  if (::sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) {
    InstallHandler(SIGHUP, OnEndSignal, nullptr);
    hupInstalled_ = true;
  }
  InstallHandler(SIGWINCH, OnResize, &g_previousWinch, SA_RESTART);
  InstallHandler(SIGSEGV, OnCrash, &g_previousSegv, SA_NODEFER | SA_RESETHAND);
  InstallHandler(SIGABRT, OnCrash, &g_previousAbrt, SA_NODEFER | SA_RESETHAND);
  InstallHandler(SIGBUS, OnCrash, &g_previousBus, SA_NODEFER | SA_RESETHAND);
  InstallHandler(SIGFPE, OnCrash, &g_previousFpe, SA_NODEFER | SA_RESETHAND);
}

void FrontEnd::SetClockToThePc(vi630::Terminal& t) {
  // The terminal's clock shows the PC's time, its seconds ticking with the
  // PC's.
  t.clock.Start(true);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::time_t nextSecond = now.tv_sec + 1;
  std::tm localTime{};
  ::localtime_r(&nextSecond, &localTime);
  phase_ = 1'000'000 - static_cast<uint64_t>(now.tv_nsec / 1000);
  t.clock.SetDate(localTime, t.clock.now + phase_);
  phase_ %= 1'000'000;
}

bool FrontEnd::Open(vi630::Terminal& t, std::string* error) {
  if (!OpenScanFifo(error)) return false;
  if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return false;
  }
  bool utf8 = false;
  if (!StartCurses(&utf8, error)) return false;
  InstallSignals();

  if (o_.wedgeGap) wedge_.emplace(*o_.wedgeGap);
  if (o_.scanner) o_.scanner->OnNote([this, &t](const std::string& n) { ShowNote(t, n, false, true); });
  SetInputFds(t);
  SetClockToThePc(t);
  if (!utf8) ShowNote(t, "the locale is not UTF-8: some characters may not show");
  return true;
}

// What wakes the clock's sleeps: the keyboard, the signal pipe, the scan
// pipe and the serial scanner (whose descriptor changes as a TCP peer comes
// and goes).
void FrontEnd::SetInputFds(vi630::Terminal& t) {
  fd_ = {STDIN_FILENO, g_signalPipe[0]};
  if (fifo_ >= 0) fd_.push_back(fifo_);
  scannerFd_ = o_.scanner ? o_.scanner->Fd() : -1;
  if (scannerFd_ >= 0) fd_.push_back(scannerFd_);
  t.inputFds = fd_;
}

void FrontEnd::Close() {
  if (g_screenActive) {
    endwin();
    g_screenActive = 0;
  }
  if (screen_) {
    delscreen(screen_);
    screen_ = nullptr;
  }
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  if (hupInstalled_) ::signal(SIGHUP, SIG_DFL);
  hupInstalled_ = false;
  ::sigaction(SIGWINCH, &g_previousWinch, nullptr);
  for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) ::sigaction(s, PreviousAction(s), nullptr);
  for (int& fd : g_signalPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (fifo_ >= 0) ::close(fifo_);
  fifo_ = -1;
  if (fifoCreated_) ::unlink(o_.scanFifo.c_str());
  fifoCreated_ = false;
}

void FrontEnd::ShowNote(const vi630::Terminal& t, const std::string& text, bool alarm,
                        bool alsoLog) {
  note_ = text;
  noteAlarm_ = alarm;
  noteUntil_ = t.clock.now + kNoteDuration;
  if (alsoLog && log_.size() < 1000) log_.push_back(text);
  if (recent_.empty() || recent_.back() != text) recent_.push_back(text);
  if (recent_.size() > kRecentNotes) recent_.pop_front();
  dirty_ = true;
}

void FrontEnd::ThrowIfInterrupted() {
  if (interrupted_) throw vi630::ProgramEnd{128 + interrupted_, "interrupted"};
}

// ---- input

void FrontEnd::ReadInput(vi630::Terminal& t) {
  char discard[64];
  while (::read(g_signalPipe[0], discard, sizeof discard) > 0) {
  }
  if (g_signal && !interrupted_) interrupted_ = g_signal;

  bool gotInput = false;
  wint_t c;
  int r;
  if (wedge_) Take(t, wedge_->Due(t.clock.Wall()));
  while ((r = wget_wch(stdscr, &c)) != ERR) {
    gotInput = true;
    const bool isFunctionKey = r == KEY_CODE_YES;
    if (notesOpen_) OnNotesKey(c, isFunctionKey);
    else if (promptOpen_) OnPromptKey(t, c, isFunctionKey);
    else if (wedge_) Take(t, wedge_->Key(t.clock.Wall(), c, isFunctionKey));
    else OnKey(t, c, isFunctionKey);
  }
  if (fifo_ >= 0) ReadFifo(t);
  if (o_.scanner) ReadScanner(t);
  if (!gotInput) {
    // The terminal went away (its window closed): the run ends rather than
    // waking for a hang-up for ever.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !interrupted_)
      interrupted_ = SIGHUP;
  }
  DeliverScans(t);
}

void FrontEnd::ReadFifo(vi630::Terminal& t) {
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fifo_, buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (c == '\n' || fifoLine_.size() >= kMaxFifoLine) {
        if (!fifoLine_.empty() && fifoLine_.back() == '\r') fifoLine_.pop_back();
        if (!fifoLine_.empty()) QueueScan(t, fifoLine_);
        fifoLine_.clear();
        if (c == '\n') continue;
      }
      fifoLine_.push_back(c);
    }
  }
}

void FrontEnd::ReadScanner(vi630::Terminal& t) {
  for (const std::string& code : o_.scanner->ReadCodes()) QueueScan(t, code);
  if (o_.scanner->Fd() != scannerFd_) SetInputFds(t);
}

// What the wedge detector made of the keys: keys as typed, or a scan of the
// burst (in the terminal's code page, as the scan prompt gives it).
void FrontEnd::Take(vi630::Terminal& t, const std::vector<WedgeEvent>& events) {
  for (const WedgeEvent& e : events) {
    if (e.scan) QueueScan(t, Utf8ToCp437(e.code));
    else if (notesOpen_) OnNotesKey(e.key, e.isFunctionKey);
    else if (promptOpen_) OnPromptKey(t, e.key, e.isFunctionKey);
    else OnKey(t, e.key, e.isFunctionKey);
  }
}

void FrontEnd::OnKey(vi630::Terminal& t, wint_t c, bool isFunctionKey) {
  KeyCommand k = CommandForKey(static_cast<unsigned>(c), isFunctionKey);
  switch (k.action) {
    case Action::Key:
      // The Kermit server mode, and the terminal while it loads it, take ESC
      // only; other keys would reach the prompt that follows (the clearing
      // of the data).
      if ((t.kermit.active || KermitLoading(t)) && k.key != vi630::kKeyEsc) {
        ShowNote(t, "the Kermit server mode takes only Esc (it ends the mode)", true);
        break;
      }
      t.keypad.queue.push_back(k.key);
      break;
    case Action::OpenScanPrompt:
      promptOpen_ = true;
      prompt_.clear();
      dirty_ = true;
      break;
    case Action::ShowNotes:
      notesOpen_ = true;
      dirty_ = true;
      break;
    case Action::Interrupt: interrupted_ = SIGINT; break;
    case Action::Resize: dirty_ = true; break;
    case Action::None: break;
  }
}

// The notes view: any key goes back to the terminal (and does nothing
// else), but Ctrl-C, which still quits; a resize redraws it.
void FrontEnd::OnNotesKey(wint_t c, bool isFunctionKey) {
  dirty_ = true;
  if (isFunctionKey && c == KEY_RESIZE) return;
  if (!isFunctionKey && c == 0x03) {
    interrupted_ = SIGINT;
    return;
  }
  notesOpen_ = false;
}

void FrontEnd::OnPromptKey(vi630::Terminal& t, wint_t c, bool isFunctionKey) {
  dirty_ = true;
  if (isFunctionKey) {
    if (c == KEY_ENTER) c = '\r';
    else if (c == KEY_BACKSPACE) c = 0x7f;
    else if (c == KEY_BTAB) {
      int n = static_cast<int>(Symbologies().size());
      symbology_ = (symbology_ + n - 1) % n;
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
      promptOpen_ = false;
      if (!prompt_.empty()) QueueScan(t, Utf8ToCp437(prompt_));
      prompt_.clear();
      return;
    case 0x1b:
      promptOpen_ = false;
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
      symbology_ = (symbology_ + 1) % static_cast<int>(Symbologies().size());
      return;
    case 0x15: prompt_.clear(); return;  // Ctrl-U
    case 0x03: interrupted_ = SIGINT; return;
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

void FrontEnd::QueueScan(vi630::Terminal& t, const std::string& code) {
  if (!t.scanner.isOn) {
    ShowNote(t, "scanner is off: scan " + Clip(code, 24) + " refused", true);
    return;
  }
  queuedScans_.push_back({code, symbology_});
  DeliverScans(t);
}

void FrontEnd::DeliverScans(vi630::Terminal& t) {
  while (!queuedScans_.empty() && !t.scanner.pending) {
    QueuedScan s = std::move(queuedScans_.front());
    queuedScans_.pop_front();
    if (!t.scanner.isOn) {
      ShowNote(t, "scanner is off: scan " + Clip(s.code, 24) + " refused", true);
      continue;
    }
    const Symbology& sim = Symbologies()[s.symbology];
    t.scanner.bl = sim.bl;
    t.scanner.ah = 0;
    t.scanner.bh = 0;
    t.scanner.pending = s.code;
    std::string shown;
    for (unsigned char b : s.code) cp437::AggiungiUtf8(shown, b);
    ShowNote(t, "scan " + Clip(shown, 24) + " (" + sim.name + ")");
  }
}

void FrontEnd::ScanFinished(vi630::Terminal& t, bool) { DeliverScans(t); }

// ---- the Source

void FrontEnd::Update(vi630::Terminal& t) {
  ThrowIfInterrupted();
  if (t.inputReady) {
    t.inputReady = false;
    ReadInput(t);
    ThrowIfInterrupted();
  } else if (wedge_ && wedge_->Deadline()) {
    Take(t, wedge_->Due(t.clock.Wall()));
  }
  // A recorded terminal is held while the Kermit server mode runs (its
  // clock stands still): frames are paced by the PC's clock then.
  const bool held = t.replayable && t.kermit.active;
  if (NeedsDrawing(t) && (held ? WallMicros() >= lastFrameWall_ + kFrameInterval
                                : t.clock.now >= lastFrame_ + kFrameInterval))
    Draw(t);
}

void FrontEnd::Poll(vi630::Terminal& t) {
  ThrowIfInterrupted();
  if (!queuedScans_.empty()) DeliverScans(t);
}

void FrontEnd::WaitForKey(vi630::Terminal& t) {
  ThrowIfInterrupted();
  if (NeedsDrawing(t)) Draw(t);
  // Wakes for input, for the next tick of the clock or end of a mark, and
  // when keys the wedge detector holds fall due.
  uint64_t wake = redrawAt_;
  if (wedge_ && wedge_->Deadline()) wake = std::min(wake, *wedge_->Deadline());
  t.Sleep(wake, fd_);
  if (t.inputReady) {
    t.inputReady = false;
    ReadInput(t);
  } else if (wedge_) {
    Take(t, wedge_->Due(t.clock.Wall()));
  }
  ThrowIfInterrupted();
}

void FrontEnd::BeforeSleep(vi630::Terminal& t, std::optional<uint64_t> until) {
  if (!NeedsDrawing(t)) return;
  // Drawn now when the throttle allows, or when the sleep lasts past it.
  if (t.clock.now >= lastFrame_ + kFrameInterval || !until ||
      *until > lastFrame_ + kFrameInterval)
    Draw(t);
}

void FrontEnd::ProgramEnded(vi630::Terminal& t) {
  if (g_screenActive) Draw(t);
}

// ---- drawing

uint64_t FrontEnd::NextSecond(uint64_t now) const {
  if (now < phase_) return phase_;
  return phase_ + ((now - phase_) / 1'000'000 + 1) * 1'000'000;
}

std::optional<uint64_t> KermitSeconds(const vi630::Terminal& t) {
  if (!t.kermit.silence) return std::nullopt;
  return *t.kermit.silence / 1'000'000;
}

bool FrontEnd::NeedsDrawing(const vi630::Terminal& t) const {
  return dirty_ || t.display.version != version_ || t.clock.now >= redrawAt_ ||
         t.scanner.isOn != scanner_ || t.port.isOpen != portOpen_ ||
         t.port.sent != sent_ || t.port.received != received_ ||
         t.sound.tones != tones_ || t.kermit.active != kermitActive_ ||
         (t.kermit.active && (t.kermit.serving != kermitServing_ || t.kermit.bytes != kermitBytes_ ||
                              KermitSeconds(t) != kermitSeconds_));
}

void FrontEnd::Put(int y, int x, const std::string& text, attr_t attributes, short colorPair) {
  if (y < 0 || y >= LINES || x >= COLS) return;
  std::string s = Clip(text, static_cast<size_t>(COLS - x));
  attr_set(attributes, colors_ ? colorPair : 0, nullptr);
  mvaddstr(y, x, s.c_str());
  attr_set(A_NORMAL, 0, nullptr);
}

// What this frame shows, so that the next is drawn only when it changed.
void FrontEnd::Remember(const vi630::Terminal& t) {
  const uint64_t now = t.clock.now;
  version_ = t.display.version;
  scanner_ = t.scanner.isOn;
  portOpen_ = t.port.isOpen;
  sent_ = t.port.sent;
  received_ = t.port.received;
  tones_ = t.sound.tones;
  kermitActive_ = t.kermit.active;
  kermitServing_ = t.kermit.serving;
  kermitBytes_ = t.kermit.bytes;
  kermitSeconds_ = KermitSeconds(t);
  dirty_ = false;
  lastFrame_ = now;
  lastFrameWall_ = WallMicros();
  phase_ = t.clock.Phase();  // a recorded session sets the date again
  redrawAt_ = NextSecond(now);
}

// The frame is drawn again at `when` (a mark that goes out), if sooner.
void FrontEnd::WakeBy(uint64_t when) {
  if (when > lastFrame_ && when < redrawAt_) redrawAt_ = when;
}

void FrontEnd::Draw(vi630::Terminal& t) {
  if (!g_screenActive) return;
  Remember(t);
  erase();
  if (LINES < kHeight || COLS < kWidth) {
    DrawTooSmall();
    return;
  }
  if (notesOpen_) {
    DrawNotesView(t);
    return;
  }
  const int x0 = (COLS - kWidth) / 2;
  const int y0 = 0;
  DrawDevice(t, y0, x0);
  DrawStatus(t, y0 + kYStatus, x0);
  DrawKeys(t, y0, x0);
  DrawNotes(t, y0, x0);
  DrawPromptAndCursor(t, y0, x0);
  Present();
}

void FrontEnd::DrawTooSmall() {
  std::string r1 = "The terminal window is too small.";
  std::string r2 = "Velmo needs " + std::to_string(kWidth) + " x " + std::to_string(kHeight) +
                   ", this one is " + std::to_string(COLS) + " x " + std::to_string(LINES) + ".";
  std::string r3 = "Enlarge it to see the terminal.";
  int y = LINES / 2 - 1;
  for (const std::string* r : {&r1, &r2, &r3}) {
    int x = COLS > static_cast<int>(r->size()) ? (COLS - static_cast<int>(r->size())) / 2 : 0;
    Put(y++, x, *r, A_BOLD);
  }
  if (cursor_ != 0) curs_set(cursor_ = 0);
  Present();
}

// The bezel, the display's cells and the marker row.
void FrontEnd::DrawDevice(const vi630::Terminal& t, int y0, int x0) {
  const uint64_t now = t.clock.now;
  const auto& bezel = Bezel();
  for (size_t i = 0; i < bezel.size(); ++i)
    Put(y0 + static_cast<int>(i), x0 + kXBezel, bezel[i], A_NORMAL, 2);

  // The display's cells.
  const bool large = !t.display.smallFont;
  for (int r = 1; r <= vi630::Display::kRows; ++r)
    Put(y0 + kYCells + r - 1, x0 + kXCells, t.display.RowUtf8(r), large ? A_BOLD : A_NORMAL, 1);

  // The marker row of the bezel: the font, the scanner's light, the tone.
  const int yMarker = y0 + kYCells + vi630::Display::kRows + 1;
  Put(yMarker, x0 + kXBezel + 2, large ? "LARGE FONT" : "small font", large ? A_BOLD : A_DIM);
  if (t.scanner.isOn) Put(yMarker, x0 + kXBezel + 14, "SCAN", A_BOLD, 5);
  if (t.sound.lastTone) {
    uint64_t end = t.sound.lastTone->at + kMarkDuration;
    if (now < end) {
      Put(yMarker, x0 + kXBezel + 20, t.sound.lastTone->audible ? "\u266a BEEP" : "\u266a mute",
          A_BOLD | A_REVERSE, 3);
      WakeBy(end);
    }
  }
}

// The keys of the screen in front of the operator, then the PC's keys.
void FrontEnd::DrawKeys(const vi630::Terminal& t, int y0, int x0) {
  std::vector<std::string> rows;
  for (int r = 1; r <= vi630::Display::kRows; ++r) rows.push_back(t.display.RowUtf8(r));
  const std::string kermit = KermitStatusText(t);
  const std::vector<std::string> keys =
      kermit.empty() ? ScreenKeys(rows, dos::NomeFileFine()) : KermitKeys();
  for (size_t i = 0; i < keys.size(); ++i)
    Put(y0 + kYKeys + static_cast<int>(i), x0, (i ? "      " : "Keys: ") + keys[i], A_BOLD);
  for (size_t i = 0; i < Legend().size(); ++i)
    Put(y0 + kYLegend + static_cast<int>(i), x0, Legend()[i], A_DIM);
}

// While the end-of-program screen waits for its key: which file could not
// be written, and why.
std::string EndOfProgramNote(const vi630::Terminal& t) {
  std::vector<std::string> rows;
  for (int r = 1; r <= vi630::Display::kRows; ++r) rows.push_back(t.display.RowUtf8(r));
  if (!ShowsEndOfProgram(rows) || dos::NomeFileFine().empty()) return "";
  return dos::MotivoFine(dos::NomeFileFine());
}

// The Kermit hand-over's phase (unless the scan prompt is open) and the note.
void FrontEnd::DrawNotes(const vi630::Terminal& t, int y0, int x0) {
  const std::string s = KermitStatusText(t);
  if (!s.empty() && !promptOpen_) {
    Put(y0 + kYPrompt, x0, s, A_BOLD);
    Put(y0 + kYPrompt, x0 + static_cast<int>(Utf8Length(s)), "   Esc=end it", A_DIM);
  }
  // Why the end-of-program screen is up, else the newest note while it is
  // fresh, else a warning given at the start; one too long for the row ends
  // with the key that shows it whole.
  const std::string end = EndOfProgramNote(t);
  const bool fresh = end.empty() && !note_.empty() && t.clock.now < noteUntil_;
  const std::string& text = !end.empty() ? end : fresh ? note_ : StandingNote(t);
  if (text.empty()) return;
  const bool alarm = fresh ? noteAlarm_ : true;
  const size_t width = COLS > x0 + 2 ? static_cast<size_t>(COLS - x0 - 2) : 0;
  std::string shown = text;
  if (Utf8Length(text) > width) shown = Clip(text, width > 6 ? width - 6 : 0) + " \u2026 ^N";
  Put(y0 + kYNote, x0, "\u00bb " + shown, alarm ? A_BOLD : A_NORMAL, alarm ? 4 : 3);
  if (fresh) WakeBy(noteUntil_);
}

// What the note line shows when no note is fresh: why the end-of-program
// screen is up, or a warning given at the start.
std::string FrontEnd::StandingNote(const vi630::Terminal& t) const {
  if (std::string end = EndOfProgramNote(t); !end.empty()) return end;
  return o_.warnings.empty() ? "" : o_.warnings.front();
}

// Ctrl-N: every note whole, wrapped to the window, what holds now first,
// then the notes of the session newest first, as many as fit.
void FrontEnd::DrawNotesView(const vi630::Terminal& t) {
  const size_t width = static_cast<size_t>(COLS > 1 ? COLS - 1 : 1);
  Put(0, 0, "Notes, newest first (any key goes back to the terminal)", A_BOLD);
  std::vector<std::string> notes;
  if (std::string s = StandingNote(t); !s.empty()) notes.push_back(s);
  for (const std::string& w : o_.warnings)
    if (std::find(notes.begin(), notes.end(), w) == notes.end()) notes.push_back(w);
  for (auto n = recent_.rbegin(); n != recent_.rend(); ++n)
    if (std::find(notes.begin(), notes.end(), *n) == notes.end()) notes.push_back(*n);
  if (notes.empty()) notes.push_back("(no notes)");
  int y = 2;
  for (const std::string& n : notes) {
    std::istringstream wrapped(common::WrapWords("\u00bb " + n, 0, 2, width));
    for (std::string line; std::getline(wrapped, line) && y < LINES; ++y) Put(y, 0, line);
    if (++y >= LINES) break;
  }
  if (cursor_ != 0) curs_set(cursor_ = 0);
  move(LINES - 1, COLS - 1);
  Present();
}

// The scan prompt when it is open, and the cursor: in the prompt, on the
// display's cursor when it is shown, or hidden.
void FrontEnd::DrawPromptAndCursor(const vi630::Terminal& t, int y0, int x0) {
  int cursor = 0;
  int cy = 0, cx = 0;
  if (promptOpen_) {
    const Symbology& s = Symbologies()[symbology_];
    std::string head = std::string("Scan [") + s.name + "]: ";
    std::string tail = "   Enter=scan  Tab=symbology  Esc=cancel";
    Put(y0 + kYPrompt, x0, head, A_BOLD);
    Put(y0 + kYPrompt, x0 + static_cast<int>(Utf8Length(head)), prompt_);
    cy = y0 + kYPrompt;
    cx = x0 + static_cast<int>(Utf8Length(head) + Utf8Length(prompt_));
    Put(y0 + kYPrompt, cx, tail, A_DIM);
    cursor = 1;
    // The display's cursor, when shown, stays visible as a reversed cell.
    if (t.display.cursorVisible)
      mvchgat(y0 + kYCells + t.display.row - 1, x0 + kXCells + t.display.column - 1, 1, A_REVERSE,
              colors_ ? 1 : 0, nullptr);
  } else if (t.display.cursorVisible) {
    cy = y0 + kYCells + t.display.row - 1;
    cx = x0 + kXCells + t.display.column - 1;
    cursor = 1;
  }
  if (cursor != cursor_) curs_set(cursor_ = cursor);
  if (cursor) move(cy, cx);
  else move(LINES - 1, COLS - 1);
}

void FrontEnd::Present() {
  // ncurses writes a frame in several pieces; terminals that know
  // synchronized output show it only once it is whole (others ignore the
  // mode).
  static const char start[] = "\x1b[?2026h", end[] = "\x1b[?2026l";
  (void)!::write(STDOUT_FILENO, start, sizeof start - 1);
  refresh();
  (void)!::write(STDOUT_FILENO, end, sizeof end - 1);
}

void FrontEnd::DrawStatus(vi630::Terminal& t, int y, int x0) {
  const Symbology& s = Symbologies()[symbology_];
  char bl[8];
  std::snprintf(bl, sizeof bl, "%02Xh", s.bl);
  Put(y, x0, "Scanner ");
  Put(y, x0 + 8, t.scanner.isOn ? "ON " : "off", t.scanner.isOn ? A_BOLD : A_NORMAL,
      t.scanner.isOn ? 5 : 0);
  std::string sources;
  if (o_.scanner) sources += "  " + o_.scanner->LineDescription();
  if (wedge_) sources += "  wedge";
  Put(y, x0 + 13, std::string("symbology ") + s.name + " (" + bl + ")" + sources +
                         (queuedScans_.empty() ? "" : "  queued " + std::to_string(queuedScans_.size())));
  Put(y + 1, x0, "Serial  " + SerialText(t.port));
  std::string toneText = "-";
  if (t.sound.lastTone) {
    const vi630::Tone& u = *t.sound.lastTone;
    toneText = "pitch " + std::to_string(u.pitch) + " length " + std::to_string(u.length) +
           (u.audible ? "" : " (buzzer off)");
  }
  Put(y + 2, x0, "Clock   " + TimeText(t.clock.DateTime()) + "   Last tone " + toneText);
}

FrontEnd* g_frontEnd = nullptr;

}  // namespace

int RunInteractive(vi630::Terminal& t, const InteractiveOptions& o, std::string* message) {
  FrontEnd ui(o);
  std::string error;
  if (!ui.Open(t, &error)) {
    ui.Close();
    std::cerr << "velmo: " << error << "\n";
    return 2;
  }
  g_frontEnd = &ui;
  t.source = o.recorder ? o.recorder->Start(t, ui) : &ui;
  auto previousNote = t.note;
  t.note = [&t](const std::string& n) {
    if (g_frontEnd) g_frontEnd->ShowNote(t, n, false, true);
  };
  t.sound.onTone = [](const vi630::Tone&) {
    if (g_frontEnd) g_frontEnd->Bell();
  };

  int status = 0;
  std::string failure;
  try {
    status = RunProgram(t, {}, message);
  } catch (const std::exception& e) {
    failure = e.what();
    status = 70;
  } catch (...) {
    failure = "an unknown exception";
    status = 70;
  }
  int interrupted = ui.InterruptSignal();
  std::vector<std::string> note = ui.Note();
  ui.Close();
  g_frontEnd = nullptr;
  t.source = nullptr;
  t.note = previousNote;
  t.sound.onTone = nullptr;
  t.inputFds.clear();

  for (const std::string& n : note) std::cerr << "velmo: " << n << "\n";
  if (!failure.empty()) {
    vi630::InstallTerminal(nullptr);
    std::cerr << "velmo: the program failed: " << failure << "\n";
  } else if (interrupted) {
    std::cerr << "velmo: " << (interrupted == SIGHUP ? "the terminal was closed" : "interrupted")
              << "\n";
  }
  return status;
}

}  // namespace host
