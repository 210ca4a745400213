// Serial terminal test: the port is set up, "prova" goes to the PC, then
// every byte received and every key typed (also sent to the PC) is listed
// with its character and its code, until ESC.
#include <cstdint>
#include <cstring>

#include "platform/console.h"
#include "platform/cp437.h"
#include "shell/grafica.h"
#include "terminal/funzioni.h"
#include "tools/tools.h"

void MyHyperTerminal() {
  int16_t Esito = 0;
  AttivaSmallFont();

  // No template: rows 1 to 7 are written as the test goes and row 8 keeps
  // what the Tools menu left there, until the display scrolls. Rows 2 and 3
  // are each step's text, completed with "OK" once the step is done.
  SostituisciRighe(1, {Riga<"Setup Font........OK">()});
  cputs("Setup Seriale.....");
  ImpostaSerialeStandard();
  cputs("OK");

  cputs("Test invio RS232..");
  for (uint8_t b : {0x70, 0x72, 0x6F, 0x76, 0x61}) InviaCarattere(b);  // p r o v a
  cputs("OK");

  SostituisciRighe(4, {
                          Riga<"╔══════════════════╗">(),
                          Riga<"║RICEZIONE ED INVIO║">(),
                          Riga<"║DATI PC <--> VI630║">(),
                          Riga<"╚══════════════════╝">(),
                      });
  // The line end from row 8 scrolls the display once; every byte and key
  // listed after it scrolls it again.
  cputs("\n");

  while (Esito != 27) {
    const REGS regs = RiceviCarattere();
    if (regs.h.ah == 0) {
      Esito = regs.h.al;
      if (Esito == 27)
        cprintf("\nRicevuto:[] [%03d]", Esito);
      else
        cprintf("\nRicevuto:[%c] [%03d]", Esito, Esito);
    }
    if (kbhit()) {
      Esito = static_cast<int16_t>(getch());
      InviaCarattere(static_cast<uint8_t>(Esito & 0xFF));
      cprintf("\nInviato:[%c] [%03d]", Esito, Esito);
      if (Esito == TASTO_ESC) Esito = 27;
    }
  }

  // The end box on rows 1 to 7; row 8 keeps the last line listed.
  SostituisciRighe(1, {
                          Riga<"╔══════════════════╗">(),
                          Riga<"║ FINE SERIALTEST! ║">(),
                          Riga<"╠══════════════════╣">(),
                          Riga<"║  Premi un tasto  ║">(),
                          Riga<"║ per continuare!! ║">(),
                          Riga<"║                  ║">(),
                          Riga<"╚══════════════════╝">(),
                      });
  getch();
  ChiudiSeriale();
}
