// Number text: every character counts at its place value, nothing is
// rejected, so odd texts give defined, if odd, results.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "input/input.h"

namespace {

// The digit value of a character: its code taken as a signed byte, less
// the code of "0".
int16_t Cifra(char c) { return static_cast<int16_t>(static_cast<signed char>(c) - 48); }

}  // namespace

double FloatDaStringa(const char* StringaNumero) {
  const int TotaleCifre = static_cast<int>(std::strlen(StringaNumero));
  int CifraVirgola = TotaleCifre;
  int CifreDecimali = 0;
  for (int i = 0; i < TotaleCifre; ++i) {
    if (StringaNumero[i] == '.' || StringaNumero[i] == ',') {
      if (CifreDecimali == 0) CifreDecimali = TotaleCifre - i;
      CifraVirgola = i;
    }
  }
  int Segno = 1, inizio = 0;
  if (StringaNumero[0] == '-') Segno = -1;
  if (StringaNumero[0] == '-' || StringaNumero[0] == '+') inizio = 1;

  // Each term is formed in extended precision and summed into a double.
  double ParteIntera = 0;
  for (int i = inizio; i < CifraVirgola; ++i) {
    long double potenza = std::pow(10.0, static_cast<double>(CifraVirgola - i - 1));
    ParteIntera = static_cast<double>(ParteIntera + static_cast<long double>(Cifra(StringaNumero[i])) * potenza);
  }
  double ParteDecimale = 0;
  for (int i = CifraVirgola + 1; i < TotaleCifre; ++i) {
    int k = i - CifraVirgola - 1;
    long double potenza =
        std::pow(10.0, static_cast<double>(TotaleCifre - CifreDecimali - CifraVirgola + k + 1));
    ParteDecimale =
        static_cast<double>(ParteDecimale + static_cast<long double>(Cifra(StringaNumero[i])) / potenza);
  }
  return static_cast<double>(Segno * (static_cast<long double>(ParteIntera) + ParteDecimale));
}

int16_t InteroDaStringa(const char* cifra) {
  const size_t n = std::strlen(cifra);
  if (n < 1 || n > 5) return 0;
  // 16-bit arithmetic: the sum wraps around.
  uint16_t somma = 0, potenza = 1;
  for (size_t i = 1; i < n; ++i) potenza = static_cast<uint16_t>(potenza * 10);
  for (size_t i = 0; i < n; ++i) {
    somma = static_cast<uint16_t>(somma + static_cast<uint16_t>(Cifra(cifra[i])) * potenza);
    potenza = static_cast<uint16_t>(potenza / 10);
  }
  return static_cast<int16_t>(somma);
}
