// The codes of a readings file held in memory, for the record search: the
// line of each code's record found in one look instead of a pass over the
// whole file. It is made only for a file whose every visible line is a
// record as the acquisition writes it: "[" code "]" then anything without
// another "[", every code once. In such a file the record search's first
// match of "[" code "]" is the line of that code, and no other line can
// hold it; for any other file the search goes over the bytes as before.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class IndiceCodici {
 public:
  // Made from the visible text d[0, n), which holds `righe` LF bytes and no
  // CR but before an LF. False, and empty, when a line is no plain record or
  // a code comes twice.
  bool Costruisci(const uint8_t* d, size_t n, size_t righe);
  bool Pronto() const { return pronto_; }
  void Svuota();

  // True when `testo` (of m bytes) is "[" code "]", which the index answers.
  static bool Risponde(const uint8_t* testo, size_t m);
  // The line of the record of the text "[" code "]" (Risponde), or -1.
  long Cerca(const uint8_t* d, const uint8_t* testo, size_t m) const;
  // The line d[inizio, fine) appended as line `riga`. False, and empty, when
  // it is no plain record or its code is already there.
  bool Aggiungi(const uint8_t* d, size_t inizio, size_t fine, size_t riga);

 private:
  // A line by where it starts (plus one: 0 is a free slot) and its number.
  struct Voce {
    uint32_t inizio = 0;
    uint32_t riga = 0;
  };
  bool Inserisci(const uint8_t* d, size_t inizio, size_t fine, size_t riga);
  void Allarga(const uint8_t* d);

  std::vector<Voce> voci_;  // a power of two, at most half taken
  size_t usate_ = 0;
  bool pronto_ = false;
};
