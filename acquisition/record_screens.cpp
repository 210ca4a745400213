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

// The searched or duplicate code "(%s)" over the "Cod:" row, and the number
// of the record that already holds it.
constexpr Posizione CODICE_DOPPIO{5, 7};
constexpr Posizione NUMERO_RECORD_DOPPIO{10, 6};
constexpr Posizione CODICE_NON_PRESENTE{5, 6};

void SchermataRecordEliminato() {
  static constexpr Schermata Righe = {
      Riga<" ****************** ">(),
      Riga<"   Codice a Barre   ">(),
      Riga<"    ELIMINATO!!!    ">(),
      Riga<" ****************** ">(),
      Riga<"                    ">(),
      Riga<"   Premi un tasto   ">(),
      Riga<"   per continuare   ">(),
      RigaUltima<"                   ">(),
  };
  MostraSchermata(Righe);
}

void SchermataCodiciDoppi(const char* Codice, int16_t RecordDoppio) {
  static constexpr Schermata Righe = {
      Riga<"  ATTENZIONE ! ! !  ">(),
      Riga<"--------------------">(),
      Riga<"   Codici  doppi    ">(),
      Riga<"    NON AMMESSI     ">(),
      Riga<"--------------------">(),
      Riga<"N°Record:           ">(),
      Riga<"Cod:                ">(),
      RigaUltima<" Premi un tasto....">(),
  };
  MostraSchermata(Righe);
  VaiA(CODICE_DOPPIO);
  cprintf("(%s)", Codice);
  VaiA(NUMERO_RECORD_DOPPIO);
  cprintf("%03d", RecordDoppio + 1);
}

void SchermataRicerca() {
  static constexpr Schermata Righe = {
      Riga<"      RICERCA       ">(),
      Riga<"   Codice a barre   ">(),
      Riga<"                    ">(),
      Riga<"                    ">(),
      Riga<"  Leggi il codice a ">(),
      Riga<"  barre da cercare  ">(),
      Riga<"  oppure digitalo   ">(),
      RigaUltima<"   ESC - Annulla   ">(),
  };
  MostraSchermata(Righe);
}

void SchermataRicercaInCorso() {
  static constexpr Schermata Righe = {
      Riga<"Ricerca record......">(),
      Riga<"Attendere prego.....">(),
      Riga<"                    ">(),
      Riga<"                    ">(),
      Riga<" Quantità:          ">(),
      Riga<"                    ">(),
      Riga<" Record #:          ">(),
      RigaUltima<"                   ">(),
  };
  MostraSchermata(Righe);
}

void SchermataNonPresente(const char* Codice) {
  static constexpr Schermata Righe = {
      Riga<" !!! Attenzione !!! ">(),
      Riga<"╔══════════════════╗">(),
      Riga<"║  Codice a Barre  ║">(),
      Riga<"║  NON PRESENTE!!  ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"Cod:                ">(),
      Riga<"                    ">(),
      RigaUltima<" Premi un tasto....">(),
  };
  MostraSchermata(Righe);
  VaiA(CODICE_NON_PRESENTE);
  cprintf("(%s)", Codice);
}

void SchermataBloccaTastiera() {
  static constexpr Schermata Righe = {
      Riga<"╔══════════════════╗">(),
      Riga<"║     Premi F8     ║">(),
      Riga<"║    nuovamente    ║">(),
      Riga<"║   per bloccare   ║">(),
      Riga<"║   o sbloccare    ║">(),
      Riga<"║   la TASTIERA    ║">(),
      Riga<"╚══════════════════╝">(),
      RigaUltima<"                   ">(),
  };
  MostraSchermata(Righe);
}

// While a record is read: the notice in the code rows, the quantity cleared.
void MostraLetturaInCorso() {
  SostituisciRighe(CAMPO_CODICE.riga,
                   {Riga<"Ricerca record......">(), Riga<"Attendere prego.....">()});
  PulisciCampoQuantita();
}

// A record line in the fields: from (1, 3) every character but "[" before
// the first "]", then from (11, 5) the characters after it up to the LF. No
// "]" among the first 127 characters: only the code is shown, and false.
// `Codice` and `Quantita`, when given (128 bytes, zeroed), receive the two.
bool MostraCampiRecord(const char* Stringa, char* Codice = nullptr, char* Quantita = nullptr) {
  VaiA(CAMPO_CODICE);
  int i = 0;
  size_t n = 0;
  for (; i < 127 && Stringa[i] != 0 && Stringa[i] != ']'; ++i) {
    if (Stringa[i] == '[') continue;
    putch(static_cast<unsigned char>(Stringa[i]));
    if (Codice != nullptr) Codice[n++] = Stringa[i];
  }
  if (i >= 127 || Stringa[i] != ']') return false;
  VaiA(CAMPO_QUANTITA);
  n = 0;
  for (++i; i < 128 && Stringa[i] != 0 && Stringa[i] != '\n'; ++i) {
    putch(static_cast<unsigned char>(Stringa[i]));
    if (Quantita != nullptr) Quantita[n++] = Stringa[i];
  }
  return true;
}

// A code scanned into the code field, or the key that ended the wait: the
// cursor shown at (1, 3) and the scanner on while it lasts.
int AttendiCodice(char* Stringa) {
  VaiA(CAMPO_CODICE);
  VisualizzaCursore(1);
  AttivaScanner(1);
  int esito = VaiConLoScanner(Stringa);
  AttivaScanner(0);
  return esito;
}

}  // namespace

void VisualizzaRecord(int16_t RecordAttuale, int16_t TotaleRecord, const char* Letto) {
  char Stringa[128] = {};
  MostraLetturaInCorso();
  if (Letto != nullptr) std::memcpy(Stringa, Letto, sizeof Stringa);
  else LeggiRecord(FILE_LETTURE, Stringa, RecordAttuale);
  PulisciCampoCodice();
  if (!MostraCampiRecord(Stringa)) return;
  MostraContatoreRecord(RecordAttuale, TotaleRecord);
  VaiA(CAMPO_CODICE);
}

int16_t CancellaRecord(int16_t RecordAttuale) {
  SostituisciRighe(1, {Riga<"CANCELLAZIONE DATO ?">(), Riga<"Confermi? 1-Sì  0-No">()});
  MostraSuggerimento(RigaUltima<"                   ">());
  BeepAttenzione();
  if (AttendiTasto({'0', '1'}) == '0') return 0;

  SostituisciRighe(1, {Riga<"Cancellazione record">(), Riga<"Attendere prego.....">()});
  ScriviRecord(FILE_LETTURE, "", RecordAttuale);
  SchermataRecordEliminato();
  getch();
  return 1;
}

void ModificaRecord(int16_t RecordAttuale) {
  char Stringa[128] = {};
  char StringaBarcode[128] = {};
  char StringaQuantita[128] = {};
  bool Modificato = false;
  bool CodiceNuovo = false;

  MostraLetturaInCorso();
  BeepAttenzione();
  LeggiRecord(FILE_LETTURE, Stringa, RecordAttuale);
  RipristinaRigheAcquisizione(3, 5);

  // The record's code (without "[") and its quantity, shown and kept.
  MostraCampiRecord(Stringa, StringaBarcode, StringaQuantita);
  std::memset(Stringa, 0, sizeof Stringa);

  // A new code: scanned, or typed from the first key on.
  SostituisciRighe(1, {Riga<"  Modifica MANUALE  ">(), Riga<" del Codice a Barre ">()});
  int esito = AttendiCodice(Stringa);
  if (esito == ESITO_LETTURA) {
    std::strcpy(StringaBarcode, Stringa);
    Modificato = CodiceNuovo = true;
  } else if (esito != TASTO_INVIO && esito != TASTO_ESC) {
    if (DigitaCodice(static_cast<int16_t>(esito), Stringa) != TASTO_ESC) {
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
      SchermataCodiciDoppi(StringaBarcode, doppio);
      BeepAllarme();
      getch();
      return;
    }
  }

  // A new quantity: a digit starts the field; ENT or ESC keeps the old one.
  SostituisciRighe(1, {
                          Riga<"  Modifica MANUALE  ">(),
                          Riga<"*Digita la Quantità*">(),
                          RigaVuota,
                          RigaVuota,
                      });
  VaiA(CAMPO_CODICE);
  cprintf("%s", StringaBarcode);
  VaiA(CAMPO_QUANTITA);
  VisualizzaCursore(1);
  int tasto = getch();
  if (tasto >= '0' && tasto <= '9') {
    if (DigitaQuantita(static_cast<int16_t>(tasto), Stringa) != TASTO_ESC) {
      std::strcpy(StringaQuantita, Stringa);
      Modificato = true;
    }
  } else if (tasto != TASTO_INVIO && tasto != TASTO_ESC) {
    VisualizzaCursore(0);
    SostituisciRighe(1, {Riga<"Errore sul carattere">(), Riga<" Digita solo NUMERI ">()});
    VaiA(CAMPO_QUANTITA);
    putch(tasto);
    BeepCarattereErrato();
    getch();
  }

  VisualizzaCursore(0);
  RipristinaRigheAcquisizione(CAMPO_QUANTITA.riga, CAMPO_QUANTITA.riga);
  VaiA(CAMPO_QUANTITA);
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

  SchermataRicerca();
  BeepAttenzione();
  int esito = AttendiCodice(szBuffer);
  if (esito != ESITO_LETTURA && esito != TASTO_ESC)
    esito = DigitaCodice(static_cast<int16_t>(esito), szBuffer);
  VisualizzaCursore(0);
  if (esito == TASTO_ESC) return -1;

  SchermataRicercaInCorso();
  Ritardo(20000);
  // A code too long for a record line cannot be in the file.
  int16_t RecordDaTrovare = -1;
  if (ComponiRecord(Stringa, szBuffer, "", false))
    RecordDaTrovare = CercaRecord(FILE_LETTURE, Stringa, Trovato);
  if (RecordDaTrovare != -1) return RecordDaTrovare;

  SchermataNonPresente(szBuffer);
  BeepNonTrovato();
  getch();
  return -1;
}

int16_t VisualizzaBloccaTastiera(int16_t BloccaTastiera, int16_t RecordAttuale,
                                 int16_t TotaleRecord) {
  AttivaScanner(0);
  SchermataBloccaTastiera();
  int tasto = getch();
  AttivaScanner(1);
  if (tasto == TASTO_F8) BloccaTastiera = BloccaTastiera == 0 ? 1 : 0;
  SchermataAcquisizione(RecordAttuale, TotaleRecord);
  return BloccaTastiera;
}
