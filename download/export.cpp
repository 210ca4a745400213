// The export file: the readings with ";" between code and quantity and a
// decimal comma, with the two bytes that frame the PC transfer kept out.
#include "download/download.h"

#include <cstdint>

#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/console.h"
#include "shell/grafica.h"

namespace {

constexpr int STX = 2;
constexpr int ETX = 3;

// A reserved control byte met in the data: warn, wait for a key, go back to
// the download screen.
void AvvisoCarattereRiservato(int carattere) {
  const Schermata Righe = {
      Riga<"╔══[ Attenzione ]══╗">(),
      carattere == STX ? Riga<"║ I caratteri STX  ║">() : Riga<"║ I caratteri ETX  ║">(),
      Riga<"║   non verranno   ║">(),
      Riga<"║ trasmessi al PC! ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"   Premi un tasto   ">(),
      Riga<"   per continuare   ">(),
      RigaUltima<"                   ">(),
  };
  MostraSchermata(Righe);
  BeepAllarme();
  getch();
  VideataScaricoDati();
}

}  // namespace

void ScartaFile(dos::File& File, const char* NomeDelFile, const char* Colpevole) {
  File.Chiudi();
  dos::Rimuovi(NomeDelFile);
  FineProgrammaPerFile(Colpevole);
}

void FiltraLetture(const char* FileSorgente, const char* FileDestinatario) {
  dos::File sorgente;
  if (!sorgente.Apri(FileSorgente, dos::Modo::Lettura)) {
    // Readings there but unreadable are no missing readings.
    if (dos::ErroreDiApertura(errno)) FineProgrammaPerFile(FileSorgente);
    return;
  }
  // A half-made export must never be sent: whatever stops it from being
  // written whole removes it and ends the program.
  dos::File destinatario;
  if (!destinatario.Apri(FileDestinatario, dos::Modo::Scrittura))
    ScartaFile(destinatario, FileDestinatario, FileDestinatario);

  uint8_t Campoquantita = 0;
  for (int c = sorgente.Leggi(); c != dos::FINE; c = sorgente.Leggi()) {
    if (c == ']') {
      c = ';';
      Campoquantita = 1;
    }
    if (c == '[') {
      Campoquantita = 0;
      continue;
    }
    if (Campoquantita == 1 && c == '.') c = ',';
    if (c == STX || c == ETX) {
      AvvisoCarattereRiservato(c);
      c = c == STX ? '_' : '-';
    }
    if (!destinatario.Scrivi(c)) ScartaFile(destinatario, FileDestinatario, FileDestinatario);
  }
  // A read error is no end of the readings: no export is made of a part.
  if (sorgente.Errore()) ScartaFile(destinatario, FileDestinatario, FileSorgente);
  sorgente.Chiudi();
  if (!destinatario.Chiudi()) ScartaFile(destinatario, FileDestinatario, FileDestinatario);
}
