// Beeper, buzzer and volume. A tone blocks the caller for its length, so
// successive tones are heard one after another.
#include "vi630/terminal.h"

namespace vi630 {

void Suono::Beep(Terminale& t, const REGS& in) {
  Tono tono;
  tono.passo = in.x.ax;
  tono.durata = in.x.bx;
  tono.istante = t.orologio.adesso;
  tono.udibile = buzzerAcceso;
  ultimo = tono;
  ++toni;
  if (suona && tono.udibile) suona(tono);
  t.Avanza(static_cast<uint64_t>(tono.durata) * kDurataPassoTono);
}

}  // namespace vi630
