// The fixed screens, the row conventions and the shared fields, the beep
// patterns and the day and month names.
#include "shell/grafica.h"

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/program.h"
#include "terminal/funzioni.h"

// Sunday comes first: index 0 is Domenica and index 6 is Sabato.
const char* const ng[7] = {cp437t<"Domenica">, cp437t<"Lunedì">,  cp437t<"Martedì">,
                           cp437t<"Mercoledì">, cp437t<"Giovedì">, cp437t<"Venerdì">,
                           cp437t<"Sabato">};

// Counted from 0, so a month number from 1 to 12 needs 1 taken off: month 3 is nm[2], Marzo.
const char* const nm[12] = {cp437t<"Gennaio">, cp437t<"Febbraio">,  cp437t<"Marzo">,
                            cp437t<"Aprile">,  cp437t<"Maggio">,    cp437t<"Giugno">,
                            cp437t<"Luglio">,  cp437t<"Agosto">,    cp437t<"Settembre">,
                            cp437t<"Ottobre">, cp437t<"Novembre">, cp437t<"Dicembre">};

// The cursor is placed once and the rows are written one after another, so each must fill its 20
// columns for the next to start in the right place. The templates' last row has 19 characters,
// which leaves the bottom right cell unwritten.
void MostraSchermata(const Schermata& Modello) {
  gotoxy(1, 1);
  for (const char* riga : Modello.Righe) cputs(riga);
  cputs(Modello.Ultima);
}

// Overwrites neighbouring rows from `riga` down and leaves the others as they are. As in
// MostraSchermata, no cursor move separates them.
void SostituisciRighe(int riga, std::initializer_list<TestoRiga> testi) {
  gotoxy(1, riga);
  for (const char* t : testi) cputs(t);
}

void VaiA(Posizione p) { gotoxy(p.colonna, p.riga); }

// The field spans two rows. The cursor goes back to its start, ready for a new code to be typed.
void PulisciCampoCodice() {
  VaiA(CAMPO_CODICE);
  cputs(RigaVuota);
  cputs(RigaVuota);
  VaiA(CAMPO_CODICE);
}

// Unlike PulisciCampoCodice, this leaves the cursor behind the blanks, so the caller has to place
// it before writing a quantity.
void PulisciCampoQuantita() {
  VaiA(CAMPO_QUANTITA);
  cputs("         ");
}

// RecordAttuale counts from 0 but is shown from 1: 0 and 12 give "001 di 012". The zero padding
// keeps the width constant up to 999, so a new number covers the old one completely.
void MostraContatoreRecord(int16_t RecordAttuale, int16_t TotaleRecord) {
  VaiA(CONTATORE_RECORD);
  cprintf("%03d di %03d", RecordAttuale + 1, TotaleRecord);
}

void MostraSuggerimento(TestoUltimaRiga testo) {
  gotoxy(1, RIGA_SUGGERIMENTO);
  cputs(testo);
}

// Blocks until one of `tasti` is pressed and swallows other keys. An empty list would never
// return.
int AttendiTasto(std::initializer_list<int> tasti) {
  for (;;) {
    const int tasto = getch();
    for (int t : tasti)
      if (tasto == t) return tasto;
  }
}

void Menu() {
  static constexpr Schermata Righe = {
      RigaFornitore,
      Riga<"--------------------">(),
      Riga<"   Velmo v4.33 Bis  ">(),
      Riga<"--------------------">(),
      Riga<"  1)  Acquisisci    ">(),
      Riga<"  2) Scarica a PC   ">(),
      Riga<"  3)   Elimina      ">(),
      RigaUltima<"  4)  Menù Tools   ">(),
  };
  MostraSchermata(Righe);
}

// Returns after one key press, whichever it is; ending the program is left to the caller, as in
// FineProgrammaPerFile.
void SchermataFineProgramma() {
  static constexpr Schermata Righe = {
      Riga<" *** ATTENZIONE *** ">(),
      Riga<"  Ora è necessario  ">(),
      Riga<"uscire dal programma">(),
      Riga<"Per il riavvio succ.">(),
      Riga<" scegliere  1.RUN e ">(),
      Riga<" dare ENT SCAN dopo ">(),
      Riga<"  aver selezionato  ">(),
      RigaUltima<"il software coretto">(),
  };
  MostraSchermata(Righe);
  getch();
}

void FineProgrammaPerFile(const char* NomeDelFile) {
  // The reason is taken now, before the screen waits for a key.
  dos::FissaMotivoFine(NomeDelFile);
  SchermataFineProgramma();
  TerminaProgrammaFileNonScrivibile(NomeDelFile);
}

namespace {

// The acquisition screen's template, kept here because the screens drawn
// over it put its rows back (RipristinaRigheAcquisizione).
constexpr Schermata ModelloAcquisizione = {
    Riga<"    Inserimento     ">(),
    Riga<"   CODICE A BARRE   ">(),
    Riga<"                    ">(),
    Riga<"                    ">(),
    Riga<" Quantità:          ">(),
    Riga<"                    ">(),
    Riga<" Record #:          ">(),
    RigaUltima<" <-   ESC-Esci   ->">(),
};

}  // namespace

// The order matters: the template would wipe the counter if drawn after it, and the cursor goes to
// the code field last so that typing starts there.
void SchermataAcquisizione(int16_t RecordAttuale, int16_t TotaleRecord) {
  MostraSchermata(ModelloAcquisizione);
  MostraContatoreRecord(RecordAttuale, TotaleRecord);
  VaiA(CAMPO_CODICE);
}

// Rows count from 1 on the screen and from 0 in Righe: 2 to 4 redraws Righe[1] to Righe[3]. The
// bottom row is in Ultima and cannot be restored here. Values shown on these rows, such as the
// counter, are blanked and must be written again by the caller.
void RipristinaRigheAcquisizione(int prima, int ultima) {
  gotoxy(1, prima);
  for (int riga = prima; riga <= ultima; ++riga) cputs(ModelloAcquisizione.Righe[riga - 1]);
}

void VideataScaricoDati() {
  static constexpr Schermata Righe = {
      Riga<"╔══════════════════╗">(),
      Riga<"║ SCARICO DATI dal ║">(),
      Riga<"║ TERMINALE  al PC ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<" >>>>>>>>><<<<<<<<< ">(),
      Riga<"   Elaborazione in  ">(),
      Riga<"    corso ......    ">(),
      RigaUltima<" <<<<<<<<<>>>>>>>>>">(),
  };
  MostraSchermata(Righe);
}

// Blanks the display by overwriting it with spaces, which leaves the cursor on the bottom row; the
// caller must move it before writing.
void SchermataVuota() {
  static constexpr Schermata Righe = {
      Riga<"                    ">(),
      Riga<"                    ">(),
      Riga<"                    ">(),
      Riga<"                    ">(),
      Riga<"                    ">(),
      Riga<"                    ">(),
      Riga<"                    ">(),
      RigaUltima<"                   ">(),
  };
  MostraSchermata(Righe);
}

// Repeats the whole sequence, not each tone: {1, 6} with volte 2 sounds 1, 6, 1, 6. A count of 0
// is silent.
void SuonaSequenza(std::initializer_list<Tono> toni, int volte) {
  for (int v = 0; v < volte; ++v)
    for (const Tono& t : toni) Beeper(t.Frequenza, t.Durata);
}

void BeepAttenzione() { SuonaSequenza({{5, 1}, {6, 1}}); }
void BeepQuantitaChiusa() { SuonaSequenza({{3, 1}, {4, 1}}); }
// BeepCicloIndietro plays this pair in reverse. BeepNonTrovato and BeepCarattereErrato use the
// same pair, told apart only by sounding it two and three times.
void BeepCicloAvanti() { SuonaSequenza({{1, 1}, {6, 1}}); }
void BeepCicloIndietro() { SuonaSequenza({{6, 1}, {1, 1}}); }
void BeepNonTrovato() { SuonaSequenza({{1, 1}, {6, 1}}, 2); }
void BeepCarattereErrato() { SuonaSequenza({{1, 1}, {6, 1}}, 3); }
void BeepAllarme() { SuonaSequenza({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}, 3); }
// Nine tones from 0 to 8, a wider range than the 1 to 6 used by the other patterns.
void BeepFineProgramma() {
  for (signed char d = 0; d <= 8; ++d) Beeper(d, 1);
}
