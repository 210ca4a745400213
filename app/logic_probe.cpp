// Links the program logic with a back-end that does nothing, to prove that the
// logic needs nothing but the platform seams. Not meant to be run.
#include <cstdlib>

#include "platform/backend.h"
#include "shell/velmo_ht.h"

namespace {
class NullBackend final : public platform::Backend {
  void Interrupt(int, REGS&, REGS&, SREGS&) override {}
  void Gotoxy(int, int) override {}
  void Putch(uint8_t) override {}
  int Getch() override { return 27; }
  int Kbhit() override { return 0; }
  const std::tm& OraLocale() override {
    static const std::tm zero{};
    return zero;
  }
  void AttesaAttiva(uint64_t) override {}
  [[noreturn]] void FileNonScrivibile(const std::string&) override { std::exit(1); }
};
}  // namespace

int main(int argc, char**) {
  if (argc < 100) return 0;  // linking is the point
  NullBackend nullBackend;
  platform::InstallaBackend(&nullBackend);
  return VelmoMain();
}
