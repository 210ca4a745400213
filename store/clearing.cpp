// Clearing a data file: after the operator's confirmation the file becomes
// the newest of four backup generations, INUTILE.000 (newest) to
// INUTILE.003 (oldest), and the oldest generation is deleted.
#include "platform/console.h"
#include "platform/dosfile.h"
#include "shell/grafica.h"
#include "store/nomi_file.h"
#include "store/store.h"

namespace {

// The file's name goes over the underscores of row 2.
constexpr Posizione NOME_FILE{8, 2};

void SchermataConferma() {
  static constexpr Schermata Righe = {
      Riga<"╔══════════════════╗">(),
      Riga<"║   ELIMINAZIONE   ║">(),
      Riga<"║      RECORD      ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"  Vuoi cancellare i ">(),
      Riga<"dati nel Terminale ?">(),
      Riga<"       1 = Sì       ">(),
      RigaUltima<"       0 = NO      ">(),
  };
  MostraSchermata(Righe);
}

void SchermataFileEliminato(const char* NomeDelFile) {
  static constexpr Schermata Righe = {
      Riga<"╔══════════════════╗">(),
      Riga<"║ File ___________ ║">(),
      Riga<"║    ELIMINATO!    ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"   Premi un tasto   ">(),
      Riga<"  per continuare..  ">(),
      Riga<"                    ">(),
      RigaUltima<"                   ">(),
  };
  MostraSchermata(Righe);
  VaiA(NOME_FILE);
  cputs(NomeDelFile);
}

// The file could not be moved into the backups: it is still there as it was.
void SchermataFileNonEliminato(const char* NomeDelFile) {
  static constexpr Schermata Righe = {
      Riga<"╔══════════════════╗">(),
      Riga<"║ File ___________ ║">(),
      Riga<"║  NON ELIMINATO!  ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"Dati ancora presenti">(),
      Riga<"   Premi un tasto   ">(),
      Riga<"  per continuare..  ">(),
      RigaUltima<"                   ">(),
  };
  MostraSchermata(Righe);
  VaiA(NOME_FILE);
  cputs(NomeDelFile);
}

}  // namespace

int16_t CancellaDatiMagazzino(const char* NomeDelFile) {
  {
    dos::File prova;
    if (!prova.Apri(NomeDelFile, dos::Modo::Lettura)) return 0;
  }
  SchermataConferma();
  if (AttendiTasto({'1', '0'}) == '0') return 0;

  // Each move is a rename that never replaces a file: a step whose source
  // is missing or whose target is still taken does nothing, and the
  // following steps run regardless.
  dos::Rimuovi(FILE_GENERAZIONI[3]);
  for (int g = 3; g > 0; --g) dos::Rinomina(FILE_GENERAZIONI[g - 1], FILE_GENERAZIONI[g]);
  dos::Rinomina(NomeDelFile, FILE_GENERAZIONI[0]);

  const bool eliminato = !dos::Esiste(NomeDelFile);
  if (eliminato) {
    SchermataFileEliminato(NomeDelFile);
  } else {
    SchermataFileNonEliminato(NomeDelFile);
    BeepAllarme();
  }
  getch();
  return eliminato ? 1 : 0;
}
