// Rules, fields and warning screens shared by the acquisition and the record
// screens: which codes may be stored, the field editors of the code and the
// quantity, and the short notices shown when a reading is refused.
#pragma once
#include <cstddef>
#include <cstdint>

// The longest code stored. "[" code "]" then fits the 128-byte search text,
// and the record line keeps room for a quantity of up to
// LUNGHEZZA_MASSIMA_QUANTITA characters within its 125: every total that
// "%f" prints for a magnitude below 10^15 (sign, fifteen digits, point, six
// decimals), far above anything counted by hand.
inline constexpr size_t LUNGHEZZA_MASSIMA_CODICE = 100;
inline constexpr size_t LUNGHEZZA_MASSIMA_QUANTITA = 23;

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
