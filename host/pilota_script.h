// Drives a simulated terminal from a script, like an operator at the keypad:
// each key press, scan or serial arrival is due one pace after the previous
// event was done; a screen dump is written once every earlier event was done
// and the program waits for input again.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "host/script.h"
#include "vi630/terminale.h"

namespace host {

class PilotaScript final : public vi630::Sorgente {
 public:
  PilotaScript(std::vector<Evento> eventi, std::function<void(const std::string&)> schermo);

  void Aggiorna(vi630::Terminale& t) override;
  void Poll(vi630::Terminale& t) override;
  void AttendiTasto(vi630::Terminale& t) override;
  void TastoPreso(vi630::Terminale& t) override;
  void ScansioneFinita(vi630::Terminale& t, bool consegnata) override;
  void Fine(vi630::Terminale& t) override;
  // The Kermit server mode polls the keypad: due keys are pressed as at any
  // poll (an ESC ends the mode, another key waits in the keypad until the
  // mode has ended), screens are written, and the end of the script does
  // not end the run, since the mode ends on its own.
  void PollDuringKermit(vi630::Terminale& t) override;

  // False when the port is wired to nothing: `serial` lines then bring
  // nothing in.
  bool serialeDaScript = true;

  // The display as a dump, numbered as the next screen.
  static std::string Dump(const vi630::Terminale& t, int numero);

 private:
  enum class InCorso { Nulla, Tasto, Scansione };
  // The program waits for input: write due screens; at the end of the
  // script, end the run.
  void RichiestaInput(vi630::Terminale& t, bool bloccante, bool mayEnd = true);
  void Fatto(uint64_t quando);

  std::vector<Evento> eventi_;
  size_t prossimo_ = 0;
  uint64_t ultimoFatto_ = 0;
  uint64_t passo_ = 100'000;
  InCorso inCorso_ = InCorso::Nulla;
  int schermi_ = 0;
  std::function<void(const std::string&)> schermo_;
};

}  // namespace host
