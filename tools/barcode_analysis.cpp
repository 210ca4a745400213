// Barcode analysis: each scanned code is shown with the name of its
// symbology and the three status bytes of the scanner; the debug mode lists
// the decoded text byte by byte. The screen closes on ESC or after three
// minutes without a scan or a key.
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "shell/grafica.h"
#include "terminal/funzioni.h"
#include "tools/tools.h"

const char* const TipiBarcode[14] = {
    Riga<" ?? Sconosciuto ??  ">(), Riga<"  Tipo: Code 39     ">(),
    Riga<" Interleaved 2 of 5 ">(), Riga<"  Tipo: Codabar     ">(),
    Riga<"  Tipo: EAN / UPC   ">(), Riga<"  Tipo: Code 128    ">(),
    Riga<"  Tipo: EAN 128     ">(), Riga<"  Tipo: Code 93     ">(),
    Riga<"Code32 Farmaceutico ">(), Riga<"  Tipo: MSI/Plessey ">(),
    Riga<"  Tipo: UPC-A       ">(), Riga<"  Tipo: UPC-E       ">(),
    Riga<"  Tipo: EAN-13      ">(), Riga<"  Tipo: EAN-8       ">(),
};

int16_t TipoBarcode(REGS regOut) {
  switch (regOut.h.bl) {
    case 0x01: return 1;   // Code 39
    case 0x02: return 2;   // Interleaved 2 of 5
    case 0x03: return 3;   // Codabar
    case 0x04: return 4;   // EAN / UPC
    case 0x05: return 5;   // Code 128
    case 0x06: return 6;   // EAN 128
    case 0x07: return 7;   // Code 93
    case 0x08: return 8;   // Code32 Farmaceutico
    case 0x09: return 9;   // MSI/Plessey
    case 0x11: return 10;  // UPC-A
    case 0x12: return 11;  // UPC-E
    case 0x13: return 12;  // EAN-13
    case 0x14: return 13;  // EAN-8
    default: return 0;
  }
}

namespace {

constexpr int DIMENSIONE_STRINGA = 50;
constexpr int32_t SECONDI_INATTIVITA = 180;

constexpr TestoUltimaRiga SuggerimentoNormale = RigaUltima<" F2-Normal ESC-Esci">();
constexpr TestoUltimaRiga SuggerimentoDebug = RigaUltima<" F3-Debug  ESC-Esci">();

// A code read: the code from row 4, over the underscores that rows 4 and 5
// then hold, and row 6, its symbology and status bytes.
constexpr Posizione CODICE_LETTO{1, 4};
constexpr Posizione RIGA_REGISTRI{1, 6};
// The debug listing: the code on row 1, its symbology from row 3.
constexpr Posizione RIGA_REGISTRI_DEBUG{1, 3};

int32_t OraDelGiorno() {
  const std::tm ora = OraLocale();
  return static_cast<int32_t>(ora.tm_hour) * 3600 + ora.tm_min * 60 + ora.tm_sec;
}

// Seconds since `Inizio` as a difference of times of day: past midnight it
// is negative, and a negative difference never closes the screen.
int32_t SecondiDa(int32_t Inizio) { return OraDelGiorno() - Inizio; }

// Row 8 offers the other mode.
void StampaSuggerimento(int16_t Modo) {
  if (Modo == TASTO_F3)
    MostraSuggerimento(SuggerimentoNormale);
  else if (Modo == TASTO_F2)
    MostraSuggerimento(SuggerimentoDebug);
}

// Row 8 offers the debug mode; after a debug listing the caller puts the
// normal mode's hint there.
void SchermataTipo() {
  static constexpr Schermata Righe = {
      Riga<"  ╔═══[ Tipo ]═══╗  ">(),
      Riga<"  ║ Tipo Barcode ║  ">(),
      Riga<"  ╚══════════════╝  ">(),
      Riga<"  Leggi il Barcode  ">(),
      Riga<"____________________">(),
      Riga<"____________________">(),
      Riga<"                    ">(),
      RigaUltima<" F3-Debug  ESC-Esci">(),
  };
  MostraSchermata(Righe);
}

void StampaRegistri(int16_t Tipo, const REGS& regOut) {
  cprintf("%sAH:%02xH BH:%02xH BL:%02xH", TipiBarcode[Tipo], regOut.h.ah, regOut.h.bh,
          regOut.h.bl);
}

// The decoded text, its symbology and then each byte with its value, one
// key per byte (ESC stops the listing).
void ListaDebug(const char* StringaCommessa, int16_t Tipo, const REGS& regOut) {
  AttivaScanner(0);
  SchermataVuota();
  VaiA(INIZIO_SCHERMO);
  cprintf("%s", StringaCommessa);
  VaiA(RIGA_REGISTRI_DEBUG);
  StampaRegistri(Tipo, regOut);
  for (const char* p = StringaCommessa; *p != 0; ++p) {
    cprintf("\n%02d Carattere -> (%c)", static_cast<signed char>(*p),
            static_cast<unsigned char>(*p));
    if (getch() == TASTO_ESC) break;
  }
  cprintf("\n** Fine **");
  getch();
}

}  // namespace

void VisualizzaBarcodeType() {
  char StringaCommessa[DIMENSIONE_STRINGA];
  int16_t Modo = TASTO_F2;
  int16_t TastoFine = 0;

  SchermataTipo();
  if (kbhit()) getch();
  AttivaScanner(1);
  int32_t InizioConteggio = OraDelGiorno();

  while (TastoFine != TASTO_ESC) {
    std::memset(StringaCommessa, 0, sizeof StringaCommessa);
    const REGS regOut = LeggiCodiceScanner(StringaCommessa);
    if (regOut.h.al == 0) {
      InizioConteggio = OraDelGiorno();
      SostituisciRighe(CODICE_LETTO.riga, {
                                               Riga<"____________________">(),
                                               Riga<"____________________">(),
                                               Riga<"                    ">(),
                                           });
      VaiA(CODICE_LETTO);
      cprintf("%s", StringaCommessa);
      const int16_t Tipo = TipoBarcode(regOut);
      StampaSuggerimento(Modo);
      VaiA(RIGA_REGISTRI);
      StampaRegistri(Tipo, regOut);
      if (Modo == TASTO_F3) {
        ListaDebug(StringaCommessa, Tipo, regOut);
        SchermataTipo();
        StampaSuggerimento(Modo);  // F3 here: the normal mode's hint
        TastoFine = 0;
        AttivaScanner(1);
        // The keys of the listing do not restart the inactivity count.
      }
    }

    if (SecondiDa(InizioConteggio) >= SECONDI_INATTIVITA) TastoFine = TASTO_ESC;

    if (kbhit()) {
      InizioConteggio = OraDelGiorno();
      TastoFine = static_cast<int16_t>(getch());
      Modo = TastoFine;
      StampaSuggerimento(Modo);
    }
  }
  AttivaScanner(0);
}
