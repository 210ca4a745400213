// The barcode scanner: switched on and off by the program; a decoded code
// waits in the scanner until the next poll, which copies it into the caller's
// buffer (never past its end) with the symbology and status bytes.
#include <algorithm>
#include <cstring>

#include "vi630/terminal.h"

namespace vi630 {

void Scanner::Accendi(Terminale& t, bool on) {
  acceso = on;
  if (!on && pendente) {
    pendente.reset();
    t.Nota("scanner switched off: the pending code is lost");
    t.sorgente->ScansioneFinita(t, false);
  }
}

void Scanner::Leggi(Terminale& t, REGS& in, REGS& out, SREGS& seg) {
  t.sorgente->Aggiorna(t);
  t.sorgente->Poll(t);
  out = in;
  out.h.al = 0x01;  // no code yet
  if (acceso && pendente) {
    size_t dimensione = 0;
    uint8_t* buffer = RisolviIndirizzo(seg.ds, in.x.dx, &dimensione);
    if (buffer != nullptr && dimensione > 0) {
      size_t n = std::min(pendente->size(), dimensione - 1);
      if (n < pendente->size())
        t.Nota("scanned code cut to " + std::to_string(n) + " characters (the buffer's size)");
      std::memcpy(buffer, pendente->data(), n);
      buffer[n] = 0;
    }
    out.h.al = 0x00;
    out.h.ah = ah;
    out.h.bl = bl;
    out.h.bh = bh;
    pendente.reset();
    t.sorgente->ScansioneFinita(t, true);
  }
  t.Avanza(kCostoPoll);
}

}  // namespace vi630
