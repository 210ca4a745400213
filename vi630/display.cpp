// The 20 x 8 character display: cells of code page 437 bytes, the cursor,
// the font, wrapping after column 20 and scrolling past row 8.
#include "platform/cp437.h"
#include "vi630/terminal.h"

namespace vi630 {

Display::Display() {
  for (auto& r : cells) r.fill(' ');
}

void Display::Gotoxy(int c, int r) {
  // The firmware keeps the cursor on the display.
  if (c < 1) c = 1;
  if (c > kColumns) c = kColumns;
  if (r < 1) r = 1;
  if (r > kRows) r = kRows;
  column = c;
  row = r;
  ++version;
}

void Display::NewLine() {
  column = 1;
  if (++row > kRows) {
    for (int r = 0; r + 1 < kRows; ++r) cells[r] = cells[r + 1];
    cells[kRows - 1].fill(' ');
    row = kRows;
  }
  ++version;
}

void Display::Putch(uint8_t b, Terminal& t) {
  switch (b) {
    case '\r':
      column = 1;
      break;
    case '\n':
      NewLine();
      return;
    case '\b':
      if (column > 1) --column;
      break;
    case 7: {
      REGS r{};
      r.x.ax = 4;
      r.x.bx = 1;
      t.sound.Beep(t, r);
      break;
    }
    default:
      cells[row - 1][column - 1] = b;
      if (++column > kColumns) NewLine();
      break;
  }
  ++version;
}

std::string Display::RowUtf8(int r) const {
  std::string out;
  for (uint8_t b : cells[r - 1]) cp437::AggiungiUtf8(out, b);
  return out;
}

}  // namespace vi630
