// The one-line field editor: alphanumeric (barcodes) or numeric
// (quantities), started with a first character the caller has read.
#include <cstdint>
#include <cstring>

#include "input/input.h"
#include "platform/console.h"
#include "shell/grafica.h"

namespace {

constexpr size_t DIMENSIONE_CAMPO = 128;

// Position k of a field: on row GotoY from column GotoX, continuing at the
// start of the next row past column 20, as the console wraps.
void VaiAllaPosizione(int16_t GotoX, int16_t GotoY, int k) {
  int lineare = GotoX - 1 + k;
  gotoxy(lineare % 20 + 1, GotoY + lineare / 20);
}

void DipingiCampo(int16_t GotoX, int16_t GotoY, int16_t Lunghezza) {
  gotoxy(GotoX, GotoY);
  for (int i = 0; i < Lunghezza; ++i) putch('_');
}

bool FineCampo(int tasto) { return tasto == TASTO_INVIO || tasto == TASTO_ESC || tasto == TASTO_F3; }

}  // namespace

uint8_t VaiConLaTastiera(int16_t c, char* StringaOperatore, uint8_t AlfaNumerico,
                         int16_t GotoX, int16_t GotoY, int16_t Lunghezza) {
  // The buffer keeps a zero byte after the text whatever the field's length.
  const int Massimo = Lunghezza < static_cast<int>(DIMENSIONE_CAMPO) ? Lunghezza
                                                                     : static_cast<int>(DIMENSIONE_CAMPO) - 1;
  std::memset(StringaOperatore, 0, DIMENSIONE_CAMPO);
  StringaOperatore[0] = static_cast<char>(c);
  DipingiCampo(GotoX, GotoY, Lunghezza);
  int Indice = 1;
  bool Punto = false;
  VaiAllaPosizione(GotoX, GotoY, 0);
  putch(static_cast<uint8_t>(c));

  int tasto = c;
  while (!FineCampo(tasto)) {
    tasto = getch();
    if (FineCampo(tasto)) break;
    if (tasto == TASTO_INDIETRO) {
      // Backspace clears the whole field.
      DipingiCampo(GotoX, GotoY, Lunghezza);
      std::memset(StringaOperatore, 0, DIMENSIONE_CAMPO);
      Indice = 0;
      Punto = false;
      VaiAllaPosizione(GotoX, GotoY, 0);
      continue;
    }
    bool accettato = AlfaNumerico != 0 || (tasto >= '0' && tasto <= '9') || (tasto == '.' && !Punto);
    if (Indice < Massimo && accettato) {
      StringaOperatore[Indice] = static_cast<char>(tasto);
      VaiAllaPosizione(GotoX, GotoY, Indice);
      putch(static_cast<uint8_t>(tasto));
      ++Indice;
      if (AlfaNumerico == 0 && tasto == '.') Punto = true;
    }
    VaiAllaPosizione(GotoX, GotoY, Indice);
  }
  return tasto == TASTO_INVIO ? ESITO_LETTURA : static_cast<uint8_t>(tasto);
}
