// The platform seams served by the simulated terminal.
#include "platform/backend.h"
#include "platform/dosfile.h"
#include "vi630/terminal.h"

namespace vi630 {

class BackendSimulato final : public platform::Backend {
 public:
  explicit BackendSimulato(Terminale* t) : t_(t) {}
  void Interrupt(int numero, REGS& in, REGS& out, SREGS& seg) override {
    t_->Interrupt(numero, in, out, seg);
  }
  void Gotoxy(int c, int r) override { t_->Gotoxy(c, r); }
  void Putch(uint8_t b) override { t_->Putch(b); }
  int Getch() override { return t_->Getch(); }
  int Kbhit() override { return t_->Kbhit(); }
  std::tm OraLocale() override { return t_->OraLocale(); }
  void AttesaAttiva(uint64_t passi) override { t_->AttesaAttiva(passi); }
  void Nota(const std::string& testo) override { t_->Nota(testo); }
  [[noreturn]] void FileNonScrivibile(const std::string& nome) override {
    throw FineDelProgramma{1, dos::MotivoFine(nome)};
  }

 private:
  Terminale* t_;
};

void InstallaTerminale(Terminale* t) {
  static BackendSimulato* attivo = nullptr;
  delete attivo;
  attivo = t ? new BackendSimulato(t) : nullptr;
  platform::InstallaBackend(attivo);
}

}  // namespace vi630
