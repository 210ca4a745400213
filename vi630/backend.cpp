// The platform seams served by the simulated terminal.
#include <memory>

#include "platform/backend.h"
#include "platform/dosfile.h"
#include "vi630/terminal.h"

namespace vi630 {

namespace {

// `v`, which the compiler may not combine with other values (an empty asm
// statement says it was changed in a register of its own).
int Apart(int v) {
  asm("" : "+r"(v));
  return v;
}

// A copy of `from` written a field at a time. A loop that reads the clock
// thousands of times a second reads a field or two of each copy at once; a
// copy written in 16-byte pieces (as the compiler copies a whole structure)
// makes each such read wait until the copy has reached the cache.
std::tm FieldByField(const std::tm& from) {
  std::tm to;
  to.tm_sec = Apart(from.tm_sec);
  to.tm_min = Apart(from.tm_min);
  to.tm_hour = Apart(from.tm_hour);
  to.tm_mday = Apart(from.tm_mday);
  to.tm_mon = Apart(from.tm_mon);
  to.tm_year = Apart(from.tm_year);
  to.tm_wday = Apart(from.tm_wday);
  to.tm_yday = Apart(from.tm_yday);
  to.tm_isdst = Apart(from.tm_isdst);
  to.tm_gmtoff = from.tm_gmtoff;
  to.tm_zone = from.tm_zone;
  return to;
}

}  // namespace

class SimulatedBackend final : public platform::Backend {
 public:
  explicit SimulatedBackend(Terminal* t) : t_(t) {}
  void Interrupt(int number, REGS& in, REGS& out, SREGS& seg) override {
    if (number == 0x21 && in.h.ah == 0x50 && t_->QuietScannerRead(in, out)) return;
    if (number == 0x33 && in.h.ah == 0x01 && t_->QuietReceive(in, out)) return;
    REGS going = in;  // `out` may be the same block, written while `in` is read
    t_->Interrupt(number, going, out, seg);
  }
  void Gotoxy(int c, int r) override { t_->Gotoxy(c, r); }
  void Putch(uint8_t b) override { t_->Putch(b); }
  int Getch() override { return t_->Getch(); }
  int Kbhit() override { return t_->QuietKbhit() ? 0 : t_->Kbhit(); }
  std::tm OraLocale() override {
    const std::tm* shown = t_->QuietDateTime();
    return FieldByField(shown ? *shown : t_->OraLocale());
  }
  void AttesaAttiva(uint64_t steps) override { t_->AttesaAttiva(steps); }
  void Nota(const std::string& text) override { t_->Note(text); }
  [[noreturn]] void FileNonScrivibile(const std::string& name) override {
    throw ProgramEnd{1, dos::MotivoFine(name)};
  }

 private:
  Terminal* t_;
};

namespace {

// The back-end installed, owned here: a new one is installed before the
// previous one goes, and at the program's exit it is uninstalled before it
// is destroyed, so that the platform never holds a dangling one.
class InstalledBackend {
 public:
  ~InstalledBackend() {
    if (backend_) platform::InstallaBackend(nullptr);
  }
  void Replace(Terminal* t) {
    std::unique_ptr<SimulatedBackend> next = t ? std::make_unique<SimulatedBackend>(t) : nullptr;
    platform::InstallaBackend(next.get());
    backend_ = std::move(next);
  }

 private:
  std::unique_ptr<SimulatedBackend> backend_;
};

}  // namespace

void InstallTerminal(Terminal* t) {
  static InstalledBackend installed;
  installed.Replace(t);
}

}  // namespace vi630
