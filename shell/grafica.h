// Screen conventions, key codes, beep patterns and the fixed screens.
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

// A screen template: eight rows, the first seven of 20 characters and the
// eighth of 19, printed from (1, 1) unchanged.
using Schermata = const char* const[8];
void MostraSchermata(const char* const Righe[8]);

// Row overlay: from column 1 of `riga`, prints each text (20 characters) in
// turn, each replacing one row.
void SostituisciRighe(int riga, std::initializer_list<const char*> testi);

// The supplier banner line of the main menu and the password screen.
extern const char* const RigaFornitore;

// Day and month names (tm_wday 0 = Sunday, tm_mon 0 = January).
extern const char* const ng[7];
extern const char* const nm[12];

// The fixed screens.
void Menu();
void SchermataFineProgramma();
void SchermataAcquisizione(int16_t RecordAttuale, int16_t TotaleRecord);
void VideataScaricoDati();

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
