// The download chooser: the readings become the export file, the operator
// picks the way to the PC, the export goes again and the port is put back to
// the standard setting.
#include <cstdint>

#include "download/download.h"
#include "input/input.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "shell/grafica.h"
#include "shell/velmo_ht.h"
#include "store/nomi_file.h"
#include "terminal/funzioni.h"

namespace {

void SchermataScelta() {
  static constexpr Schermata Righe = {
      Riga<"╔══════════════════╗">(),
      Riga<"║ SCARICO DATI dal ║">(),
      Riga<"║ TERMINALE  al PC ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"     Seleziona:     ">(),
      Riga<"1) Kermit ServerMode">(),
      Riga<"2) Seriale / Decoder">(),
      RigaUltima<"3) Softw. VAVuzirud">(),
  };
  MostraSchermata(Righe);
}

void SchermataKermit() {
  static constexpr Schermata Righe = {
      Riga<"╔══════════════════╗">(),
      Riga<"║ SCARICO DATI dal ║">(),
      Riga<"║ TERMINALE  al PC ║">(),
      Riga<"║   57600,8,n,1,n  ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<" Caricamento        ">(),
      Riga<" Kermit Server Mode ">(),
      RigaUltima<"                   ">(),
  };
  MostraSchermata(Righe);
}

}  // namespace

int16_t MenuScarico() {
  {
    // The inner block ends the probe's lifetime before FiltraLetture works on the same file.
    dos::File letture;
    // In VelmoMain 50 matches none of the tests after this call, so the main menu simply comes
    // back.
    if (!letture.Apri(FILE_LETTURE, dos::Modo::Lettura)) return 50;
  }

  VisualizzaCursore(0);
  VideataScaricoDati();
  FiltraLetture(FILE_LETTURE, FILE_EXPORT);
  SchermataScelta();

  // Other keys are ignored, so the default case below is reached by ESC alone.
  int16_t c = static_cast<int16_t>(AttendiTasto({'1', '2', '3', TASTO_ESC}));
  switch (c) {
    case '1':
      ImpostaSerialeStandard();
      SchermataKermit();
      for (int i = 0; i < 3; ++i) Ritardo(30000);
      AttivaKermit();
      break;
    case '2':
      ImpostaSerialeScaricoDiretto();
      ScaricaDatiNuova(FILE_EXPORT);
      break;
    case '3':
      ImpostaSerialeStandard();
      // The result replaces the key: if it equals TASTO_ESC, no clearing follows.
      c = VAVuzirud2(FILE_EXPORT);
      break;
    default:
      break;
  }

  // The export was built before the choice, so it is removed on ESC too.
  dos::Rimuovi(FILE_EXPORT);
  // Key '2' is 50 and becomes 51, which VelmoMain tests right after this call:
  // CancellaDatiMagazzino then asks for confirmation in the same pass. ESC (132) skips that.
  if (c != TASTO_ESC) c = 51;
  // Undoes the setting choice 2 made.
  ImpostaSerialeStandard();
  return c;
}
