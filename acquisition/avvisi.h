// Rules, fields and warning screens shared by the acquisition and the record
// screens: which codes may be stored, the field editors of the code and the
// quantity, and the short notices shown when a reading is refused.
#pragma once
#include <cstddef>
#include <cstdint>

#include "store/store.h"

// The longest code stored: the one whose record line with the quantity "1"
// of its first reading, "[" code "]1", just fits LUNGHEZZA_MASSIMA_RIGA; its
// search text "[" code "]" then fits the 128-byte buffer with room to
// spare. A repeated code whose new total no longer fits the line is refused
// at that point (Quantità eccessiva), as any other code is.
inline constexpr size_t LUNGHEZZA_MASSIMA_CODICE = LUNGHEZZA_MASSIMA_RIGA - 3;

// A code that can be stored as one record: not empty, at most
// LUNGHEZZA_MASSIMA_CODICE characters, and none of the bytes that would
// break the line or its reading back: "[" and "]" (they delimit the code, and
// a "[" inside one would let the search of another code match this record),
// CR, LF and 1Ah (the end of a text file).
bool CodiceAmmesso(const char* Codice);

// "[" Codice "]" Quantita, then a LF when FineRiga, into a 128-byte buffer:
// a record line, or with an empty quantity and no LF the search text of a
// code. False, with the buffer empty, when it does not fit.
bool ComponiRecord(char (&Record)[128], const char* Codice, const char* Quantita, bool FineRiga);

// The field editors of the acquisition screen's code field (alphanumeric,
// from CAMPO_CODICE) and quantity field (numeric, from CAMPO_QUANTITA),
// started with the key `c` the caller has read, into the caller's 128-byte
// buffer; the result is VaiConLaTastiera's.
uint8_t DigitaCodice(int16_t c, char* Codice);
uint8_t DigitaQuantita(int16_t c, char* Quantita);

// The notices, each a full template with "Premi un tasto" at the bottom.
enum class Avviso {
  CodiceNonValido,     // a code refused by CodiceAmmesso
  ArchivioPieno,       // 32767 records: no new code fits
  QuantitaEccessiva,   // the new total no longer fits the record line
  BloccoNonLeggibile,  // KEYLOCK.TXT held something other than 00h or 01h
};

// Shows the notice, plays its tones (the alarm for a refused reading, the
// attention pattern for the keyboard-lock notice) and waits for a key. The
// scanner is off during the wait; the caller redraws its screen.
void MostraAvviso(Avviso avviso);
