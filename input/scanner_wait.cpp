// The scanner wait: polls the scanner and the keypad in turn until a code
// is read or a key pressed, and gives up after 140 wraps of a poll counter
// that wraps every 23000 polls, as if ESC had been pressed.
#include <cstdint>
#include <cstring>

#include "input/input.h"
#include "platform/console.h"
#include "shell/grafica.h"
#include "terminal/funzioni.h"

namespace {
constexpr uint16_t POLL_PER_GIRO = 23000;
constexpr uint16_t GIRI_ATTESA = 140;
}  // namespace

uint8_t VaiConLoScanner(char* Stringa) {
  char Lettura[128] = {};
  uint16_t Poll = 0, Giri = 0;
  uint8_t Esito = 0;
  do {
    REGS r = LeggiCodiceScanner(Lettura);
    if (r.h.al == 0) Esito = ESITO_LETTURA;
    // A key replaces a code read in the same poll; a key of code 0 lets
    // the wait go on.
    if (kbhit()) Esito = static_cast<uint8_t>(getch());
    if (Poll == POLL_PER_GIRO) {
      Poll = 0;
      ++Giri;
    }
    if (Giri == GIRI_ATTESA) Esito = TASTO_ESC;
    ++Poll;
  } while (Esito == 0);
  Lettura[sizeof Lettura - 1] = 0;
  std::strcpy(Stringa, Lettura);
  return Esito;
}
