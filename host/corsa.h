// Running the program logic on a simulated terminal: installs the terminal
// behind the platform seams, runs the program, and turns the ways a run can
// end into the command's exit status.
#pragma once
#include <functional>
#include <string>

#include "vi630/terminale.h"

namespace host {

// A serial line with nothing on it: sends are dropped, nothing arrives.
class LineaNulla final : public vi630::Collegamento {
 public:
  explicit LineaNulla(std::string descrizione) : descrizione_(std::move(descrizione)) {}
  std::string Descrizione() const override { return descrizione_; }
  bool TempoReale() const override { return false; }
  void Scrivi(const uint8_t*, size_t) override {}
  size_t Leggi(uint8_t*, size_t) override { return 0; }

 private:
  std::string descrizione_;
};

// Runs `programma` (the whole program when empty) on `t`, whose source and
// outputs are already wired. Returns the exit status: the program's own, 1
// when it ended because a file could not be written, 3 when the script ran
// out, 4 when an expectation of the script did not hold; *messaggio then
// says why.
int CorriProgramma(vi630::Terminale& t, const std::function<int()>& programma,
                   std::string* messaggio);

// Sets the installation's default Tools password for the run (4 digits).
bool ImpostaPasswordPredefinita(const std::string& cifre);

}  // namespace host
