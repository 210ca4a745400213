// The front end's input: the PC's keys (the terminal's keypad, the scan
// prompt, the notes view), the scan pipe, the serial scanner and a keyboard
// wedge, and the scans they queue for the terminal's scanner.
#include "host/front_end.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "host/recorder.h"
#include "host/serial_scanner.h"
#include "platform/cp437.h"

namespace host::interactive {

using namespace host::ui;

void FrontEnd::ReadInput(vi630::Terminal& t) {
  DrainSignalPipe();
  if (PendingSignal() && !interrupted_) interrupted_ = PendingSignal();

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

}  // namespace host::interactive
