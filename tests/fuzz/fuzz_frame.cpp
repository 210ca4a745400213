// velmo-receive's frame reader on any byte stream. The first byte names a
// byte value that stands for a silence on the line (Silenzio) wherever it
// occurs after it. The reader is limited to 4096 data bytes here; it must
// never keep more, and a frame it reports complete must check out.
#include <string>

#include "host/frame.h"
#include "tests/fuzz/fuzz_comune.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  if (n == 0) return 0;
  constexpr uint64_t kMassimo = 4096;
  host::LettoreTrama lettore(kMassimo);
  const uint8_t silenzio = dati[0];
  for (size_t i = 1; i < n; ++i) {
    host::EventoTrama e = dati[i] == silenzio ? lettore.Silenzio() : lettore.Aggiungi(dati[i]);
    if (lettore.Dati().size() > kMassimo) fuzz::Trovato("the frame reader kept more than its limit");
    if (e == host::EventoTrama::Completa) {
      const auto& d = lettore.Dati();
      uint64_t somma = 0;
      for (uint8_t b : d) {
        if (b == host::kStx || b == host::kEtx) fuzz::Trovato("a complete frame holds STX or ETX");
        somma += b;
      }
      if (d.size() != lettore.NumeroByte()) fuzz::Trovato("a complete frame whose count does not match");
      if (somma != lettore.Checksum()) fuzz::Trovato("a complete frame whose checksum does not match");
    }
    if (e == host::EventoTrama::Sbagliata && lettore.Motivo().empty())
      fuzz::Trovato("a rejected frame without a reason");
  }
  return 0;
}
