// The paced sender: a text file out of the serial port one byte at a time,
// with a wait before every byte, a chosen byte in place of every line end and
// a further wait after every line, so that slow receivers keep up.
#include <cstdint>
#include <cstring>

#include "download/download.h"
#include "input/input.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "shell/grafica.h"
#include "store/nomi_file.h"
#include "store/store.h"
#include "terminal/funzioni.h"

namespace {

// The missing file's name, over the underscores of row 3.
constexpr Posizione NOME_FILE{8, 3};
// Row 1 of the sending screen: the records sent at the left, the total at
// the right.
constexpr Posizione RECORD_INVIATI{1, 1};
constexpr Posizione TOTALE_RECORD{16, 1};

void SchermataElaborazione() {
  static constexpr Schermata Righe = {
      Riga<"╔══════════════════╗">(),
      Riga<"║   ELABORAZIONE   ║">(),
      Riga<"║   in corso.....  ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"  Attendere...      ">(),
      Riga<"                    ">(),
      Riga<"                    ">(),
      RigaUltima<"                   ">(),
  };
  MostraSchermata(Righe);
}

void SchermataFileMancante(const char* NomeDelFile) {
  static constexpr Schermata Righe = {
      Riga<"╔══[ Attenzione ]══╗">(),
      Riga<"║      <<<>>>      ║">(),
      Riga<"║ File ___________ ║">(),
      Riga<"║  non presente!!  ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"   Premi un tasto   ">(),
      Riga<"   per continuare   ">(),
      RigaUltima<"                   ">(),
  };
  MostraSchermata(Righe);
  VaiA(NOME_FILE);
  cprintf("%s", NomeDelFile);
}

// The total in its own cells, then the cursor back where the template left
// it: a count of five digits fills column 20 and moves nothing else.
void SchermataInvio(int16_t TotaleRecord) {
  static constexpr Schermata Righe = {
      Riga<"      IIIIIII       ">(),
      Riga<"       (@ @)        ">(),
      Riga<"╔══oOO══(_)════════╗">(),
      Riga<"║  Invio in Corso  ║">(),
      Riga<"║   ATTENDERE!!!   ║">(),
      Riga<"╚═════════════oOO══╝">(),
      Riga<"      |__|__|       ">(),
      RigaUltima<"     ==== ====     ">(),
  };
  MostraSchermata(Righe);
  VaiA(TOTALE_RECORD);
  cprintf("%04d", TotaleRecord);
  VaiA(FINE_SCHERMATA);
}

void SchermataCompletato() {
  static constexpr Schermata Righe = {
      Riga<"       \\\\\\ ///      ">(),
      Riga<"        (ô ô)       ">(),
      Riga<"╔═══ooO══(_)═══════╗">(),
      Riga<"║     SCARICO      ║">(),
      Riga<"║   COMPLETATO!!   ║">(),
      Riga<"╚════════════oOO═══╝">(),
      Riga<"       |__|__|      ">(),
      RigaUltima<"      ==== ====    ">(),
  };
  MostraSchermata(Righe);
}

}  // namespace

int16_t InviaFileAllaSeriale(const char* NomeDelFile, int16_t DelayCarattere,
                             int16_t DelayRecord, uint8_t CarattereFineRecord,
                             uint8_t StaiZitto) {
  int16_t Record = 0;
  int16_t TotaleRecord = 0;
  int16_t c = 0;
  // The frame file of the PC transfer goes out with CR LF line ends.
  const int16_t VAVUzirud = std::strcmp(NomeDelFile, FILE_FRAME) == 0 ? 1 : 0;

  SchermataElaborazione();
  TotaleRecord = ContaRecordDeiFile(NomeDelFile, '\n');

  dos::File file;
  if (!file.Apri(NomeDelFile, dos::Modo::Lettura)) {
    if (dos::ErroreDiApertura(errno)) FineProgrammaPerFile(NomeDelFile);
    SchermataFileMancante(NomeDelFile);
    getch();
    return -1;
  }

  ApriSeriale();
  SchermataInvio(TotaleRecord);

  for (int letto = file.Leggi(); letto != dos::FINE; letto = file.Leggi()) {
    c = static_cast<int16_t>(letto);
    if (c == '\n') {
      ++Record;
      VaiA(RECORD_INVIATI);
      cprintf("%04d", Record);
      Ritardo(DelayCarattere);
      InviaCarattere(CarattereFineRecord);
      if (VAVUzirud == 1) {
        Ritardo(DelayCarattere);
        InviaCarattere(10);
      }
      Ritardo(DelayRecord);
    } else {
      Ritardo(DelayCarattere);
      InviaCarattere(static_cast<uint8_t>(c));
    }
    if (kbhit()) {
      c = static_cast<int16_t>(getch());
      if (c == TASTO_ESC) {
        file.Chiudi();
        return 27;
      }
      if (c == TASTO_F1) {
        DelayCarattere = 0;
        DelayRecord = 0;
      }
    }
  }

  // A read error is no end of the file: the rest was never sent.
  if (file.Errore()) FineProgrammaPerFile(NomeDelFile);
  SchermataCompletato();
  if (StaiZitto == 0)
    for (signed char Frequenza = 0; Frequenza <= 8; ++Frequenza) Beeper(Frequenza, 2);
  Ritardo(20000);
  file.Chiudi();
  return 0;
}
