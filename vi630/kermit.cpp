// Kermit server mode: the line is handed to a Kermit server until the
// client ends the mode or ESC is pressed at the keypad. Without anything
// able to serve it (no client can reach a scripted or unconnected line) the
// mode ends at once.
#include <algorithm>

#include "vi630/terminal.h"

namespace vi630 {

void ServerKermit::Attiva(Terminale& t) {
  t.seriale.Svuota(t);
  if (servi) {
    struct Running {
      ServerKermit& k;
      explicit Running(ServerKermit& s) : k(s) {
        k.active = true;
        k.bytes = 0;
        k.silence.reset();
      }
      ~Running() { k.active = false; }
    } running(*this);
    servi(t);
  }
  if (t.orologio.tempoReale) t.CatchUp(t.orologio.Muro());
}

bool ServerKermit::Turn(Terminale& t) {
  // The clock catches up with the wall clock, or in a recorded run the
  // terminal is held: a replay's hand-over takes no time.
  if (t.orologio.tempoReale) t.CatchUp(t.orologio.Muro());
  if (!t.sorgente) return false;
  t.sorgente->PollDuringKermit(t);
  auto esc = std::find(t.tastiera.coda.begin(), t.tastiera.coda.end(), kTastoEsc);
  if (esc == t.tastiera.coda.end()) return false;
  t.tastiera.coda.erase(esc);
  t.tastiera.segnalato = false;
  t.sorgente->TastoPreso(t);
  return true;
}

}  // namespace vi630
