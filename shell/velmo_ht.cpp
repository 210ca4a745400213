// The main module: start-up, the main menu loop and the end of the program.
#include "shell/velmo_ht.h"

#include <cstring>

#include "acquisition/acquisition.h"
#include "platform/console.h"
#include "shell/grafica.h"
#include "store/nomi_file.h"
#include "store/store.h"
#include "terminal/funzioni.h"
#include "tools/tools.h"

#ifndef VELMO_DEFAULT_PASSWORD
#define VELMO_DEFAULT_PASSWORD "1234"
#endif

char PasswordPredefinita[5] = VELMO_DEFAULT_PASSWORD;

int VelmoMain() {
  // The Tools password buffer lives for the whole run.
  char Password[DIMENSIONE_PASSWORD] = {};
  std::strncpy(Password, PasswordPredefinita, sizeof Password - 1);

  // Before anything reads the readings: an append that a crash or a power
  // cut left unfinished is set right.
  RiparaFileLetture(FILE_LETTURE);

  VisualizzaCursore(0);
  AttivaSmallFont();
  Menu();
  ImpostaSerialeStandard();
  if (kbhit()) getch();  // at most one key pressed before start-up is discarded
  AttivaScanner(0);

  int16_t c = 0;
  while (c != 27) {
    c = static_cast<int16_t>(getch());
    if (c == 49) LeggiBarcode();
    if (c == 50) c = MenuScarico();
    if (c == 51) CancellaDatiMagazzino(FILE_LETTURE);
    if (c == 52) {
      if (PasswordOk(Password) == 1) c = MenuTools();
    }
    Menu();
  }

  VisualizzaCursore(0);
  BeepFineProgramma();
  return 0;
}
