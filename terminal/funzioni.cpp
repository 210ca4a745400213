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

void Chiama(int numero, REGS& in) {
  REGS out{};
  int86(numero, &in, &out);
}

}  // namespace

void AttivaScanner(signed char OnOff) {
  REGS r{};
  r.h.ah = 0x51;
  r.h.al = Controlla(OnOff, 1);
  Chiama(0x21, r);
}

REGS LeggiCodiceScanner(char* buffer, size_t dimensione) {
  REGS in{}, out{};
  SREGS seg{};
  in.h.ah = 0x50;
  IndirizzoLontano(buffer, dimensione, &seg.ds, &in.x.dx);
  int86x(0x21, &in, &out, &seg);
  return out;
}

void Beeper(signed char Frequenza, signed char Durata) {
  REGS r{};
  r.x.ax = static_cast<uint16_t>(9 - Controlla(Frequenza, 9));
  r.x.bx = Controlla(Durata, 9);
  Chiama(0x31, r);
}

void BuzzerControl(signed char OnOff) {
  REGS r{};
  r.h.ah = 0x1A;
  r.h.bh = 0x01;
  r.h.al = Controlla(OnOff, 1);
  Chiama(0x21, r);
}

void BeeperVolume(signed char valore) {
  REGS r{};
  r.h.ah = 0x1A;
  r.h.bh = 0x03;
  r.h.al = Controlla(valore, 2);
  Chiama(0x21, r);
}

void BuzzerSound() {
  REGS r{};
  r.h.ah = 0x1A;
  r.h.bh = 0x0B;
  Chiama(0x21, r);
}

void VisualizzaCursore(signed char OnOff) {
  REGS r{};
  r.h.ah = 0x05;
  r.h.al = Controlla(OnOff, 1);
  Chiama(0x10, r);
}

void CursorType(signed char Type) {
  REGS r{};
  r.h.ah = 0x06;
  r.h.al = Controlla(Type, 1);
  Chiama(0x10, r);
}

namespace {
// Font selection: load (AH 01h small, 00h large), then activate (AH 02h,
// AL 01h small, 00h large).
void SelezionaFont(uint8_t piccolo) {
  REGS r{};
  r.h.ah = piccolo;
  Chiama(0x09, r);
  r = REGS{};
  r.h.ah = 0x02;
  r.h.al = piccolo;
  Chiama(0x09, r);
}
}  // namespace

void AttivaSmallFont() { SelezionaFont(1); }
void AttivaLargFont() { SelezionaFont(0); }

void AttivaBarcode(signed char OnOff) {
  REGS r{};
  r.h.ah = 0x1F;
  r.h.bh = 0x01;
  r.h.bl = 0x00;
  r.h.al = Controlla(OnOff, 1);
  Chiama(0x21, r);
}

void AttivaKermit() {
  REGS r{};
  r.h.ah = 0x00;
  Chiama(0x1F, r);
}
