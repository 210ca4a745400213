// The front end's life (its scan pipe, ncurses, its signals, the clock set
// to the PC's), its notes, and its part as the terminal's source.
#include "host/front_end.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/serial_scanner.h"

namespace host::interactive {

using namespace host::ui;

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

  SaveTerminalModes();
  screen_ = ::newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) {
    const char* term = std::getenv("TERM");
    *error = std::string("cannot drive this terminal (TERM=") + (term ? term : "") + ")";
    return false;
  }
  ScreenStarted();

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
  if (!OpenSignalPipe(error)) return false;
  bool utf8 = false;
  if (!StartCurses(&utf8, error)) return false;
  hupInstalled_ = InstallSignals();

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
  fd_ = {STDIN_FILENO, SignalPipe()};
  if (fifo_ >= 0) fd_.push_back(fifo_);
  scannerFd_ = o_.scanner ? o_.scanner->Fd() : -1;
  if (scannerFd_ >= 0) fd_.push_back(scannerFd_);
  t.inputFds = fd_;
}

void FrontEnd::Close() {
  EndScreen();
  if (screen_) {
    delscreen(screen_);
    screen_ = nullptr;
  }
  RestoreSignals(hupInstalled_);
  hupInstalled_ = false;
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
  if (ScreenActive()) Draw(t);
}

}  // namespace host::interactive
