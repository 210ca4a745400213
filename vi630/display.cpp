// The 20 x 8 character display: cells of code page 437 bytes, the cursor,
// the font, wrapping after column 20 and scrolling past row 8.
#include "platform/cp437.h"
#include "vi630/terminal.h"

namespace vi630 {

Display::Display() {
  for (auto& r : celle) r.fill(' ');
}

void Display::Gotoxy(int c, int r) {
  // The firmware keeps the cursor on the display.
  if (c < 1) c = 1;
  if (c > kColonne) c = kColonne;
  if (r < 1) r = 1;
  if (r > kRighe) r = kRighe;
  colonna = c;
  riga = r;
  ++versione;
}

void Display::NuovaRiga() {
  colonna = 1;
  if (++riga > kRighe) {
    for (int r = 0; r + 1 < kRighe; ++r) celle[r] = celle[r + 1];
    celle[kRighe - 1].fill(' ');
    riga = kRighe;
  }
  ++versione;
}

void Display::Putch(uint8_t b, Terminale& t) {
  switch (b) {
    case '\r':
      colonna = 1;
      break;
    case '\n':
      NuovaRiga();
      return;
    case '\b':
      if (colonna > 1) --colonna;
      break;
    case 7: {
      REGS r{};
      r.x.ax = 4;
      r.x.bx = 1;
      t.suono.Beep(t, r);
      break;
    }
    default:
      celle[riga - 1][colonna - 1] = b;
      if (++colonna > kColonne) NuovaRiga();
      break;
  }
  ++versione;
}

std::string Display::RigaUtf8(int r) const {
  std::string out;
  for (uint8_t b : celle[r - 1]) cp437::AggiungiUtf8(out, b);
  return out;
}

}  // namespace vi630
