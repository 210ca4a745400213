// The script parser on any text: it either accepts the script or names the
// line at fault, and never crashes; the duration and key readers likewise.
#include <string>
#include <vector>

#include "host/script.h"
#include "tests/fuzz/fuzz_comune.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  if (n > 4096) return 0;
  const std::string testo(reinterpret_cast<const char*>(dati), n);
  std::vector<host::Evento> eventi;
  std::string errore;
  bool ok = host::AnalizzaScript(testo, "fuzz", &eventi, &errore);
  if (!ok) {
    if (errore.rfind("fuzz:", 0) != 0) fuzz::Trovato("a script error that does not name the script");
    if (!eventi.empty()) fuzz::Trovato("a rejected script left events");
    return 0;
  }
  for (const auto& e : eventi)
    if (e.riga < 1 || static_cast<size_t>(e.riga) > n + 1) fuzz::Trovato("an event with a line outside the script");
  // Each token and duration on its own, too.
  uint64_t us;
  int codice;
  host::AnalizzaDurata(testo, &us);
  host::AnalizzaTasto(testo, &codice);
  return 0;
}
