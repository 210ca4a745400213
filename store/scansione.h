// Byte scanning of the line files a block at a time: counting line ends,
// finding a line, the search of a text with the record search's own
// matching rule, and the reading of what a file's last bytes hold.
#pragma once
#include <cstddef>
#include <cstdint>

// A byte a code may hold: none of NUL, CR, LF, "[", "]" and 1Ah.
inline bool ByteDiCodice(uint8_t c) {
  return c != 0 && c != '\r' && c != '\n' && c != '[' && c != ']' && c != 0x1A;
}

// What file bytes hold up to their first byte 1Ah, in one pass.
struct AnalisiTesto {
  size_t fine = 0;        // where the first 1Ah stands (n when there is none)
  size_t righe = 0;       // LF bytes before it
  bool crSparsi = false;  // a CR not followed at once by LF (a CR last counts)
  bool lfNudi = false;    // an LF not preceded at once by CR
};
AnalisiTesto AnalizzaTesto(const uint8_t* dati, size_t n);

// AnalizzaTesto and, in the same pass over the bytes, the start of the
// record search's first match of `testo` (no CR, no LF) before the first 1Ah
// (*trovato, SIZE_MAX when none), as CercaABlocchi finds it. The match holds
// only when the analysis finds no stray CR.
AnalisiTesto AnalizzaECerca(const uint8_t* dati, size_t n, const uint8_t* testo, size_t m, size_t* trovato);

// LF bytes in dati[0, n).
size_t ContaLF(const uint8_t* dati, size_t n);

// Where line `riga` (from 0) starts in dati[0, n), which holds `righe` LF
// bytes; n when there is no such line start.
size_t InizioRiga(const uint8_t* dati, size_t n, size_t righe, size_t riga);

// The record search's rule, one character at a time: the match position i
// advances while characters equal the text; any other character sets it back
// to 0 and is not tried again as the start of a new match; an LF that is not
// part of a match counts a line. Returns the number of lines counted when
// the text is first complete, -1 when it never is. `dati` is the text as
// text-mode reading sees it (no CR at all). `limite` ends the count.
long CercaPerCarattere(const uint8_t* dati, size_t n, const uint8_t* testo, size_t m, long limite);

// The same search on file bytes in which every CR stands right before an LF,
// for a text with no CR and no LF (the record search's "[" code "]"): whole
// occurrences are found a block at a time, then checked against the rule
// within their line. Returns the line, or -1; `inizio` receives the byte
// offset of the line that holds the match. `righe`, the LF bytes in dati
// when known, lets a match near the end be numbered from there.
long CercaABlocchi(const uint8_t* dati, size_t n, const uint8_t* testo, size_t m, size_t* inizio,
                   size_t righe = SIZE_MAX);

// ---- the end of a readings file
//
// Velmo appends a new code in place with one write of "[" code "]1" CR LF
// (preceded by CR LF when the last line had no line end), where a code holds
// no NUL, CR, LF, "[", "]" or 1Ah. A crash or a power cut during that write
// can leave the file ending with any first part of those bytes, or with
// zero bytes where the data did not reach the disk. A file that holds a
// byte 1Ah is never appended in place, so it has no torn end.
//
// The rule, on the bytes after the last LF (the tail), once a run of zero
// bytes at the very end is set aside (zero padding is never data: Velmo
// writes no NUL):
//  - "[" followed by code bytes only, or "[" code "]" (the quantity
//    missing): the start of an append that did not finish; it is no record
//    and is left out, with the zeros;
//  - "[" code "]1", optionally followed by CR: the appended record is whole
//    and only its line end is missing; it is kept (and the start completes
//    its line end);
//  - anything else (also nothing): a last line made by hand, kept as it is
//    (a last line without line end is not counted, and the next append
//    gives it one); only the zeros are left out.
enum class Coda {
  Nessuna,      // the file ends with its last line end (or is empty)
  Strappata,    // a torn append: left out
  InVoloIntera, // "[" code "]1": whole, its line end missing
  AMano,        // a last line without line end, made by hand
};
struct FineDelFile {
  Coda coda = Coda::Nessuna;
  size_t fine = 0;         // end of what is kept
  size_t inizioCoda = 0;   // start of the tail (after the last LF)
  size_t zeri = 0;         // zero bytes at the end
  size_t fineRecord = 0;   // InVoloIntera: just after its "]1"
};
// For bytes that hold no 1Ah.
FineDelFile EsaminaFine(const uint8_t* dati, size_t n);

// For tests of both block widths: false makes every scan take 16 bytes at a
// time (SSE2), true 32 (AVX2) where the processor has it. Returns whether
// the scans now take 32.
bool UsaAvx2(bool si);
