// The keypad: a queue of key codes, a blocking read and a key test.
#include "vi630/terminal.h"

namespace vi630 {

int Terminale::Getch() {
  sorgente->Aggiorna(*this);
  while (tastiera.coda.empty()) sorgente->AttendiTasto(*this);
  int tasto = tastiera.coda.front();
  tastiera.coda.pop_front();
  tastiera.segnalato = false;
  sorgente->TastoPreso(*this);
  return tasto;
}

int Terminale::Kbhit() {
  sorgente->Aggiorna(*this);
  sorgente->Poll(*this);
  bool c = !tastiera.coda.empty();
  Avanza(kCostoPoll);
  return c ? 1 : 0;
}

}  // namespace vi630
