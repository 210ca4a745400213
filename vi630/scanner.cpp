// The barcode scanner: switched on and off by the program; a decoded code
// waits in the scanner until the next poll, which copies it into the caller's
// buffer (never past its end) with the symbology and status bytes.
#include <algorithm>
#include <cstring>

#include "vi630/terminal.h"

namespace vi630 {

void Scanner::Switch(Terminal& t, bool on) {
  isOn = on;
  if (!on && pending) {
    pending.reset();
    t.Note("scanner switched off: the pending code is lost");
    t.source->ScanFinished(t, false);
  }
}

void Scanner::Read(Terminal& t, REGS& in, REGS& out, SREGS& seg) {
  t.source->Update(t);
  t.source->Poll(t);
  out = in;
  out.h.al = 0x01;  // no code yet
  if (isOn && pending) {
    size_t size = 0;
    uint8_t* buffer = RisolviIndirizzo(seg.ds, in.x.dx, &size);
    if (buffer != nullptr && size > 0) {
      size_t n = std::min(pending->size(), size - 1);
      if (n < pending->size())
        t.Note("scanned code cut to " + std::to_string(n) + " characters (the buffer's size)");
      std::memcpy(buffer, pending->data(), n);
      buffer[n] = 0;
    }
    out.h.al = 0x00;
    out.h.ah = ah;
    out.h.bl = bl;
    out.h.bh = bh;
    pending.reset();
    t.source->ScanFinished(t, true);
  }
  t.Advance(kPollCost);
  t.RefreshQuiet();
}

}  // namespace vi630
