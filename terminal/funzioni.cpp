// Firmware operations: scanner, sound, cursor, fonts, Kermit server mode.
// Each checks its argument and issues its interrupt with the registers the
// firmware expects; registers a call does not name stay as the (zeroed) block
// holds them.
#include <cstring>

#include "terminal/funzioni.h"

namespace {

// An argument above its limit or below 0 becomes 0. Arguments are 8-bit
// signed, so a value with its top bit set counts as negative.
uint8_t Controlla(signed char valore, int limite) {
  return (valore < 0 || valore > limite) ? 0 : static_cast<uint8_t>(valore);
}

// One interrupt with AH, AL and BH as given and every other register 0.
void Chiama(int numero, uint8_t ah, uint8_t al = 0, uint8_t bh = 0) {
  REGS in{}, out{};
  in.h.ah = ah;
  in.h.al = al;
  in.h.bh = bh;
  int86(numero, &in, &out);
}

// Font selection: load (AH 01h small, 00h large), then activate (AH 02h,
// AL 01h small, 00h large).
void SelezionaFont(uint8_t piccolo) {
  Chiama(0x09, piccolo);
  Chiama(0x09, 0x02, piccolo);
}

}  // namespace

void AttivaScanner(signed char OnOff) { Chiama(0x21, 0x51, Controlla(OnOff, 1)); }

// Without a stack guard: a polling loop calls it thousands of times a second,
// and its only locals are the fixed register blocks, which the firmware fills
// as whole structures and which no index or length ever writes past.
__attribute__((no_stack_protector)) REGS LeggiCodiceScanner(char* buffer, size_t dimensione) {
  REGS in{}, out{};
  SREGS seg{};
  in.h.ah = 0x50;
  IndirizzoLontano(buffer, dimensione, &seg.ds, &in.x.dx);
  int86x(0x21, &in, &out, &seg);
  return out;
}

// The tone in AX (the pitch step counted down from 9), its length in BX.
void Beeper(signed char Frequenza, signed char Durata) {
  REGS in{}, out{};
  in.x.ax = static_cast<uint16_t>(9 - Controlla(Frequenza, 9));
  in.x.bx = Controlla(Durata, 9);
  int86(0x31, &in, &out);
}

// Sound: INT 21h function 1Ah, the sub-function in BH.
void BuzzerControl(signed char OnOff) { Chiama(0x21, 0x1A, Controlla(OnOff, 1), 0x01); }
void BeeperVolume(signed char valore) { Chiama(0x21, 0x1A, Controlla(valore, 2), 0x03); }
void BuzzerSound() { Chiama(0x21, 0x1A, 0, 0x0B); }

// Cursor: INT 10h.
void VisualizzaCursore(signed char OnOff) { Chiama(0x10, 0x05, Controlla(OnOff, 1)); }
void CursorType(signed char Type) { Chiama(0x10, 0x06, Controlla(Type, 1)); }

void AttivaSmallFont() { SelezionaFont(1); }
void AttivaLargFont() { SelezionaFont(0); }

// The barcode function: INT 21h function 1Fh, BH 01h, BL 00h.
void AttivaBarcode(signed char OnOff) { Chiama(0x21, 0x1F, Controlla(OnOff, 1), 0x01); }

void AttivaKermit() { Chiama(0x1F, 0x00); }
