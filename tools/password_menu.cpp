// The Tools password check and the Tools menu with its two small screens:
// the file chooser and the clock and volume screen.
#include <cstdint>
#include <cstring>
#include <ctime>

#include "download/download.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "shell/grafica.h"
#include "shell/velmo_ht.h"
#include "store/nomi_file.h"
#include "store/store.h"
#include "terminal/funzioni.h"
#include "tools/tools.h"

namespace {

// Typed password: at most 19 characters and a terminating zero byte.
constexpr int DIMENSIONE_PAROLA_CHIAVE = 20;
constexpr int MASSIMO_CARATTERI_DIGITATI = DIMENSIONE_PAROLA_CHIAVE - 1;
// Characters of the first line of PASSWORD.TXT that count.
constexpr int MASSIMO_CARATTERI_FILE = DIMENSIONE_PASSWORD - 1;

// The typed password's stars, on the underscores of row 6.
constexpr Posizione CAMPO_PAROLA_CHIAVE{1, 6};

// The first line of PASSWORD.TXT (at most 18 characters, without its line
// end) replaces the expected password; a missing or empty file changes
// nothing. The text never leaves this buffer.
void LeggiFilePassword(char* Password) {
  dos::File file;
  if (!file.Apri(FILE_PASSWORD, dos::Modo::Lettura)) return;
  char letti[DIMENSIONE_PASSWORD] = {};
  int n = 0;
  while (n < MASSIMO_CARATTERI_FILE) {
    int c = file.Leggi();
    if (c == dos::FINE) break;
    letti[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (file.Errore()) {
    std::memset(letti, 0, sizeof letti);
    FineProgrammaPerFile(FILE_PASSWORD);
  }
  file.Chiudi();
  if (n == 0) return;
  for (int k = 0; k < n; ++k)
    if (letti[k] == '\n') letti[k] = 0;
  std::memcpy(Password, letti, DIMENSIONE_PASSWORD);
  std::memset(letti, 0, sizeof letti);
}

void SchermataPassword() {
  static constexpr Schermata Righe = {
      RigaFornitore,
      Riga<"╔══════════════════╗">(),
      Riga<"║   Please Enter   ║">(),
      Riga<"║     Password     ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"____________________">(),
      Riga<"                    ">(),
      RigaUltima<"     F4 - Esci     ">(),
  };
  MostraSchermata(Righe);
}

void MenuToolsPagina1() {
  static constexpr Schermata Righe = {
      Riga<"     Menù TOOLS     ">(),
      Riga<"--------------------">(),
      Riga<" 1) Analisi Barcode ">(),
      Riga<" 2) Scarica Hypert. ">(),
      Riga<" 3) Test Batteria   ">(),
      Riga<" 4) Attiva Kermit   ">(),
      Riga<"                    ">(),
      RigaUltima<" -> Altre Opzioni  ">(),
  };
  MostraSchermata(Righe);
}

void MenuToolsPagina2() {
  static constexpr Schermata Righe = {
      Riga<"     Menù TOOLS     ">(),
      Riga<"--------------------">(),
      Riga<"                    ">(),
      Riga<" 6) Data/Ora Beeper ">(),
      Riga<" 7) My Hyperterminal">(),
      Riga<"                    ">(),
      Riga<" 9) Fine programma  ">(),
      RigaUltima<" <- Altre Opzioni  ">(),
  };
  MostraSchermata(Righe);
}

// Sends the readings file, the battery log or both to a terminal program on
// the PC, at 19200 baud as the start screen of the serial download names;
// the port goes back to the standard setting afterwards.
void SchermataSceltaFile() {
  static constexpr Schermata Righe = {
      Riga<"╔══════════════════╗">(),
      Riga<"║ SCARICO DATI dal ║">(),
      Riga<"║ TERMINALE  al PC ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<" Seleziona il File  ">(),
      Riga<"  1) LETTURE.TXT    ">(),
      Riga<"  2) BATTERIA.TXT   ">(),
      RigaUltima<"  3) Entrambi (*)  ">(),
  };
  MostraSchermata(Righe);
}

void SceltaFile() {
  SchermataSceltaFile();
  const int c = AttendiTasto({'1', '2', '3', TASTO_ESC});
  if (c == TASTO_ESC) return;

  ImpostaSerialeScaricoDiretto();
  switch (c) {
    case '1':
      ScaricaDatiNuova(FILE_LETTURE);
      CancellaDatiMagazzino(FILE_LETTURE);
      break;
    case '2':
      ScaricaDatiNuova(FILE_BATTERIA);
      CancellaDatiMagazzino(FILE_BATTERIA);
      break;
    default:
      // The second file goes whatever became of the first.
      InviaFileAllaSeriale(FILE_LETTURE, 1, 1, 10, 0);
      InviaFileAllaSeriale(FILE_BATTERIA, 1, 1, 10, 0);
      break;
  }
  ImpostaSerialeStandard();
}

// Clock and beeper volume: the clock runs on rows 1 to 3 while the keys set
// the buzzer and step the volume, until ESC.
void SchermataVolume() {
  static constexpr Schermata Righe = {
      Riga<"                    ">(),
      Riga<"                    ">(),
      Riga<"                    ">(),
      Riga<"--------------------">(),
      Riga<" Setup VOLUME VI630 ">(),
      Riga<"  5  Prova Volume   ">(),
      Riga<"  6  Cambia Volume  ">(),
      RigaUltima<" 7/8 Volume ON/OFF ">(),
  };
  MostraSchermata(Righe);
}

void DataOraBeeper() {
  int16_t PassoVolume = 0;
  int16_t UltimoSecondo = -1;
  int16_t c = 0;
  SchermataVolume();

  while (c != TASTO_ESC) {
    if (kbhit()) {
      c = static_cast<int16_t>(getch());
      if (c == '5') Beeper(5, 1);  // one test tone at the level now set
      if (c == '6') BeeperVolume(static_cast<signed char>(PassoVolume++ % 3));
      if (c == '7') BuzzerControl(1);
      if (c == '8') BuzzerControl(0);
    }
    const std::tm ora = OraLocale();
    if (ora.tm_sec == UltimoSecondo) continue;
    VaiA(INIZIO_SCHERMO);
    if (ora.tm_mon == 8)
      cprintf("   Ora: %02d:%02d:%02d\n   Data: %s\n %02d %s %02d", ora.tm_hour, ora.tm_min,
              ora.tm_sec, ng[ora.tm_wday], ora.tm_mday, nm[ora.tm_mon], ora.tm_year - 100);
    else
      cprintf("   Ora: %02d:%02d:%02d\n   Data: %s\n %02d %s %04d", ora.tm_hour, ora.tm_min,
              ora.tm_sec, ng[ora.tm_wday], ora.tm_mday, nm[ora.tm_mon], ora.tm_year + 1900);
    UltimoSecondo = static_cast<int16_t>(ora.tm_sec);
  }
}

}  // namespace

int16_t PasswordOk(char* Password) {
  char ParolaChiave[DIMENSIONE_PAROLA_CHIAVE];
  std::memset(ParolaChiave, 0, sizeof ParolaChiave);
  VisualizzaCursore(1);

  if (std::strcmp(Password, PasswordPredefinita) == 0) LeggiFilePassword(Password);

  SchermataPassword();
  VaiA(CAMPO_PAROLA_CHIAVE);
  int n = 0;
  for (;;) {
    // After 19 characters the next key, whatever it is, ends the entry.
    const int tasto = getch();
    if (n == MASSIMO_CARATTERI_DIGITATI || tasto == TASTO_INVIO) break;
    if (tasto == TASTO_F4) {
      std::memset(ParolaChiave, 0, sizeof ParolaChiave);
      VisualizzaCursore(0);
      return 0;
    }
    ParolaChiave[n++] = static_cast<char>(tasto & 0xFF);
    putch('*');
  }
  ParolaChiave[n] = 0;
  VisualizzaCursore(0);

  // Same characters and same length: a typed zero byte cannot cut the
  // comparison short.
  const bool uguale = static_cast<size_t>(n) == std::strlen(Password) &&
                      std::memcmp(ParolaChiave, Password, static_cast<size_t>(n)) == 0;
  std::memset(ParolaChiave, 0, sizeof ParolaChiave);
  return uguale ? 1 : 0;
}

int16_t MenuTools() {
  int16_t SuGiu = 0;
  for (;;) {
    if (SuGiu == 0)
      MenuToolsPagina1();
    else
      MenuToolsPagina2();
    const int16_t c = static_cast<int16_t>(getch());
    switch (c) {
      case TASTO_SINISTRA:
        SuGiu = 0;
        break;
      case TASTO_DESTRA:
        SuGiu = 1;
        break;
      case '1':
        VisualizzaBarcodeType();
        break;
      case '2':
        SceltaFile();
        break;
      case '3':
        TestBatteria();
        break;
      case '4':
        AttivaKermit();
        return 27;
      case '6':
        DataOraBeeper();
        break;
      case '7':
        MyHyperTerminal();
        break;
      case '9':
        return 27;
      case TASTO_ESC:
        return 0;
      default:
        break;
    }
  }
}
