// Screen conventions, key codes, the shared fields, beep patterns and the
// fixed screens.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "platform/cp437.h"

// Key codes as the console's key read returns them.
inline constexpr int ESITO_LETTURA = 1;  // scanner wait: code read; field editor: ENT
inline constexpr int TASTO_INDIETRO = 8;
inline constexpr int TASTO_INVIO = 13;
inline constexpr int TASTO_DESTRA = 16;
inline constexpr int TASTO_SINISTRA = 17;
inline constexpr int CODICE_FINE = 27;  // ends the program at the main menu; stop code elsewhere
inline constexpr int TASTO_ESC = 132;
inline constexpr int TASTO_F1 = 134;
inline constexpr int TASTO_F2 = 135;
inline constexpr int TASTO_F3 = 136;
inline constexpr int TASTO_F4 = 137;
inline constexpr int TASTO_F5 = 138;
inline constexpr int TASTO_F6 = 139;
inline constexpr int TASTO_F7 = 140;
inline constexpr int TASTO_F8 = 141;

// ---- How every screen is drawn
//
// - A full screen is a template: a Schermata of eight rows, written one row
//   a line as the display shows it (UTF-8 in the source, code page 437 on the
//   terminal). Riga<> checks at compile time that each of rows 1 to 7 is 20
//   cells and RigaUltima<> that row 8 is 19, so that the display never
//   scrolls; a Schermata takes no other rows. Each screen is a function named
//   after it (Schermata..., Videata..., Menu..., Avviso...) that keeps its
//   template as `static constexpr Schermata Righe` (or `const Schermata
//   Righe` when a row is chosen at run time among checked rows) and draws it
//   with MostraSchermata. The acquisition screen's template stands at file
//   scope: the screens drawn over it put its rows back.
// - A change to some rows is a row overlay: SostituisciRighe(first row,
//   {rows}) with Riga<> rows, one row a line when it replaces more than
//   two; the hint on row 8 is MostraSuggerimento.
// - A value (a number, a code, a file name) is printed at a named place, a
//   Posizione, over the blanks or underscores its template leaves for it.
// - Screens that write free text (clocks, listings, the serial test's log)
//   print it with cprintf from a named place.
// docs/screens.md lists every screen with its first row and its function.

struct Schermata {
  constexpr Schermata(TestoRiga r1, TestoRiga r2, TestoRiga r3, TestoRiga r4, TestoRiga r5,
                      TestoRiga r6, TestoRiga r7, TestoUltimaRiga r8)
      : Righe{r1, r2, r3, r4, r5, r6, r7}, Ultima(r8) {}
  TestoRiga Righe[7];
  TestoUltimaRiga Ultima;
};

// Prints the eight rows from (1, 1), each unchanged.
void MostraSchermata(const Schermata& Modello);

// Row overlay: from column 1 of `riga`, prints each text in turn, each
// replacing one row (rows 1 to 7: row 8 takes MostraSuggerimento).
void SostituisciRighe(int riga, std::initializer_list<TestoRiga> testi);

// A place on the display: column 1 to 20, row 1 to 8.
struct Posizione {
  int colonna;
  int riga;
};
// Places the cursor there.
void VaiA(Posizione p);

inline constexpr Posizione INIZIO_SCHERMO{1, 1};
// Where MostraSchermata leaves the cursor: after the 19 cells of row 8.
inline constexpr Posizione FINE_SCHERMATA{20, 8};

// The fields at fixed places of the acquisition screen, which the record
// screens share: the code on rows 3 and 4, the quantity, the record counter
// and the hint row.
inline constexpr Posizione CAMPO_CODICE{1, 3};
inline constexpr int16_t LUNGHEZZA_CAMPO_CODICE = 39;   // cells of its field editor
inline constexpr Posizione CAMPO_QUANTITA{11, 5};
inline constexpr int16_t LUNGHEZZA_CAMPO_QUANTITA = 8;  // cells of its field editor
inline constexpr Posizione CONTATORE_RECORD{11, 7};
inline constexpr int RIGA_SUGGERIMENTO = 8;

// A row of 20 blanks, for overlays.
inline constexpr TestoRiga RigaVuota = Riga<"                    ">();

// Two rows of 20 blanks from (1, 3), then the cursor back at (1, 3).
void PulisciCampoCodice();
// 9 blanks at (11, 5); the cursor stays after them.
void PulisciCampoQuantita();
// "%03d di %03d" at (11, 7): RecordAttuale + 1 and TotaleRecord.
void MostraContatoreRecord(int16_t RecordAttuale, int16_t TotaleRecord);
// Row 8 from column 1: a hint of 19 characters.
void MostraSuggerimento(TestoUltimaRiga testo);

// Reads keys with a blocking read until one of `tasti` comes; returns it.
int AttendiTasto(std::initializer_list<int> tasti);

// The supplier banner line of the main menu and the password screen.
inline constexpr TestoRiga RigaFornitore = Riga<" Velmo Data Systems ">();

// Day and month names (tm_wday 0 = Sunday, tm_mon 0 = January).
extern const char* const ng[7];
extern const char* const nm[12];

// The fixed screens.
void Menu();
void SchermataFineProgramma();
void SchermataAcquisizione(int16_t RecordAttuale, int16_t TotaleRecord);
// Overlay of rows `prima` to `ultima` (1 to 7) with the acquisition screen's
// own: what a screen drawn over it puts back.
void RipristinaRigheAcquisizione(int prima, int ultima);
void VideataScaricoDati();
// Eight blank rows: the display cleared.
void SchermataVuota();

// The end-of-program screen because `NomeDelFile` could not be written: the
// screen, a key, then the program ends (reported as a failure naming the
// file). Does not return.
[[noreturn]] void FineProgrammaPerFile(const char* NomeDelFile);

// Beep patterns: runs of Beeper(Frequenza, Durata).
struct Tono {
  signed char Frequenza, Durata;
};
void SuonaSequenza(std::initializer_list<Tono> toni, int volte = 1);
void BeepAttenzione();        // (5,1) (6,1)
void BeepQuantitaChiusa();    // (3,1) (4,1)
void BeepCicloAvanti();       // (1,1) (6,1)
void BeepCicloIndietro();     // (6,1) (1,1)
void BeepNonTrovato();        // (1,1) (6,1) (1,1) (6,1)
void BeepCarattereErrato();   // (1,1) (6,1) three times
void BeepAllarme();           // (1,1)..(6,1) three times
void BeepFineProgramma();     // (0,1)..(8,1)
