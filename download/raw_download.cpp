// The raw serial download: the file goes out with the paced sender's pacing
// and end-of-record byte, for a terminal program or a serial decoder on the
// PC. The three pacing values live in RITARDO.TXT and FINEREC.TXT and can be
// changed on the settings screen (F4 on the start screen).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "download/download.h"
#include "input/input.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "shell/grafica.h"
#include "store/nomi_file.h"
#include "terminal/funzioni.h"

namespace {

constexpr int DIMENSIONE_TESTO = 11;  // up to 10 characters and a zero byte

// The three fields of the settings screen, over the underscores.
constexpr Posizione CAMPO_DELAY_CARATTERE{15, 4};
constexpr Posizione CAMPO_DELAY_RECORD{15, 5};
constexpr Posizione CAMPO_FINE_RECORD{15, 6};

struct Impostazioni {
  int16_t delaycarattere = 50;
  int16_t delayrecord = 22000;
  int16_t finerecord = 13;
};

bool Cifra(int c) { return c >= '0' && c <= '9'; }

// RITARDO.TXT: the number before ";" is the wait before each byte, the
// number before ":" the wait after each record; at most five digits of each
// count, every other character is skipped.
void LeggiRitardo(Impostazioni& valori) {
  dos::File file;
  if (!file.Apri(FILE_RITARDO, dos::Modo::Lettura)) return;
  char cifre[DIMENSIONE_TESTO] = {};
  int n = 0;
  for (int c = file.Leggi(); c != dos::FINE; c = file.Leggi()) {
    if (Cifra(c)) {
      if (n < 5) cifre[n++] = static_cast<char>(c);
    } else if (c == ';' || c == ':') {
      cifre[n] = 0;
      (c == ';' ? valori.delaycarattere : valori.delayrecord) = InteroDaStringa(cifre);
      n = 0;
    }
  }
  if (file.Errore()) FineProgrammaPerFile(FILE_RITARDO);
}

// FINEREC.TXT: the first four digits of the file; a value of 0 to 255 is the
// end-of-record byte, anything else leaves CR.
void LeggiFineRecord(Impostazioni& valori) {
  dos::File file;
  if (!file.Apri(FILE_FINE_RECORD, dos::Modo::Lettura)) return;
  char stringabuffer3[DIMENSIONE_TESTO] = {};
  int n = 0;
  for (int c = file.Leggi(); c != dos::FINE && n < 4; c = file.Leggi())
    if (Cifra(c)) stringabuffer3[n++] = static_cast<char>(c);
  if (file.Errore()) FineProgrammaPerFile(FILE_FINE_RECORD);
  int16_t valore = InteroDaStringa(stringabuffer3);
  if (valore >= 0 && valore <= 255) valori.finerecord = valore;
}

// A settings file is rewritten through a scratch file that takes its name
// in one step, so that an interrupted write never leaves it half-made.
void ScriviImpostazione(const char* NomeDelFile, const char* Provvisorio, const char* testo) {
  dos::File file;
  if (file.Apri(Provvisorio, dos::Modo::Scrittura) && file.ScriviTesto(testo) &&
      dos::Sostituisci(file, NomeDelFile))
    return;
  file.Chiudi();
  dos::Rimuovi(Provvisorio);
  FineProgrammaPerFile(NomeDelFile);
}

void ScriviRitardo(const char* stringabuffer1, const char* stringabuffer2) {
  char testo[2 * DIMENSIONE_TESTO + 4];
  std::snprintf(testo, sizeof testo, "%s;\n%s:\n", stringabuffer1, stringabuffer2);
  ScriviImpostazione(FILE_RITARDO, FILE_RITARDO_PROVVISORIO, testo);
}

void ScriviFineRecord(int16_t valore) {
  char testo[8];
  std::snprintf(testo, sizeof testo, "%03d", valore);
  ScriviImpostazione(FILE_FINE_RECORD, FILE_FINE_RECORD_PROVVISORIO, testo);
}

void SchermataInizio() {
  static constexpr Schermata Righe = {
      Riga<"╔══════════════════╗">(),
      Riga<"║ SCARICO DATI dal ║">(),
      Riga<"║ TERMINALE  al PC ║">(),
      Riga<"║   19200,8,n,1,n  ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"   Premi un tasto   ">(),
      Riga<"    per iniziare    ">(),
      RigaUltima<"     F4 - Setup    ">(),
  };
  MostraSchermata(Righe);
}

void SchermataPersonalizzazione() {
  static constexpr Schermata Righe = {
      Riga<"╔══════════════════╗">(),
      Riga<"║ Personalizzazione║">(),
      Riga<"╚══════════════════╝">(),
      Riga<" Delay Caratt._____ ">(),
      Riga<" Delay Record _____ ">(),
      Riga<" Fine Record  ___   ">(),
      Riga<" ENT - Conferma     ">(),
      RigaUltima<" ESC - Annulla     ">(),
  };
  MostraSchermata(Righe);
}

void SvuotaCampo(Posizione campo, int larghezza) {
  VaiA(campo);
  cputs(larghezza == 5 ? "_____" : "___");
  VaiA(campo);
}

// One field of the settings screen, edited once. `testo` holds what the
// field shows; on a confirm it takes the entry (capped at the field's limit)
// and the settings file is rewritten by `Salva`; on a cancel it is made again
// from `precedente`, the value from before the screen opened.
template <typename Salva>
void ModificaCampo(Posizione campo, int larghezza, double limite, const char* sostituto,
                   const char* formato, int16_t precedente, char* testo, Salva salva) {
  char entrata[DIMENSIONE_TESTO] = {};
  int n = 0;
  for (;;) {
    int tasto = getch();
    if (Cifra(tasto)) {
      if (n == 0) {
        SvuotaCampo(campo, larghezza);
      } else if (n >= larghezza) {
        continue;
      }
      putch(tasto);
      entrata[n++] = static_cast<char>(tasto);
      entrata[n] = 0;
    } else if (tasto == TASTO_INDIETRO) {
      SvuotaCampo(campo, larghezza);
      n = 0;
      entrata[0] = 0;
    } else if (tasto == TASTO_INVIO && n > 0) {
      double NumeroFloat = FloatDaStringa(entrata);
      if (NumeroFloat > limite) {
        std::snprintf(entrata, sizeof entrata, "%s", sostituto);
        VaiA(campo);
        cputs(entrata);
      }
      std::snprintf(testo, DIMENSIONE_TESTO, "%s", entrata);
      salva(entrata);
      break;
    } else if (tasto == TASTO_INVIO || tasto == TASTO_ESC) {
      std::snprintf(testo, DIMENSIONE_TESTO, formato, precedente);
      break;
    }
  }
  SvuotaCampo(campo, larghezza);
  cputs(testo);
}

}  // namespace

void ScaricaDatiNuova(const char* NomeDelFile) {
  Impostazioni valori;
  LeggiRitardo(valori);
  LeggiFineRecord(valori);

  SchermataInizio();
  int tasto = getch();
  VisualizzaCursore(1);

  if (tasto == TASTO_F4) {
    char stringabuffer1[DIMENSIONE_TESTO];
    char stringabuffer2[DIMENSIONE_TESTO];
    char stringabuffer3[DIMENSIONE_TESTO];
    SchermataPersonalizzazione();
    std::snprintf(stringabuffer1, sizeof stringabuffer1, "%d", valori.delaycarattere);
    std::snprintf(stringabuffer2, sizeof stringabuffer2, "%d", valori.delayrecord);
    std::snprintf(stringabuffer3, sizeof stringabuffer3, "%03d", valori.finerecord);
    VaiA(CAMPO_DELAY_CARATTERE);
    cputs(stringabuffer1);
    VaiA(CAMPO_DELAY_RECORD);
    cputs(stringabuffer2);
    VaiA(CAMPO_FINE_RECORD);
    cputs(stringabuffer3);

    auto salvaRitardo = [&](const char*) { ScriviRitardo(stringabuffer1, stringabuffer2); };
    VaiA(CAMPO_DELAY_CARATTERE);
    ModificaCampo(CAMPO_DELAY_CARATTERE, 5, 32767, "32767", "%d", valori.delaycarattere,
                  stringabuffer1, salvaRitardo);
    VaiA(CAMPO_DELAY_RECORD);
    ModificaCampo(CAMPO_DELAY_RECORD, 5, 32767, "32767", "%d", valori.delayrecord, stringabuffer2,
                  salvaRitardo);
    VaiA(CAMPO_FINE_RECORD);
    ModificaCampo(CAMPO_FINE_RECORD, 3, 255, "010", "%03d", valori.finerecord, stringabuffer3,
                  [](const char* entrata) { ScriviFineRecord(InteroDaStringa(entrata)); });

    valori.delaycarattere = InteroDaStringa(stringabuffer1);
    valori.delayrecord = InteroDaStringa(stringabuffer2);
    valori.finerecord = InteroDaStringa(stringabuffer3);
  }

  VisualizzaCursore(0);
  InviaFileAllaSeriale(NomeDelFile, valori.delaycarattere, valori.delayrecord,
                       static_cast<uint8_t>(valori.finerecord), 0);
}
