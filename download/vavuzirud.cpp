// The framed transfer to the PC program: the export wrapped in a frame with
// its byte count and checksum, sent once the PC says it is ready, then the
// PC's verdict; a rejected transfer is tried again, slower, up to three
// attempts in all.
#include <cstdint>

#include "download/download.h"
#include "input/input.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "shell/grafica.h"
#include "store/nomi_file.h"
#include "terminal/funzioni.h"

namespace {

constexpr uint8_t STX = 2;
constexpr uint8_t ETX = 3;
constexpr uint8_t ABBANDONO = 27;  // the PC's or the operator's stop
constexpr uint8_t PRONTO = '?';
constexpr uint8_t ACCETTATO = 'o';
constexpr uint8_t RIFIUTATO = 'k';
constexpr int16_t POLL_PER_CICLO = 16000;

// The rows that show the last byte received from the PC and the last key
// sent to it: in the connection phase below the attempt screen's box, in
// the verdict wait inside the sender's completion box.
constexpr Posizione RIGA_RICEVUTO{1, 6};
constexpr Posizione RIGA_INVIATO{1, 7};
constexpr Posizione RIGA_ESITO_RICEVUTO{1, 4};
constexpr Posizione RIGA_ESITO_INVIATO{1, 5};
// The countdown before the next attempt, on the rejection screen's row 8.
constexpr Posizione RIGA_ATTESA{1, 8};

// The attempt screen and the rejection screen name the attempt, 1 to 3.
void SchermataTentativo(uint8_t Tentativi) {
  static constexpr TestoRiga Titolo[3] = {
      Riga<"╔══Invio n°1 di 3══╗">(),
      Riga<"╔══Invio n°2 di 3══╗">(),
      Riga<"╔══Invio n°3 di 3══╗">(),
  };
  const Schermata Righe = {
      Titolo[Tentativi - 1],
      Riga<"║ SCARICO DATI dal ║">(),
      Riga<"║ TERMINALE  al PC ║">(),
      Riga<"║   57600,8,n,1,n  ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"Attesa collegamento!">(),
      Riga<"  ESC - Interrompi  ">(),
      RigaUltima<"                   ">(),
  };
  MostraSchermata(Righe);
}

void SchermataRifiuto(uint8_t Tentativi) {
  static constexpr TestoRiga Fallito[3] = {
      Riga<"║ n°1 di 3 fallito!║">(),
      Riga<"║ n°2 di 3 fallito!║">(),
      Riga<"║ n°3 di 3 fallito!║">(),
  };
  const Schermata Righe = {
      Riga<" !!! Attenzione !!! ">(),
      Riga<"╔══════════════════╗">(),
      Riga<"║   Problema di    ║">(),
      Riga<"║ collegamento con ║">(),
      Riga<"║ il pc. Tentativo ║">(),
      Fallito[Tentativi - 1],
      Riga<"╚══════════════════╝">(),
      RigaUltima<"    Attendere....  ">(),
  };
  MostraSchermata(Righe);
}

void SchermataSuccesso() {
  static constexpr Schermata Righe = {
      Riga<"╔══════════════════╗">(),
      Riga<"║    INVIO DATI    ║">(),
      Riga<"║     CONCLUSO     ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"   Ricevuto Esito   ">(),
      Riga<"  Positivo dal PC!  ">(),
      Riga<"  ----------------  ">(),
      RigaUltima<"  Premi un Tasto...">(),
  };
  MostraSchermata(Righe);
}

void SchermataFallimento() {
  static constexpr Schermata Righe = {
      Riga<" !!! Attenzione !!! ">(),
      Riga<"╔══════════════════╗">(),
      Riga<"║ Invio dati al PC ║">(),
      Riga<"║    FALLITO!!!    ║">(),
      Riga<"║    Contatare     ║">(),
      Riga<"║servizio tecnico! ║">(),
      Riga<"╚══════════════════╝">(),
      RigaUltima<"  Premi un Tasto...">(),
  };
  MostraSchermata(Righe);
}

void SuonaAbbandono() {
  for (int i = 0; i < 8; ++i) SuonaSequenza({{1, 1}, {8, 1}});
}

// The transfer stopped by the operator or the PC: the abort tones, the frame
// file goes, no clearing follows.
int16_t Abbandono() {
  SuonaAbbandono();
  dos::Rimuovi(FILE_FRAME);
  return TASTO_ESC;
}

void SuonaDueToni() {
  for (signed char f = 1; f <= 8; ++f) SuonaSequenza({{f, 1}, {static_cast<signed char>(9 - f), 1}});
}

// KVSCARIC.TXT: the count block, the checksum block and the data block.
// Without a source there is no frame: one left over from an earlier run must
// not go to the PC as if it were this one. A frame that cannot be written
// whole is removed and the program ends.
void CreaFrame(const char* FileSorgente, int32_t NumeroByte, int32_t Checksum) {
  dos::File sorgente;
  if (!sorgente.Apri(FileSorgente, dos::Modo::Lettura)) {
    const bool errore = dos::ErroreDiApertura(errno);
    dos::Rimuovi(FILE_FRAME);
    if (errore) FineProgrammaPerFile(FileSorgente);
    return;
  }
  dos::File frame;
  if (!frame.Apri(FILE_FRAME, dos::Modo::Scrittura)) ScartaFile(frame, FILE_FRAME, FILE_FRAME);
  bool riuscito = frame.Stampa("%c@1%li%c%c@3%li%c%c@2", STX, static_cast<long>(NumeroByte), ETX,
                               STX, static_cast<long>(Checksum), ETX, STX);
  for (int c = sorgente.Leggi(); riuscito && c != dos::FINE; c = sorgente.Leggi())
    riuscito = frame.Scrivi(c);
  if (sorgente.Errore()) ScartaFile(frame, FILE_FRAME, FileSorgente);
  sorgente.Chiudi();
  riuscito = riuscito && frame.Scrivi(ETX);
  if (!riuscito || !frame.Chiudi()) ScartaFile(frame, FILE_FRAME, FILE_FRAME);
}

// What passes on the line while the terminal waits, shown on its row: a byte
// from the PC with its character and code (the stop byte 27 with its code
// alone), and a key typed, which goes to the PC as its low byte and is shown
// the same way. InviaTasto returns the key.
void MostraRicevuto(Posizione riga, uint8_t byte, const char* formato,
                    const char* formatoAbbandono) {
  VaiA(riga);
  if (byte == ABBANDONO)
    cprintf(formatoAbbandono, byte);
  else
    cprintf(formato, byte, byte);
}

int InviaTasto(Posizione riga, const char* formato) {
  const int tasto = getch();
  const uint8_t byte = static_cast<uint8_t>(tasto);
  InviaCarattere(byte);
  VaiA(riga);
  cprintf(formato, byte, byte);
  return tasto;
}

// The registers of a serial receive poll, with the block cleared first.
bool Ricevi(uint8_t& byte) {
  REGS r = RiceviCarattere();
  if (r.h.ah != 0) return false;
  byte = r.h.al;
  return true;
}

// How a transfer attempt ended.
enum class Esito { Accettato, Rifiutato, Abbandono };

// Counting: every newline goes on the line as CR LF.
void ContaByte(const char* FileSorgente, int32_t& NumeroByte, int32_t& Checksum) {
  dos::File sorgente;
  if (!sorgente.Apri(FileSorgente, dos::Modo::Lettura) && dos::ErroreDiApertura(errno))
    FineProgrammaPerFile(FileSorgente);
  if (!sorgente.Aperto()) return;
  for (int c = sorgente.Leggi(); c != dos::FINE; c = sorgente.Leggi()) {
    Checksum += c;
    ++NumeroByte;
    if (c == '\n') {
      Checksum += 13;
      ++NumeroByte;
    }
  }
  // A count of part of the file would go to the PC as the whole.
  if (sorgente.Errore()) FineProgrammaPerFile(FileSorgente);
}

// Connection phase: ETX until the PC answers "?" (a key "?" counts too).
// False when the operator or the PC stops it.
bool AttesaCollegamento() {
  uint8_t Risposta = 0;
  uint8_t ricevuto = 0;
  do {
    Beeper(1, 1);
    InviaCarattere(ETX);
    for (int16_t i = 0; i < POLL_PER_CICLO; ++i) {
      if (Ricevi(ricevuto)) {
        Risposta = ricevuto;
        MostraRicevuto(RIGA_RICEVUTO, Risposta, " Ricevuto:[%c] [%03d] ", " Ricevuto:[] [%03d]  ");
        break;
      }
      if (kbhit()) {
        const int tasto = InviaTasto(RIGA_INVIATO, " Inviato:[%c] [%03d]   ");
        Risposta = static_cast<uint8_t>(tasto);
        if (tasto == TASTO_ESC) {
          Risposta = ABBANDONO;
          break;
        }
      }
    }
    if (Risposta == ABBANDONO) return false;
  } while (Risposta != PRONTO);
  return true;
}

// Verdict wait, without a time limit. Every key typed goes to the PC, also
// in the poll in which the verdict came, but a key never counts as the PC's
// verdict and never hides it: an "o" received is kept even when a key follows
// in the same poll.
Esito AttesaEsito() {
  uint8_t ricevuto = 0;
  for (;;) {
    bool accettato = false;
    if (Ricevi(ricevuto)) {
      MostraRicevuto(RIGA_ESITO_RICEVUTO, ricevuto, cp437t<"║Ricevuto:[%c] [%03d]║">,
                     cp437t<"║Ricevuto:[] [%03d] ║">);
      if (ricevuto == ABBANDONO) return Esito::Abbandono;
      if (ricevuto == RIFIUTATO) return Esito::Rifiutato;
      accettato = ricevuto == ACCETTATO;
    }
    if (kbhit()) {
      const int tasto = InviaTasto(RIGA_ESITO_INVIATO, cp437t<"║Inviato:[%c] [%03d] ║">);
      if (tasto == TASTO_ESC && !accettato) return Esito::Abbandono;
    }
    if (accettato) return Esito::Accettato;
  }
}

// One attempt once the PC is ready: the frame sent, paced more on every
// attempt, then the PC's verdict.
Esito InviaEAttendiEsito(uint8_t Tentativo) {
  const int16_t ritardo = static_cast<int16_t>((Tentativo - 1) * 66);
  const int16_t inviato = InviaFileAllaSeriale(FILE_FRAME, ritardo, ritardo, 13, 0);
  Ritardo(15000);
  if (static_cast<uint8_t>(inviato) == ABBANDONO) return Esito::Abbandono;
  SostituisciRighe(4, {Riga<"║  Dati Inviati!   ║">(), Riga<"║Attesa Esito PC...║">()});
  return AttesaEsito();
}

// The countdown before the next attempt.
void AttesaProssimoTentativo() {
  for (int n = 5; n >= 1; --n) {
    VaiA(RIGA_ATTESA);
    cprintf("    Attendere....%d ", n);
    Ritardo(10000);
  }
}

// The end of the transfer, the port closed: 111 once the PC accepted the
// frame, which then goes; ESC otherwise.
int16_t Conclusione(Esito esito) {
  ChiudiSeriale();
  if (esito == Esito::Abbandono) return Abbandono();
  if (esito == Esito::Accettato) {
    SuonaSequenza({{1, 1}, {8, 1}, {1, 1}, {8, 1}});
    SchermataSuccesso();
    getch();
    dos::Rimuovi(FILE_FRAME);
    return 111;
  }
  SchermataFallimento();
  SuonaDueToni();
  SuonaDueToni();
  getch();
  dos::Rimuovi(FILE_FRAME);
  return TASTO_ESC;
}

}  // namespace

int16_t VAVuzirud2(const char* FileSorgente) {
  int32_t NumeroByte = 0;
  int32_t Checksum = 0;
  VideataScaricoDati();
  SostituisciRighe(6, {Riga<"   Conteggio byte   ">(), Riga<"   da inviare....   ">()});
  ContaByte(FileSorgente, NumeroByte, Checksum);
  SostituisciRighe(6, {Riga<"   Creazione File   ">(), Riga<"   per VAVUZIRUD!   ">()});
  CreaFrame(FileSorgente, NumeroByte, Checksum);

  Esito esito = Esito::Rifiutato;
  for (uint8_t Tentativo = 1; Tentativo <= 3; ++Tentativo) {
    SchermataTentativo(Tentativo);
    // The port stays open on this way out.
    if (!AttesaCollegamento()) return Abbandono();
    esito = InviaEAttendiEsito(Tentativo);
    if (esito != Esito::Rifiutato) break;
    SchermataRifiuto(Tentativo);
    SuonaDueToni();
    if (Tentativo < 3) AttesaProssimoTentativo();
  }
  return Conclusione(esito);
}
