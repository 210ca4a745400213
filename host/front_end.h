// The interactive terminal's front end: the vi630::Source that feeds the
// simulated terminal from the PC (front_end_input.cpp) and draws it in a
// full-screen text UI (front_end_drawing.cpp); its signals are
// interactive_signals.cpp's.
#pragma once
#include <curses.h>
#include <time.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/interactive.h"
#include "host/interactive_signals.h"
#include "host/terminal_ui.h"
#include "host/wedge.h"
#include "vi630/terminal.h"

namespace host::interactive {

inline constexpr uint64_t kFrameInterval = 16'667;   // at most 60 frames a second
inline constexpr uint64_t kMarkDuration = 300'000;      // a tone's mark stays this long
inline constexpr uint64_t kNoteDuration = 8'000'000;     // a note stays this long
inline constexpr size_t kMaxFifoLine = 4096;
inline constexpr size_t kRecentNotes = 50;               // the notes view keeps this many

// The PC's monotonic clock in microseconds.
inline uint64_t WallMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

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
    if (!o_.mute && ScreenActive()) beep();
  }
  const std::vector<std::string>& Note() const { return log_; }
  int InterruptSignal() const { return interrupted_ ? interrupted_ : PendingSignal(); }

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
  int symbology_ = ui::DefaultSymbology();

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

}  // namespace host::interactive
