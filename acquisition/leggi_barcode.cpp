// The acquisition of readings: every code read by the scanner or typed by
// hand becomes one record of LETTURE.TXT; a code read again adds to its
// record, which moves to the end of the file; a quantity typed right after a
// reading replaces the 1 that the reading counted. Inside the acquisition the
// keys browse, delete, modify and search records, and lock the keyboard.
#include <cstdio>
#include <cstring>

#include "acquisition/acquisition.h"
#include "acquisition/avvisi.h"
#include "input/input.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "shell/grafica.h"
#include "store/nomi_file.h"
#include "store/store.h"
#include "terminal/funzioni.h"

namespace {

// Event of a pass besides the keys: a quantity was typed.
constexpr int ESITO_QUANTITA = 2;

// Record counts and numbers are 16-bit: this many records fill the file.
constexpr int16_t MassimoRecord = 32767;

// The number of records goes over the "000" of row 3.
constexpr Posizione NUMERO_RECORD_PRESENTI{6, 3};

void SchermataTastieraBloccata() {
  static constexpr Schermata Righe = {
      Riga<" !!! Attenzione !!! ">(),
      Riga<"╔══════════════════╗">(),
      Riga<"║ Tastiera Bloccata║">(),
      Riga<"║   Premi F8 per   ║">(),
      Riga<"║   ri-attivarla.  ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"   Premi un tasto   ">(),
      RigaUltima<"   per continuare  ">(),
  };
  MostraSchermata(Righe);
}

void SchermataRecordPresenti(int16_t TotaleRecord) {
  static constexpr Schermata Righe = {
      Riga<" !!! Attenzione !!! ">(),
      Riga<"╔══════════════════╗">(),
      Riga<"║    000 Record    ║">(),
      Riga<"║  GIA'PRESENTI!!  ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"                    ">(),
      Riga<"   Premi un tasto   ">(),
      RigaUltima<"   per continuare  ">(),
  };
  MostraSchermata(Righe);
  VaiA(NUMERO_RECORD_PRESENTI);
  cprintf("%03d", TotaleRecord);
}

struct Acquisizione {
  char szBuffer[128];
  // The code a typed quantity applies to: the last reading stored in this
  // acquisition (empty while none is).
  char UltimaLettura[128];
  char Quantita[128];
  char QuantitaDaFile[128];
  char Stringa[128];
  double NumeroQuantita;
  int16_t TotaleRecord;
  int16_t RecordAttuale;
  int16_t RecordDaCancellare;
  int16_t Primo;
  int16_t BloccaTastiera;
  // The byte KEYLOCK.TXT held on entry (-1: no file of exactly one byte).
  int BloccoSuDisco = -1;
  int c;
};

// Reads the keyboard lock: 01h locked, 00h free; a missing file is free.
// Anything else (an empty file, another byte) is taken as free, and the
// operator is told so.
void LeggiBloccoTastiera(Acquisizione& a) {
  dos::File f;
  if (!f.Apri(FILE_BLOCCO, dos::Modo::Lettura)) return;
  int primo = f.Leggi();
  if (f.Errore()) FineProgrammaPerFile(FILE_BLOCCO);
  if (primo != dos::FINE && f.Leggi() == dos::FINE && !f.Errore() && f.DimensioneAttuale() == 1)
    a.BloccoSuDisco = primo;
  f.Chiudi();
  if (primo == 1) {
    a.BloccaTastiera = 1;
    SchermataTastieraBloccata();
    getch();
  } else if (primo != 0) {
    a.BloccaTastiera = 0;
    MostraAvviso(Avviso::BloccoNonLeggibile);
  }
}

// Writes the keyboard lock as one byte. The new file is written aside and
// then takes the name KEYLOCK.TXT in one step, so that the setting is always
// either the old or the new one. A disk that refuses it loses the setting
// without a message on the terminal, as the old program did. A file that
// already holds that very byte is left as it is.
void ScriviBloccoTastiera(int16_t BloccaTastiera, int BloccoSuDisco) {
  if (BloccoSuDisco == (BloccaTastiera & 0xFF)) return;
  dos::File f;
  if (!f.Apri(FILE_BLOCCO_PROVVISORIO, dos::Modo::Scrittura)) return;
  f.Scrivi(BloccaTastiera & 0xFF);
  dos::Sostituisci(f, FILE_BLOCCO);
}

// "%f" of the total, then trailing zeros after the point removed, and the
// point when no digit is left after it. False when the text does not fit.
bool TestoQuantita(double valore, char (&Quantita)[128]) {
  int n = std::snprintf(Quantita, sizeof Quantita, "%f", valore);
  if (n < 0 || n >= static_cast<int>(sizeof Quantita)) return false;
  const char* punto = std::strrchr(Quantita, '.');
  if (punto != nullptr && punto != Quantita) {
    for (int i = n - 1; i >= 0; --i) {
      if (Quantita[i] == '0') {
        Quantita[i] = 0;
      } else {
        if (Quantita[i] == '.') Quantita[i] = 0;
        break;
      }
    }
  }
  return true;
}

// Quantity entry ends and the acquisition screen comes back with the record
// that was shown.
void RitornaAllAcquisizione(Acquisizione& a) {
  a.Primo = 1;
  SchermataAcquisizione(a.RecordAttuale, a.TotaleRecord);
  if (a.TotaleRecord > 0) VisualizzaRecord(a.RecordAttuale, a.TotaleRecord);
}

// After a refused reading: nothing was stored, the acquisition goes on.
void RifiutaLettura(Acquisizione& a, Avviso avviso) {
  MostraAvviso(avviso);
  RitornaAllAcquisizione(a);
  AttivaScanner(1);
}

// Stores the reading of szBuffer: a new code is appended with the quantity
// 1; a repeated one is moved to the end of the file with its new total. The
// file is read once: the search, the read of the old record and the change
// all work on the same bytes. The record count is the file's own after the
// change (a repaired last line counts too).
void MemorizzaLettura(Acquisizione& a) {
  if (!CodiceAmmesso(a.szBuffer)) {
    RifiutaLettura(a, Avviso::CodiceNonValido);
    return;
  }
  SostituisciRighe(1, {Riga<"* Salvataggio Dati *">(), Riga<"Attendere Prego.....">()});
  a.Primo = 0;
  PulisciCampoCodice();
  cprintf("%s", a.szBuffer);

  ComponiRecord(a.Stringa, a.szBuffer, "", false);
  FileInMemoria letture;
  if (!CaricaFile(FILE_LETTURE, letture, a.Stringa)) FineProgrammaPerFile(FILE_LETTURE);
  a.RecordDaCancellare = CercaRecord(letture, a.Stringa);

  char Record[128];
  int16_t totale;
  if (a.RecordDaCancellare == -1) {
    if (a.c == ESITO_QUANTITA) {
      // The record the quantity was meant for is no longer in the file.
      RitornaAllAcquisizione(a);
      return;
    }
    if (RecordDopoAggiunta(letture) > MassimoRecord) {
      RifiutaLettura(a, Avviso::ArchivioPieno);
      return;
    }
    std::strcpy(a.Quantita, "1");
    ComponiRecord(Record, a.szBuffer, a.Quantita, true);
    totale = AggiungiRecord(FILE_LETTURE, letture, Record);
  } else {
    LeggiRecord(letture, a.Stringa, a.RecordDaCancellare);
    const char* dopo = std::strchr(a.Stringa, ']');
    size_t n = 0;
    if (dopo != nullptr) {
      for (++dopo; dopo[n] != 0 && dopo[n] != '\n' && n + 1 < sizeof a.QuantitaDaFile; ++n)
        a.QuantitaDaFile[n] = dopo[n];
    }
    a.QuantitaDaFile[n] = 0;
    a.NumeroQuantita = FloatDaStringa(a.Quantita) + FloatDaStringa(a.QuantitaDaFile);
    if (a.c == ESITO_QUANTITA) {
      a.NumeroQuantita -= 1;
      a.Primo = 1;
    }
    if (!TestoQuantita(a.NumeroQuantita, a.Quantita) ||
        std::strlen(a.szBuffer) + std::strlen(a.Quantita) + 2 > LUNGHEZZA_MASSIMA_RIGA) {
      RifiutaLettura(a, Avviso::QuantitaEccessiva);
      return;
    }
    ComponiRecord(Record, a.szBuffer, a.Quantita, true);
    totale = SpostaRecordInFondo(FILE_LETTURE, letture, a.RecordDaCancellare, Record);
  }
  if (totale < 0) FineProgrammaPerFile(FILE_LETTURE);
  // The record now stands last in the file: the counter and the record keys
  // follow it there, so that F1 and F3 act on the code on the screen.
  a.TotaleRecord = totale;
  a.RecordAttuale = static_cast<int16_t>(totale - 1);
  std::strcpy(a.UltimaLettura, a.szBuffer);

  RipristinaRigheAcquisizione(1, 2);
  PulisciCampoQuantita();
  VaiA(CAMPO_QUANTITA);
  cprintf("%s", a.Quantita);
  MostraContatoreRecord(a.RecordAttuale, a.TotaleRecord);
}

void RecordPrecedente(Acquisizione& a) {
  a.Primo = 1;
  if (a.RecordAttuale > 0) {
    a.RecordAttuale--;
  } else {
    a.RecordAttuale = a.TotaleRecord - 1;
    BeepCicloIndietro();
  }
  VisualizzaRecord(a.RecordAttuale, a.TotaleRecord);
}

void RecordSuccessivo(Acquisizione& a) {
  a.Primo = 1;
  if (a.RecordAttuale + 1 < a.TotaleRecord) {
    a.RecordAttuale++;
  } else {
    a.RecordAttuale = 0;
    BeepCicloAvanti();
  }
  VisualizzaRecord(a.RecordAttuale, a.TotaleRecord);
}

void InserimentoManuale(Acquisizione& a) {
  SostituisciRighe(1, {
                          Riga<"Inserimento  MANUALE">(),
                          Riga<"* Digita il codice *">(),
                          Riga<"____________________">(),
                          Riga<"____________________">(),
                      });
  RipristinaRigheAcquisizione(5, 5);
  VaiA(CAMPO_CODICE);
  VisualizzaCursore(1);
  a.Primo = 0;
  a.c = getch();
  if (a.c != TASTO_INVIO && a.c != TASTO_ESC) a.c = DigitaCodice(static_cast<int16_t>(a.c), a.szBuffer);
  if (a.c == TASTO_ESC) {
    // Abandoned: the acquisition goes on (F1 only keeps the pass alive, its
    // step is already behind).
    a.c = TASTO_F1;
    a.Primo = 1;
  }
  VisualizzaCursore(0);
  RipristinaRigheAcquisizione(1, 4);
  if (a.c != ESITO_LETTURA) VisualizzaRecord(a.RecordAttuale, a.TotaleRecord);
}

// The keys of one pass, examined one after another on the same code, so
// that a code set by one step is seen by the steps after it.
void GestisciTasto(Acquisizione& a) {
  AttivaScanner(0);
  if (a.c == TASTO_INVIO && a.Primo == 0) {
    a.c = 0;
    BeepQuantitaChiusa();
    a.Primo = 1;
  }
  if (a.c == TASTO_INVIO && a.Primo == 1) a.c = TASTO_DESTRA;
  if (a.c == TASTO_F1 && a.TotaleRecord > 0) {
    a.TotaleRecord -= CancellaRecord(a.RecordAttuale);
    if (a.TotaleRecord == 0) {
      a.RecordAttuale = -1;
      // Only an emptied file goes: a line the count never saw (one without
      // its line end, left by an editor) stays where it is.
      if (dos::Dimensione(FILE_LETTURE) <= 0) dos::Rimuovi(FILE_LETTURE);
    }
    if (a.TotaleRecord > 0)
      a.c = a.RecordAttuale >= a.TotaleRecord ? TASTO_SINISTRA : TASTO_DESTRA;
    SchermataAcquisizione(a.RecordAttuale, a.TotaleRecord);
    a.Primo = 1;
  }
  if (a.c == TASTO_F3 && a.TotaleRecord != 0) {
    ModificaRecord(a.RecordAttuale);
    SchermataAcquisizione(a.RecordAttuale, a.TotaleRecord);
    VisualizzaRecord(a.RecordAttuale, a.TotaleRecord);
    a.Primo = 1;
  }
  if (a.c == TASTO_F4 && a.TotaleRecord != 0) {
    // The search hands back the record it found, so that it is shown
    // without reading the file again. A match in a last line without line
    // end (which the count leaves out) is not browsed to.
    char Trovato[128] = {};
    int16_t trovato = FinzioneRicercaLettura(Trovato);
    const bool mostrato = trovato != -1 && trovato < a.TotaleRecord;
    if (mostrato) a.RecordAttuale = trovato;
    SchermataAcquisizione(a.RecordAttuale, a.TotaleRecord);
    VisualizzaRecord(a.RecordAttuale, a.TotaleRecord, mostrato ? Trovato : nullptr);
    a.Primo = 1;
    a.c = TASTO_F4;
  }
  if (a.c == TASTO_SINISTRA) RecordPrecedente(a);
  if (a.c == TASTO_DESTRA) RecordSuccessivo(a);
  if (a.c == TASTO_F2) InserimentoManuale(a);
  if (a.c >= '0' && a.c <= '9' && a.Primo == 0) {
    // A quantity belongs to the last reading stored here; with none there is
    // nothing to count and the digit does nothing.
    if (a.UltimaLettura[0] != 0) {
      DigitaQuantita(static_cast<int16_t>(a.c), a.Quantita);
      std::strcpy(a.szBuffer, a.UltimaLettura);
      a.c = ESITO_QUANTITA;
    }
  }
  AttivaScanner(1);
}

}  // namespace

int16_t LeggiBarcode() {
  Acquisizione a{};
  a.Primo = 1;
  a.RecordAttuale = -1;
  a.TotaleRecord = 0;
  a.BloccaTastiera = 0;
  a.NumeroQuantita = 0;

  AttivaScanner(0);
  LeggiBloccoTastiera(a);

  // The count and the last record, shown below, from one read of the file.
  char Ultimo[128] = {};
  a.TotaleRecord = ContaRecordDeiFile(FILE_LETTURE, '\n', Ultimo);
  if (a.TotaleRecord > 0) {
    SchermataRecordPresenti(a.TotaleRecord);
    getch();
  }
  SchermataAcquisizione(a.RecordAttuale, a.TotaleRecord);
  if (a.TotaleRecord > 0) {
    a.RecordAttuale = a.TotaleRecord - 1;
    VisualizzaRecord(a.RecordAttuale, a.TotaleRecord, Ultimo);
  }

  a.c = 0;
  while (a.c != TASTO_ESC) {
    if (a.BloccaTastiera == 1) MostraSuggerimento(RigaUltima<" F8 - Attiva Tasti ">());
    AttivaScanner(1);
    std::strcpy(a.Quantita, "1");
    if (a.Primo == 1) {
      VisualizzaCursore(0);
    } else {
      VisualizzaCursore(1);
      VaiA(CAMPO_QUANTITA);
    }
    a.c = VaiConLoScanner(a.szBuffer);
    if (a.c == TASTO_ESC) break;
    // A key whose code is that of the typed-quantity event carries nothing
    // to count.
    if (a.c == ESITO_QUANTITA) a.c = 0;
    if (a.c == TASTO_F8)
      a.BloccaTastiera = VisualizzaBloccaTastiera(a.BloccaTastiera, a.RecordAttuale, a.TotaleRecord);
    if (a.c != ESITO_LETTURA && a.BloccaTastiera == 0) GestisciTasto(a);
    if (a.c == ESITO_LETTURA || a.c == ESITO_QUANTITA) MemorizzaLettura(a);
  }

  VisualizzaCursore(0);
  AttivaScanner(0);
  ScriviBloccoTastiera(a.BloccaTastiera, a.BloccoSuDisco);
  return 0;
}
