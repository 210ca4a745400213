// The codes of a readings file: an open-addressing table of the lines, each
// found again by the hash of its code, read from the file's own bytes.
#include "store/indice.h"

#include <cstring>

#include "store/scansione.h"

namespace {

// The code of the line d[a, b): the bytes between its "[" and the first
// "]". False when the line is no plain record: no "[" first, an empty code,
// a byte no code holds, or another "[" after the code.
bool CodiceDellaRiga(const uint8_t* d, size_t a, size_t b, size_t* lunghezza) {
  if (a >= b || d[a] != '[') return false;
  size_t j = a + 1;
  while (j < b && ByteDiCodice(d[j])) ++j;
  if (j == a + 1 || j == b || d[j] != ']') return false;
  if (std::memchr(d + j + 1, '[', b - j - 1) != nullptr) return false;
  *lunghezza = j - a - 1;
  return true;
}

// FNV-1a over the code's bytes.
uint64_t Hash(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// The length of the code of a line known to be a plain record.
size_t LunghezzaCodice(const uint8_t* d, size_t inizio) {
  size_t n = 0;
  while (d[inizio + 1 + n] != ']') ++n;
  return n;
}

}  // namespace

void IndiceCodici::Svuota() {
  voci_.clear();
  voci_.shrink_to_fit();
  usate_ = 0;
  pronto_ = false;
}

bool IndiceCodici::Costruisci(const uint8_t* d, size_t n, size_t righe) {
  Svuota();
  if (n >= UINT32_MAX) return false;
  size_t posti = 64;
  while (posti < 2 * (righe + 1)) posti *= 2;
  voci_.assign(posti, Voce{});
  pronto_ = true;
  size_t riga = 0;
  for (size_t a = 0; a < n; ++riga) {
    const void* lf = std::memchr(d + a, '\n', n - a);
    const size_t b = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - d) + 1 : n;
    if (!Inserisci(d, a, b, riga)) {
      Svuota();
      return false;
    }
    a = b;
  }
  return true;
}

bool IndiceCodici::Risponde(const uint8_t* t, size_t m) {
  if (m < 3 || t[0] != '[' || t[m - 1] != ']') return false;
  for (size_t i = 1; i + 1 < m; ++i)
    if (!ByteDiCodice(t[i])) return false;
  return true;
}

long IndiceCodici::Cerca(const uint8_t* d, const uint8_t* t, size_t m) const {
  if (!pronto_) return -1;
  const uint8_t* codice = t + 1;
  const size_t n = m - 2;
  const size_t maschera = voci_.size() - 1;
  for (size_t k = Hash(codice, n) & maschera;; k = (k + 1) & maschera) {
    const Voce& v = voci_[k];
    if (v.inizio == 0) return -1;
    const uint8_t* riga = d + v.inizio - 1;
    if (std::memcmp(riga + 1, codice, n) == 0 && riga[1 + n] == ']') return static_cast<long>(v.riga);
  }
}

bool IndiceCodici::Aggiungi(const uint8_t* d, size_t inizio, size_t fine, size_t riga) {
  if (!pronto_) return false;
  if (fine >= UINT32_MAX || !Inserisci(d, inizio, fine, riga)) {
    Svuota();
    return false;
  }
  return true;
}

bool IndiceCodici::Inserisci(const uint8_t* d, size_t a, size_t b, size_t riga) {
  size_t n = 0;
  if (!CodiceDellaRiga(d, a, b, &n)) return false;
  if (2 * (usate_ + 1) > voci_.size()) Allarga(d);
  const size_t maschera = voci_.size() - 1;
  for (size_t k = Hash(d + a + 1, n) & maschera;; k = (k + 1) & maschera) {
    Voce& v = voci_[k];
    if (v.inizio == 0) {
      v = {static_cast<uint32_t>(a + 1), static_cast<uint32_t>(riga)};
      ++usate_;
      return true;
    }
    const uint8_t* altra = d + v.inizio - 1;
    if (std::memcmp(altra + 1, d + a + 1, n) == 0 && altra[1 + n] == ']') return false;  // the code comes twice
  }
}

void IndiceCodici::Allarga(const uint8_t* d) {
  std::vector<Voce> vecchie(voci_.size() * 2);
  vecchie.swap(voci_);
  const size_t maschera = voci_.size() - 1;
  for (const Voce& v : vecchie) {
    if (v.inizio == 0) continue;
    const size_t inizio = v.inizio - 1;
    size_t k = Hash(d + inizio + 1, LunghezzaCodice(d, inizio)) & maschera;
    while (voci_[k].inizio != 0) k = (k + 1) & maschera;
    voci_[k] = v;
  }
}
