// Number text: FloatDaStringa and InteroDaStringa on any text of up to 127
// bytes (the callers' buffers are 128 bytes). Nothing may crash; the results
// of plain texts are checked against their place values.
#include <cmath>
#include <cstring>
#include <string>

#include "input/input.h"
#include "tests/fuzz/fuzz_comune.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  if (n > 127) n = 127;
  // The text in a buffer of exactly its size, so a read past its end is seen.
  char* testo = new char[n + 1];
  std::memcpy(testo, dati, n);
  testo[n] = 0;
  const size_t lunghezza = std::strlen(testo);

  double f = FloatDaStringa(testo);
  int16_t i = InteroDaStringa(testo);

  bool soloCifre = lunghezza > 0;
  for (size_t k = 0; k < lunghezza; ++k) soloCifre = soloCifre && testo[k] >= '0' && testo[k] <= '9';
  if (soloCifre && lunghezza <= 5) {
    long valore = std::strtol(testo, nullptr, 10);
    if (i != static_cast<int16_t>(static_cast<uint16_t>(valore)))
      fuzz::Trovato("InteroDaStringa of a digit text is not its value mod 2^16");
  }
  if (lunghezza > 5 && i != 0) fuzz::Trovato("InteroDaStringa of a text over five characters is not 0");
  if (soloCifre && lunghezza <= 15) {
    double valore = std::strtod(testo, nullptr);
    if (f != valore) fuzz::Trovato("FloatDaStringa of an integer text is not its value");
  }
  if (soloCifre && std::isnan(f)) fuzz::Trovato("FloatDaStringa of digits is NaN");
  delete[] testo;
  return 0;
}
