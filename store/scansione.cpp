// Block-wise scans: 32 bytes at a time with AVX2 where the processor has it,
// 16 with SSE2 (every x86-64) otherwise, and plain loops elsewhere.
#include "store/scansione.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
// The C library's header before 2.37 spells C's _Bool, which g++ takes as
// an extension and clang++ does not: in C++ it is bool.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define VELMO_X86 1
#endif

namespace {

#if VELMO_X86
// What the processor and the system let the program use, as the C library
// found it when it started (its own choice of string functions rests on
// it): asked for nothing at start-up, and no cpuid of our own.
bool Avx2Usabile() { return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT); }

// -1: not asked yet.
int g_avx2 = -1;

bool ConAvx2() {
  if (g_avx2 < 0) g_avx2 = Avx2Usabile() ? 1 : 0;
  return g_avx2 == 1;
}

// The vector part of AnalizzaTesto: blocks of 16 or 32 bytes from d[da] on,
// while they hold no 1Ah; returns where the plain loop goes on. Each block
// gives masks of its LF and CR bytes; a CR whose next byte is no LF and an LF
// whose byte before is no CR are told from the masks, the bytes just outside
// the block read one by one.
#define VELMO_MASCHERE(W, T, LOAD, SET1, CMPEQ, MOVEMASK)                                        \
  const T v = LOAD(reinterpret_cast<const T*>(d + i));                                         \
  if (MOVEMASK(CMPEQ(v, eof)) != 0) break;                                                     \
  const uint32_t mLf = static_cast<uint32_t>(MOVEMASK(CMPEQ(v, lf)));                          \
  const uint32_t mCr = static_cast<uint32_t>(MOVEMASK(CMPEQ(v, cr)));                          \
  crCattivi |= mCr & ~((mLf >> 1) | (static_cast<uint32_t>(d[i + W] == '\n') << (W - 1)));      \
  lfCattivi |= mLf & ~((mCr << 1) | static_cast<uint32_t>(d[i - 1] == '\r'));                  \
  righe += static_cast<size_t>(__builtin_popcount(mLf));

#define VELMO_ANALIZZA_BLOCCHI(W, T, LOAD, SET1, CMPEQ, MOVEMASK) \
  const T lf = SET1('\n'), cr = SET1('\r'), eof = SET1(0x1A);   \
  uint32_t crCattivi = 0, lfCattivi = 0;                         \
  size_t righe = 0, i = da;                                      \
  while (i + W + 1 <= n) {                                       \
    VELMO_MASCHERE(W, T, LOAD, SET1, CMPEQ, MOVEMASK)            \
    i += W;                                                      \
  }                                                              \
  a.righe += righe;                                              \
  a.crSparsi = a.crSparsi || crCattivi != 0;                     \
  a.lfNudi = a.lfNudi || lfCattivi != 0;                         \
  return i;

size_t AnalizzaBlocchi16(const uint8_t* d, size_t n, AnalisiTesto& a, size_t da = 1) {
  VELMO_ANALIZZA_BLOCCHI(16, __m128i, _mm_loadu_si128, _mm_set1_epi8, _mm_cmpeq_epi8, _mm_movemask_epi8)
}

__attribute__((target("avx2,popcnt"))) size_t AnalizzaBlocchi32(const uint8_t* d, size_t n, AnalisiTesto& a,
                                                                size_t da = 1) {
  VELMO_ANALIZZA_BLOCCHI(32, __m256i, _mm256_loadu_si256, _mm256_set1_epi8, _mm256_cmpeq_epi8, _mm256_movemask_epi8)
}
#undef VELMO_ANALIZZA_BLOCCHI
#endif

// Byte 0, which has no byte before it. False when there is no text to go
// on with: an empty file, or a 1Ah first.
[[gnu::always_inline]] inline bool AnalizzaInizio(const uint8_t* d, size_t n, AnalisiTesto& a) {
  a.fine = n;
  if (n == 0) return false;
  if (d[0] == 0x1A) {
    a.fine = 0;
    return false;
  }
  if (d[0] == '\n') {
    ++a.righe;
    a.lfNudi = true;
  } else if (d[0] == '\r' && (n == 1 || d[1] != '\n')) {
    a.crSparsi = true;
  }
  return true;
}

// The bytes from d[i] on (i at least 1), one at a time, up to a 1Ah.
[[gnu::always_inline]] inline void AnalizzaResto(const uint8_t* d, size_t n, size_t i,
                                                 AnalisiTesto& a) {
  for (; i < n; ++i) {
    if (d[i] == 0x1A) {
      a.fine = i;
      break;
    }
    if (d[i] == '\n') {
      ++a.righe;
      if (d[i - 1] != '\r') a.lfNudi = true;
    } else if (d[i] == '\r' && (i + 1 == n || d[i + 1] != '\n')) {
      a.crSparsi = true;
    }
  }
}

}  // namespace

AnalisiTesto AnalizzaTesto(const uint8_t* d, size_t n) {
  AnalisiTesto a;
  // Byte 0, then the blocks, then the bytes after them.
  if (!AnalizzaInizio(d, n, a)) return a;
  size_t i = 1;
#if VELMO_X86
  i = ConAvx2() ? AnalizzaBlocchi32(d, n, a) : AnalizzaBlocchi16(d, n, a);
#endif
  AnalizzaResto(d, n, i, a);
  return a;
}

namespace {

#if VELMO_X86
__attribute__((target("avx2"))) size_t ContaLF32(const uint8_t* d, size_t n, size_t* fatti) {
  const __m256i lf = _mm256_set1_epi8('\n'), zero = _mm256_setzero_si256();
  __m256i somma = zero;
  size_t i = 0;
  while (i + 32 <= n) {
    __m256i conta = zero;
    for (int giri = 0; giri < 255 && i + 32 <= n; ++giri, i += 32)
      conta = _mm256_sub_epi8(conta, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i)), lf));
    somma = _mm256_add_epi64(somma, _mm256_sad_epu8(conta, zero));
  }
  *fatti = i;
  return static_cast<size_t>(_mm256_extract_epi64(somma, 0)) + static_cast<size_t>(_mm256_extract_epi64(somma, 1)) +
         static_cast<size_t>(_mm256_extract_epi64(somma, 2)) + static_cast<size_t>(_mm256_extract_epi64(somma, 3));
}

size_t ContaLF16(const uint8_t* d, size_t n, size_t* fatti) {
  const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  __m128i somma = zero;
  size_t i = 0;
  while (i + 16 <= n) {
    __m128i conta = zero;
    for (int giri = 0; giri < 255 && i + 16 <= n; ++giri, i += 16)
      conta = _mm_sub_epi8(conta, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)), lf));
    somma = _mm_add_epi64(somma, _mm_sad_epu8(conta, zero));
  }
  *fatti = i;
  return static_cast<size_t>(_mm_cvtsi128_si64(somma)) + static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(somma, somma)));
}
#endif

}  // namespace

size_t ContaLF(const uint8_t* d, size_t n) {
  size_t righe = 0, i = 0;
#if VELMO_X86
  righe = ConAvx2() ? ContaLF32(d, n, &i) : ContaLF16(d, n, &i);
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
#if VELMO_X86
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

#if VELMO_X86
// Windows of W starts at a time, filtered on four bytes of the text: its
// first and its last three, where codes sharing a prefix differ. Returns
// the first start found, or where the plain loop goes on (in *da).
__attribute__((target("avx2"))) size_t Occorrenza32(const uint8_t* d, size_t ultimo, size_t* da,
                                                    const uint8_t* p, size_t m) {
  const size_t o1 = m - 1, o2 = m >= 2 ? m - 2 : 0, o3 = m >= 3 ? m - 3 : 0;
  const __m256i c0 = _mm256_set1_epi8(static_cast<char>(p[0])), c1 = _mm256_set1_epi8(static_cast<char>(p[o1])),
                c2 = _mm256_set1_epi8(static_cast<char>(p[o2])), c3 = _mm256_set1_epi8(static_cast<char>(p[o3]));
#define VELMO_CARICA(k) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + (k)))
  size_t s = *da;
  for (; s + 32 <= ultimo + 1; s += 32) {
    __m256i e = _mm256_and_si256(_mm256_cmpeq_epi8(VELMO_CARICA(s), c0), _mm256_cmpeq_epi8(VELMO_CARICA(s + o1), c1));
    e = _mm256_and_si256(
        e, _mm256_and_si256(_mm256_cmpeq_epi8(VELMO_CARICA(s + o2), c2), _mm256_cmpeq_epi8(VELMO_CARICA(s + o3), c3)));
#undef VELMO_CARICA
    for (unsigned maschera = static_cast<unsigned>(_mm256_movemask_epi8(e)); maschera != 0; maschera &= maschera - 1) {
      size_t k = s + static_cast<size_t>(__builtin_ctz(maschera));
      if (std::memcmp(d + k, p, m) == 0) return k;
    }
  }
  *da = s;
  return SIZE_MAX;
}

size_t Occorrenza16(const uint8_t* d, size_t ultimo, size_t* da, const uint8_t* p, size_t m) {
  const size_t o1 = m - 1, o2 = m >= 2 ? m - 2 : 0, o3 = m >= 3 ? m - 3 : 0;
  const __m128i c0 = _mm_set1_epi8(static_cast<char>(p[0])), c1 = _mm_set1_epi8(static_cast<char>(p[o1])),
                c2 = _mm_set1_epi8(static_cast<char>(p[o2])), c3 = _mm_set1_epi8(static_cast<char>(p[o3]));
  auto Carica = [d](size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k)); };
  size_t s = *da;
  for (; s + 16 <= ultimo + 1; s += 16) {
    __m128i e = _mm_and_si128(_mm_cmpeq_epi8(Carica(s), c0), _mm_cmpeq_epi8(Carica(s + o1), c1));
    e = _mm_and_si128(e, _mm_and_si128(_mm_cmpeq_epi8(Carica(s + o2), c2), _mm_cmpeq_epi8(Carica(s + o3), c3)));
    for (unsigned maschera = static_cast<unsigned>(_mm_movemask_epi8(e)); maschera != 0; maschera &= maschera - 1) {
      size_t k = s + static_cast<size_t>(__builtin_ctz(maschera));
      if (std::memcmp(d + k, p, m) == 0) return k;
    }
  }
  *da = s;
  return SIZE_MAX;
}
#endif

// The first s >= da with dati[s, s+m) equal to the text; n when none.
size_t Occorrenza(const uint8_t* d, size_t n, size_t da, const uint8_t* p, size_t m) {
  if (n < m) return n;
  const size_t ultimo = n - m;
  size_t s = da;
#if VELMO_X86
  size_t k = ConAvx2() ? Occorrenza32(d, ultimo, &s, p, m) : Occorrenza16(d, ultimo, &s, p, m);
  if (k != SIZE_MAX) return k;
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

long CercaABlocchi(const uint8_t* d, size_t n, const uint8_t* p, size_t m, size_t* inizio, size_t righe) {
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
      // Lines before the match, counted from the nearer end.
      if (riga <= n / 2 || righe == SIZE_MAX) return static_cast<long>(ContaLF(d, riga));
      return static_cast<long>(righe - ContaLF(d + riga, n - riga));
    }
    da = s + 1;
  }
}

namespace {

// True when the whole occurrence at s is the rule's match: no partial match
// open where it starts, which the bytes of its own line tell.
bool OccorrenzaLibera(const uint8_t* d, size_t s, const uint8_t* p) {
  const void* lf = s > 0 ? memrchr(d, '\n', s) : nullptr;
  size_t riga = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - d) + 1 : 0;
  return Libera(d + riga, s - riga, p);
}

#if VELMO_X86
// AnalizzaBlocchi and the search of Occorrenza in one pass over the blocks:
// each block is read once for both. Stops at a block holding a 1Ah, or once
// the rule's match is found (*trovato), and returns where to go on.
// Blocks counted as AnalizzaBlocchi counts them and, in the same pass,
// filtered for whole occurrences of the text on four of its bytes (its first
// and its last three, where codes sharing a prefix differ). Returns at the
// first block with candidates (counted; their mask in *maschera, the block's
// start returned), at a block holding a 1Ah, or at the end (*maschera 0).
// No call inside: everything stays in registers.
#define VELMO_ANALIZZA_E_CERCA(W, T, LOAD, SET1, CMPEQ, AND, MOVEMASK)                     \
  const T lf = SET1('\n'), cr = SET1('\r'), eof = SET1(0x1A);                               \
  const size_t o1 = m - 1, o2 = m >= 2 ? m - 2 : 0, o3 = m >= 3 ? m - 3 : 0;               \
  const T c0 = SET1(static_cast<char>(p[0])), c1 = SET1(static_cast<char>(p[o1])),         \
          c2 = SET1(static_cast<char>(p[o2])), c3 = SET1(static_cast<char>(p[o3]));        \
  uint32_t crCattivi = 0, lfCattivi = 0, trovati = 0;                                    \
  size_t righe = 0;                                                                      \
  while (i + W + m <= n && i + W + 1 <= n) {                                             \
    VELMO_MASCHERE(W, T, LOAD, SET1, CMPEQ, MOVEMASK)                                    \
    T e = AND(CMPEQ(v, c0), CMPEQ(LOAD(reinterpret_cast<const T*>(d + i + o1)), c1));    \
    e = AND(e, AND(CMPEQ(LOAD(reinterpret_cast<const T*>(d + i + o2)), c2),              \
                   CMPEQ(LOAD(reinterpret_cast<const T*>(d + i + o3)), c3)));            \
    trovati = static_cast<uint32_t>(MOVEMASK(e));                                        \
    if (trovati != 0) break;                                                             \
    i += W;                                                                              \
  }                                                                                      \
  a.righe += righe;                                                                      \
  a.crSparsi = a.crSparsi || crCattivi != 0;                                             \
  a.lfNudi = a.lfNudi || lfCattivi != 0;                                                 \
  *maschera = trovati;                                                                   \
  return i;

size_t Candidati16(const uint8_t* d, size_t n, size_t i, const uint8_t* p, size_t m, AnalisiTesto& a,
                   uint32_t* maschera) {
  VELMO_ANALIZZA_E_CERCA(16, __m128i, _mm_loadu_si128, _mm_set1_epi8, _mm_cmpeq_epi8, _mm_and_si128,
                         _mm_movemask_epi8)
}

__attribute__((target("avx2,popcnt"))) size_t Candidati32(const uint8_t* d, size_t n, size_t i, const uint8_t* p,
                                                          size_t m, AnalisiTesto& a, uint32_t* maschera) {
  VELMO_ANALIZZA_E_CERCA(32, __m256i, _mm256_loadu_si256, _mm256_set1_epi8, _mm256_cmpeq_epi8, _mm256_and_si256,
                         _mm256_movemask_epi8)
}
#undef VELMO_ANALIZZA_E_CERCA

// The pass of AnalizzaECerca over the blocks: counts and candidates, each
// candidate checked here; stops once the rule's match is found (*trovato).
size_t AnalizzaECercaBlocchi(const uint8_t* d, size_t n, const uint8_t* p, size_t m, AnalisiTesto& a,
                             size_t* trovato) {
  const bool avx2 = ConAvx2();
  const size_t w = avx2 ? 32 : 16;
  size_t i = 1;
  for (;;) {
    uint32_t maschera = 0;
    i = avx2 ? Candidati32(d, n, i, p, m, a, &maschera) : Candidati16(d, n, i, p, m, a, &maschera);
    if (maschera == 0) return i;
    for (; maschera != 0; maschera &= maschera - 1) {
      size_t k = i + static_cast<size_t>(__builtin_ctz(maschera));
      if (std::memcmp(d + k, p, m) == 0 && OccorrenzaLibera(d, k, p)) {
        *trovato = k;
        return i + w;
      }
    }
    i += w;
  }
}
#undef VELMO_MASCHERE
#endif

}  // namespace

AnalisiTesto AnalizzaECerca(const uint8_t* d, size_t n, const uint8_t* p, size_t m, size_t* trovato) {
  *trovato = SIZE_MAX;
  if (m == 0) return AnalizzaTesto(d, n);
  // Position 0 for both, then the blocks; what is left, one byte at a time
  // for the count and as Occorrenza searches.
  AnalisiTesto a;
  if (!AnalizzaInizio(d, n, a)) return a;
  if (n >= m && std::memcmp(d, p, m) == 0) *trovato = 0;
  size_t i = 1;
#if VELMO_X86
  if (*trovato == SIZE_MAX) i = AnalizzaECercaBlocchi(d, n, p, m, a, trovato);
  // Windows from here on were not looked at.
  const size_t cercaDa = i;
  if (i + 33 <= n) i = ConAvx2() ? AnalizzaBlocchi32(d, n, a, i) : AnalizzaBlocchi16(d, n, a, i);
#else
  const size_t cercaDa = 1;
#endif
  AnalizzaResto(d, n, i, a);
  if (*trovato == SIZE_MAX) {
    // The windows the blocks did not look at.
    for (size_t s = cercaDa; s + m <= a.fine;) {
      size_t k = Occorrenza(d, a.fine, s, p, m);
      if (k >= a.fine) break;
      if (OccorrenzaLibera(d, k, p)) {
        *trovato = k;
        break;
      }
      s = k + 1;
    }
  }
  // A match must lie wholly before the 1Ah.
  if (*trovato != SIZE_MAX && *trovato + m > a.fine) *trovato = SIZE_MAX;
  return a;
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

bool UsaAvx2(bool si) {
#if VELMO_X86
  g_avx2 = si && Avx2Usabile() ? 1 : 0;
  return g_avx2 == 1;
#else
  (void)si;
  return false;
#endif
}
