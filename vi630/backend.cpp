// The platform seams served by the simulated terminal.
#include <memory>

#include "platform/backend.h"
#include "platform/dosfile.h"
#include "vi630/terminal.h"

namespace vi630 {

class SimulatedBackend final : public platform::Backend {
 public:
  explicit SimulatedBackend(Terminal* t) : t_(t) {}
  void Interrupt(int number, REGS& in, REGS& out, SREGS& seg) override {
    if (number == 0x21 && in.h.ah == 0x50 && t_->QuietScannerRead(in, out)) return;
    if (number == 0x33 && in.h.ah == 0x01 && t_->QuietReceive(in, out)) return;
    FullInterrupt(number, in, out, seg);
  }
  void Gotoxy(int c, int r) override { t_->Gotoxy(c, r); }
  void Putch(uint8_t b) override { t_->Putch(b); }
  int Getch() override { return t_->Getch(); }
  int Kbhit() override { return t_->QuietKbhit() ? 0 : t_->Kbhit(); }
  const std::tm& OraLocale() override {
    const std::tm* shown = t_->QuietDateTime();
    return shown ? *shown : t_->OraLocale();
  }
  void AttesaAttiva(uint64_t steps) override { t_->AttesaAttiva(steps); }
  void Nota(const std::string& text) override { t_->Note(text); }
  [[noreturn]] void FileNonScrivibile(const std::string& name) override {
    throw ProgramEnd{1, dos::MotivoFine(name)};
  }

 private:
  // Out of line: the quiet polls above are inlined into the program's
  // polling loops, and this path's copy of `in` would give each of them a
  // frame (and a stack guard) of its own.
  [[gnu::noinline]] void FullInterrupt(int number, REGS& in, REGS& out, SREGS& seg) {
    REGS going = in;  // `out` may be the same block, written while `in` is read
    t_->Interrupt(number, going, out, seg);
  }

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
