// The front end's drawing: a whole frame (the device in its bezel, its
// keys, the notes, the scan prompt, the status lines) when something shown
// changed.
#include "host/front_end.h"

#include <algorithm>
#include <sstream>

#include "common/text.h"
#include "host/serial_scanner.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"

namespace host::interactive {

using namespace host::ui;

uint64_t FrontEnd::NextSecond(uint64_t now) const {
  if (now < phase_) return phase_;
  return phase_ + ((now - phase_) / 1'000'000 + 1) * 1'000'000;
}

namespace {

std::optional<uint64_t> KermitSeconds(const vi630::Terminal& t) {
  if (!t.kermit.silence) return std::nullopt;
  return *t.kermit.silence / 1'000'000;
}

}  // namespace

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
  if (!ScreenActive()) return;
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

namespace {

// While the end-of-program screen waits for its key: which file could not
// be written, and why.
std::string EndOfProgramNote(const vi630::Terminal& t) {
  std::vector<std::string> rows;
  for (int r = 1; r <= vi630::Display::kRows; ++r) rows.push_back(t.display.RowUtf8(r));
  if (!ShowsEndOfProgram(rows) || dos::NomeFileFine().empty()) return "";
  return dos::MotivoFine(dos::NomeFileFine());
}

}  // namespace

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

}  // namespace host::interactive
