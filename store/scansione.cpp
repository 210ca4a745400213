// Block-wise scans with SSE2 where the machine has it (every x86-64 does),
// and plain loops elsewhere.
#include "store/scansione.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool ByteDiCodice(uint8_t c) {
  return c != 0 && c != '\r' && c != '\n' && c != '[' && c != ']' && c != 0x1A;
}

}  // namespace

AnalisiTesto AnalizzaTesto(const uint8_t* d, size_t n) {
  AnalisiTesto a;
  size_t i = 0;
#if defined(__SSE2__)
  // Bytes 1 .. n-2 in blocks of 16, each looked at with its neighbours.
  if (n >= 18) {
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
    __m128i conta = zero, crCattivi = zero, lfCattivi = zero, somma = zero;
    int giri = 0;
    for (i = 1; i + 17 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      const __m128i prima = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i - 1));
      const __m128i dopo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
      const __m128i eLf = _mm_cmpeq_epi8(v, lf), eCr = _mm_cmpeq_epi8(v, cr);
      crCattivi = _mm_or_si128(crCattivi, _mm_andnot_si128(_mm_cmpeq_epi8(dopo, lf), eCr));
      lfCattivi = _mm_or_si128(lfCattivi, _mm_andnot_si128(_mm_cmpeq_epi8(prima, cr), eLf));
      conta = _mm_sub_epi8(conta, eLf);
      if (++giri == 255) {
        somma = _mm_add_epi64(somma, _mm_sad_epu8(conta, zero));
        conta = zero;
        giri = 0;
      }
    }
    somma = _mm_add_epi64(somma, _mm_sad_epu8(conta, zero));
    a.righe = static_cast<size_t>(_mm_cvtsi128_si64(somma)) +
              static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(somma, somma)));
    a.crSparsi = _mm_movemask_epi8(crCattivi) != 0;
    a.lfNudi = _mm_movemask_epi8(lfCattivi) != 0;
    // Byte 0 is looked at below with the rest.
    if (d[0] == '\n') {
      ++a.righe;
      a.lfNudi = true;
    } else if (d[0] == '\r' && d[1] != '\n') {
      a.crSparsi = true;
    }
  }
#endif
  for (; i < n; ++i) {
    if (d[i] == '\n') {
      ++a.righe;
      if (i == 0 || d[i - 1] != '\r') a.lfNudi = true;
    } else if (d[i] == '\r' && (i + 1 == n || d[i + 1] != '\n')) {
      a.crSparsi = true;
    }
  }
  return a;
}

size_t ContaLF(const uint8_t* d, size_t n) {
  size_t righe = 0, i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  __m128i somma = zero;
  while (i + 16 <= n) {
    __m128i conta = zero;
    for (int giri = 0; giri < 255 && i + 16 <= n; ++giri, i += 16)
      conta = _mm_sub_epi8(conta, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)), lf));
    somma = _mm_add_epi64(somma, _mm_sad_epu8(conta, zero));
  }
  righe = static_cast<size_t>(_mm_cvtsi128_si64(somma)) +
          static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(somma, somma)));
#endif
  for (; i < n; ++i) righe += d[i] == '\n';
  return righe;
}

size_t InizioRiga(const uint8_t* d, size_t n, size_t righe, size_t riga) {
  if (riga == 0) return 0;
  if (riga > righe) return n;
  if (riga > righe / 2) {
    // Nearer the end: back from it, line end by line end.
    size_t dopo = righe - riga;  // LFs that stay after the line start
    size_t fine = n;
    for (;;) {
      const void* lf = memrchr(d, '\n', fine);
      if (lf == nullptr) return n;
      fine = static_cast<size_t>(static_cast<const uint8_t*>(lf) - d);
      if (dopo == 0) return fine + 1;
      --dopo;
    }
  }
  size_t i = 0, visti = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    int k = __builtin_popcount(static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)), lf))));
    if (visti + static_cast<size_t>(k) >= riga) break;
    visti += static_cast<size_t>(k);
  }
#endif
  for (; i < n; ++i)
    if (d[i] == '\n' && ++visti == riga) return i + 1;
  return n;
}

long CercaPerCarattere(const uint8_t* d, size_t n, const uint8_t* testo, size_t m, long limite) {
  if (m == 0) return -1;
  long riga = 0;
  size_t i = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint8_t c = d[k];
    if (c == testo[i]) {
      if (++i == m) return riga;
    } else {
      i = 0;
      if (c == '\n' && ++riga > limite) return -1;
    }
  }
  return -1;
}

namespace {

// The first s >= da with dati[s, s+m) equal to the text; n when none.
size_t Occorrenza(const uint8_t* d, size_t n, size_t da, const uint8_t* p, size_t m) {
  if (n < m) return n;
  const size_t ultimo = n - m;
  size_t s = da;
#if defined(__SSE2__)
  // Windows of 16 starts at a time, filtered on four bytes of the text: its
  // first and its last three, where codes sharing a prefix differ.
  const size_t o1 = m - 1, o2 = m >= 2 ? m - 2 : 0, o3 = m >= 3 ? m - 3 : 0;
  const __m128i c0 = _mm_set1_epi8(static_cast<char>(p[0])), c1 = _mm_set1_epi8(static_cast<char>(p[o1])),
                c2 = _mm_set1_epi8(static_cast<char>(p[o2])), c3 = _mm_set1_epi8(static_cast<char>(p[o3]));
  auto Carica = [d](size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k)); };
  for (; s + 16 <= ultimo + 1; s += 16) {
    __m128i e = _mm_and_si128(_mm_cmpeq_epi8(Carica(s), c0), _mm_cmpeq_epi8(Carica(s + o1), c1));
    e = _mm_and_si128(e, _mm_and_si128(_mm_cmpeq_epi8(Carica(s + o2), c2), _mm_cmpeq_epi8(Carica(s + o3), c3)));
    for (unsigned maschera = static_cast<unsigned>(_mm_movemask_epi8(e)); maschera != 0;
         maschera &= maschera - 1) {
      size_t k = s + static_cast<size_t>(__builtin_ctz(maschera));
      if (std::memcmp(d + k, p, m) == 0) return k;
    }
  }
#endif
  for (; s <= ultimo; ++s)
    if (d[s] == p[0] && std::memcmp(d + s, p, m) == 0) return s;
  return n;
}

// True when the rule stands at position 0 of the text after `k` bytes of a
// line: no partial match is open there.
bool Libera(const uint8_t* riga, size_t k, const uint8_t* p) {
  size_t i = 0;
  for (size_t j = 0; j < k; ++j) i = riga[j] == p[i] ? i + 1 : 0;
  return i == 0;
}

}  // namespace

long CercaABlocchi(const uint8_t* d, size_t n, const uint8_t* p, size_t m, size_t* inizio) {
  if (m == 0) return -1;
  // Every line starts with no partial match open: a match cannot reach
  // across a line end, and the character that breaks one (the LF too) is
  // taken as a plain character. So a whole occurrence is the rule's match
  // exactly when the rule stands at 0 where it starts, which the bytes of
  // its own line tell.
  for (size_t da = 0;;) {
    size_t s = Occorrenza(d, n, da, p, m);
    if (s >= n) return -1;
    const void* lf = s > 0 ? memrchr(d, '\n', s) : nullptr;
    size_t riga = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - d) + 1 : 0;
    if (Libera(d + riga, s - riga, p)) {
      if (inizio) *inizio = riga;
      return static_cast<long>(ContaLF(d, riga));
    }
    da = s + 1;
  }
}

FineDelFile EsaminaFine(const uint8_t* d, size_t n) {
  FineDelFile f;
  size_t g = n;
  while (g > 0 && d[g - 1] == 0) --g;
  f.zeri = n - g;
  const void* lf = g > 0 ? memrchr(d, '\n', g) : nullptr;
  const size_t t = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - d) + 1 : 0;
  f.inizioCoda = t;
  f.fine = g;
  if (t == g) {
    // Nothing after the last line end but, maybe, zeros.
    f.coda = f.zeri > 0 ? Coda::Strappata : Coda::Nessuna;
    return f;
  }
  f.coda = Coda::AMano;
  if (d[t] != '[') return f;
  size_t j = t + 1;
  while (j < g && ByteDiCodice(d[j])) ++j;
  if (j == g) {  // "[" and part of a code
    f.coda = Coda::Strappata;
    f.fine = t;
    return f;
  }
  if (d[j] != ']' || j == t + 1) return f;
  if (j + 1 == g) {  // the code whole, its quantity not yet there
    f.coda = Coda::Strappata;
    f.fine = t;
    return f;
  }
  if (d[j + 1] == '1' && (j + 2 == g || (j + 3 == g && d[j + 2] == '\r'))) {
    f.coda = Coda::InVoloIntera;
    f.fineRecord = j + 2;
  }
  return f;
}
