// libFuzzer target: the PC side's frame reader on arbitrary line bytes, with
// a small limit so that the bound on memory is exercised too.
#include <cstddef>
#include <cstdint>

#include "host/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  host::LettoreTrama l(4096);
  for (size_t i = 0; i < n; ++i) {
    // Byte 0xFF stands for a silence on the line.
    host::EventoTrama e = dati[i] == 0xFF ? l.Silenzio() : l.Aggiungi(dati[i]);
    if (e == host::EventoTrama::Completa) {
      uint64_t somma = 0;
      for (uint8_t b : l.Dati()) somma += b;
      if (somma != l.Checksum() || l.Dati().size() != l.NumeroByte()) __builtin_trap();
    }
    if (l.Dati().size() > 4096) __builtin_trap();
  }
  return 0;
}
