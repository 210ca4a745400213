// The record screens of the acquisition: show a record in the fields of the
// acquisition screen, delete it after a confirmation, modify its code and
// quantity, search a code, and switch the keyboard lock.
#include <cstdio>
#include <cstring>

#include "acquisition/acquisition.h"
#include "acquisition/avvisi.h"
#include "input/input.h"
#include "platform/console.h"
#include "shell/grafica.h"
#include "store/nomi_file.h"
#include "store/store.h"
#include "terminal/funzioni.h"

namespace {

constexpr const char* RigaVuota = "                    ";

const char* const SchermataEliminato[8] = {
    Riga<" ****************** ">(),
    Riga<"   Codice a Barre   ">(),
    Riga<"    ELIMINATO!!!    ">(),
    Riga<" ****************** ">(),
    Riga<"                    ">(),
    Riga<"   Premi un tasto   ">(),
    Riga<"   per continuare   ">(),
    RigaUltima<"                   ">(),
};

const char* const SchermataCodiciDoppi[8] = {
    Riga<"  ATTENZIONE ! ! !  ">(),
    Riga<"--------------------">(),
    Riga<"   Codici  doppi    ">(),
    Riga<"    NON AMMESSI     ">(),
    Riga<"--------------------">(),
    Riga<"N°Record:           ">(),
    Riga<"Cod:                ">(),
    RigaUltima<" Premi un tasto....">(),
};

const char* const SchermataRicerca[8] = {
    Riga<"      RICERCA       ">(),
    Riga<"   Codice a barre   ">(),
    Riga<"                    ">(),
    Riga<"                    ">(),
    Riga<"  Leggi il codice a ">(),
    Riga<"  barre da cercare  ">(),
    Riga<"  oppure digitalo   ">(),
    RigaUltima<"   ESC - Annulla   ">(),
};

const char* const SchermataRicercaInCorso[8] = {
    Riga<"Ricerca record......">(),
    Riga<"Attendere prego.....">(),
    Riga<"                    ">(),
    Riga<"                    ">(),
    Riga<" Quantità:          ">(),
    Riga<"                    ">(),
    Riga<" Record #:          ">(),
    RigaUltima<"                   ">(),
};

const char* const SchermataNonPresente[8] = {
    Riga<" !!! Attenzione !!! ">(),
    Riga<"╔══════════════════╗">(),
    Riga<"║  Codice a Barre  ║">(),
    Riga<"║  NON PRESENTE!!  ║">(),
    Riga<"╚══════════════════╝">(),
    Riga<"Cod:                ">(),
    Riga<"                    ">(),
    RigaUltima<" Premi un tasto....">(),
};

const char* const SchermataBloccaTastiera[8] = {
    Riga<"╔══════════════════╗">(),
    Riga<"║     Premi F8     ║">(),
    Riga<"║    nuovamente    ║">(),
    Riga<"║   per bloccare   ║">(),
    Riga<"║   o sbloccare    ║">(),
    Riga<"║   la TASTIERA    ║">(),
    Riga<"╚══════════════════╝">(),
    RigaUltima<"                   ">(),
};

}  // namespace

void VisualizzaRecord(int16_t RecordAttuale, int16_t TotaleRecord, const char* Letto) {
  char Stringa[128] = {};
  SostituisciRighe(3, {Riga<"Ricerca record......">(), Riga<"Attendere prego.....">()});
  gotoxy(11, 5);
  cputs("         ");
  if (Letto != nullptr) std::memcpy(Stringa, Letto, sizeof Stringa);
  else LeggiRecord(FILE_LETTURE, Stringa, RecordAttuale);
  gotoxy(1, 3);
  cputs(RigaVuota);
  cputs(RigaVuota);
  gotoxy(1, 3);

  // The code: every character but "[" before the first "]".
  int i = 0;
  for (; i < 127 && Stringa[i] != 0 && Stringa[i] != ']'; ++i)
    if (Stringa[i] != '[') putch(static_cast<unsigned char>(Stringa[i]));
  if (i >= 127 || Stringa[i] != ']') return;

  gotoxy(11, 5);
  for (++i; i < 128 && Stringa[i] != 0 && Stringa[i] != '\n'; ++i)
    putch(static_cast<unsigned char>(Stringa[i]));
  gotoxy(11, 7);
  cprintf("%03d di %03d", RecordAttuale + 1, TotaleRecord);
  gotoxy(1, 3);
}

int16_t CancellaRecord(int16_t RecordAttuale) {
  SostituisciRighe(1, {Riga<"CANCELLAZIONE DATO ?">(), Riga<"Confermi? 1-Sì  0-No">()});
  gotoxy(1, 8);
  cputs(RigaUltima<"                   ">());
  BeepAttenzione();
  int tasto;
  do {
    tasto = getch();
  } while (tasto != '0' && tasto != '1');
  if (tasto == '0') return 0;

  SostituisciRighe(1, {Riga<"Cancellazione record">(), Riga<"Attendere prego.....">()});
  ScriviRecord(FILE_LETTURE, "", RecordAttuale);
  MostraSchermata(SchermataEliminato);
  getch();
  return 1;
}

void ModificaRecord(int16_t RecordAttuale) {
  char Stringa[128] = {};
  char StringaBarcode[128] = {};
  char StringaQuantita[128] = {};
  bool Modificato = false;
  bool CodiceNuovo = false;

  SostituisciRighe(3, {Riga<"Ricerca record......">(), Riga<"Attendere prego.....">()});
  gotoxy(11, 5);
  cputs("         ");
  BeepAttenzione();
  LeggiRecord(FILE_LETTURE, Stringa, RecordAttuale);
  SostituisciRighe(3, {RigaVuota, RigaVuota, Riga<" Quantità:          ">()});

  // The record's code (without "[") and its quantity, shown and kept.
  gotoxy(1, 3);
  int i = 0;
  size_t n = 0;
  for (; i < 127 && Stringa[i] != 0 && Stringa[i] != ']'; ++i) {
    if (Stringa[i] == '[') continue;
    putch(static_cast<unsigned char>(Stringa[i]));
    StringaBarcode[n++] = Stringa[i];
  }
  gotoxy(11, 5);
  n = 0;
  if (i < 127 && Stringa[i] == ']') {
    for (++i; i < 128 && Stringa[i] != 0 && Stringa[i] != '\n'; ++i) {
      putch(static_cast<unsigned char>(Stringa[i]));
      StringaQuantita[n++] = Stringa[i];
    }
  }
  std::memset(Stringa, 0, sizeof Stringa);

  // A new code: scanned, or typed from the first key on.
  SostituisciRighe(1, {Riga<"  Modifica MANUALE  ">(), Riga<" del Codice a Barre ">()});
  gotoxy(1, 3);
  VisualizzaCursore(1);
  AttivaScanner(1);
  int esito = VaiConLoScanner(Stringa);
  AttivaScanner(0);
  if (esito == ESITO_LETTURA) {
    std::strcpy(StringaBarcode, Stringa);
    Modificato = CodiceNuovo = true;
  } else if (esito != TASTO_INVIO && esito != TASTO_ESC) {
    if (VaiConLaTastiera(esito, Stringa, 1, 1, 3, 39) != TASTO_ESC) {
      std::strcpy(StringaBarcode, Stringa);
      Modificato = CodiceNuovo = true;
      std::memset(Stringa, 0, sizeof Stringa);
    }
  }
  VisualizzaCursore(0);

  if (CodiceNuovo && !CodiceAmmesso(StringaBarcode)) {
    MostraAvviso(Avviso::CodiceNonValido);
    return;
  }
  if (Modificato) {
    ComponiRecord(Stringa, StringaBarcode, "", false);
    int16_t doppio = CercaRecord(FILE_LETTURE, Stringa);
    if (doppio != -1) {
      MostraSchermata(SchermataCodiciDoppi);
      gotoxy(5, 7);
      cprintf("(%s)", StringaBarcode);
      gotoxy(10, 6);
      cprintf("%03d", doppio + 1);
      BeepAllarme();
      getch();
      return;
    }
  }

  // A new quantity: a digit starts the field; ENT or ESC keeps the old one.
  SostituisciRighe(1, {Riga<"  Modifica MANUALE  ">(), Riga<"*Digita la Quantità*">(), RigaVuota,
                       RigaVuota});
  gotoxy(1, 3);
  cprintf("%s", StringaBarcode);
  gotoxy(11, 5);
  VisualizzaCursore(1);
  int tasto = getch();
  if (tasto >= '0' && tasto <= '9') {
    if (VaiConLaTastiera(tasto, Stringa, 0, 11, 5, 8) != TASTO_ESC) {
      std::strcpy(StringaQuantita, Stringa);
      Modificato = true;
    }
  } else if (tasto != TASTO_INVIO && tasto != TASTO_ESC) {
    VisualizzaCursore(0);
    SostituisciRighe(1, {Riga<"Errore sul carattere">(), Riga<" Digita solo NUMERI ">()});
    gotoxy(11, 5);
    putch(tasto);
    BeepCarattereErrato();
    getch();
  }

  VisualizzaCursore(0);
  gotoxy(1, 5);
  cputs(Riga<" Quantità:          ">());
  gotoxy(11, 5);
  cprintf("%s", StringaQuantita);

  if (Modificato) {
    SostituisciRighe(1, {Riga<"Modifica record.....">(), Riga<"Attendere prego.....">()});
    // A quantity carried over from a file edited elsewhere may leave no room
    // for a longer new code on the record line.
    if (std::strlen(StringaBarcode) + std::strlen(StringaQuantita) + 2 > LUNGHEZZA_MASSIMA_RIGA) {
      MostraAvviso(Avviso::CodiceNonValido);
      return;
    }
    ComponiRecord(Stringa, StringaBarcode, StringaQuantita, true);
    ScriviRecord(FILE_LETTURE, Stringa, RecordAttuale);
  }
}

int16_t FinzioneRicercaLettura(char* Trovato) {
  char szBuffer[128] = {};
  char Stringa[128] = {};

  MostraSchermata(SchermataRicerca);
  BeepAttenzione();
  gotoxy(1, 3);
  VisualizzaCursore(1);
  AttivaScanner(1);
  int esito = VaiConLoScanner(szBuffer);
  AttivaScanner(0);
  if (esito != ESITO_LETTURA && esito != TASTO_ESC)
    esito = VaiConLaTastiera(esito, szBuffer, 1, 1, 3, 39);
  VisualizzaCursore(0);
  if (esito == TASTO_ESC) return -1;

  MostraSchermata(SchermataRicercaInCorso);
  Ritardo(20000);
  // A code too long for a record line cannot be in the file.
  int16_t RecordDaTrovare = -1;
  if (ComponiRecord(Stringa, szBuffer, "", false))
    RecordDaTrovare = CercaRecord(FILE_LETTURE, Stringa, Trovato);
  if (RecordDaTrovare != -1) return RecordDaTrovare;

  MostraSchermata(SchermataNonPresente);
  gotoxy(5, 6);
  cprintf("(%s)", szBuffer);
  BeepNonTrovato();
  getch();
  return -1;
}

int16_t VisualizzaBloccaTastiera(int16_t BloccaTastiera, int16_t RecordAttuale,
                                 int16_t TotaleRecord) {
  AttivaScanner(0);
  MostraSchermata(SchermataBloccaTastiera);
  int tasto = getch();
  AttivaScanner(1);
  if (tasto == TASTO_F8) BloccaTastiera = BloccaTastiera == 0 ? 1 : 0;
  SchermataAcquisizione(RecordAttuale, TotaleRecord);
  return BloccaTastiera;
}
