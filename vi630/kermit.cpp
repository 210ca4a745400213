// Kermit server mode: the line is handed to a Kermit server until the
// client ends the mode. Without anything able to serve it (no client can
// reach a scripted or unconnected line) the mode ends at once.
#include "vi630/terminale.h"

namespace vi630 {

void ServerKermit::Attiva(Terminale& t) {
  t.seriale.Svuota(t);
  if (servi) servi(t);
  if (t.orologio.tempoReale) t.CatchUp(t.orologio.Muro());
}

}  // namespace vi630
