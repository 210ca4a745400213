// Saving a change of a line file: the three ways the record layer changes a
// file on disk, each ending in its commit (the file layer's commit path,
// platform/dosfile.h). Once one of them returns true the change survives a
// crash or a power cut; when it returns false the file is as it was before
// it (or, for a replacement whose last directory sync failed, already whole
// with the new content). Nothing else in the store writes a line file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dosfile.h"

// The pieces of a new content, written one after the other: ranges of bytes
// the caller keeps until they are written (a file read), or bytes made here.
class Contenuto {
 public:
  // Bytes as they are.
  void Aggiungi(const uint8_t* p, size_t n);
  // Text mode: CRs dropped, each LF written as CR LF.
  void AggiungiTesto(const uint8_t* p, size_t n);
  void AggiungiTesto(const char* t);
  // Every piece, in order, each in one write step; false once one failed.
  bool ScriviIn(dos::File& file) const;
  // The bytes in all.
  size_t Dimensione() const;
  // Puts the new content together in `dati` itself, when every range of the
  // caller's lies in dati[0, capacita) and the whole fits there: the ranges
  // moved where the content has them, then the bytes made here. Returns
  // the content's size, or SIZE_MAX (and `dati` untouched) when it cannot.
  size_t RicomponiIn(uint8_t* dati, size_t capacita) const;

 private:
  struct Pezzo {
    const uint8_t* dati;
    size_t n;
    size_t proprio;  // index into propri_, or SIZE_MAX for bytes of the caller's
  };
  std::vector<Pezzo> pezzi_;
  std::vector<std::string> propri_;
};

// Append-and-sync: `riga` goes into `file` (open on `NomeFile` with
// Modo::Aggiunta; `vecchi` are its `dimensione` bytes as read, none for a
// file this open created) at byte `dove`, where what is kept ends. It is one
// write over what follows `dove` (a final 1Ah, a torn end, zeros), which is
// cut off first when it is longer than `riga`, so that no crash can leave a
// piece of it after the new line; then one sync. A failure is undone: a file
// this open created is removed, one the write reached is cut back to `dove`
// with its old bytes written back after it (TagliaESincronizza).
// `dopo`, when given, receives the file's stamp once the line is written
// (taken before the sync, which changes no time).
bool AggiungiESincronizza(const char* NomeFile, dos::File& file, const uint8_t* vecchi, size_t dimensione,
                          size_t dove, const std::string& riga, dos::Impronta* dopo = nullptr);

// Replace-and-sync: `c` is written whole to TMP.TXT (always a new file),
// synced, and given the name `NomeFile` in one atomic step; then the
// directory is synced. At any instant the directory holds the old file or
// the new one, whole. On failure TMP.TXT goes. `dopo`, when given, receives
// the new file's stamp under its name.
bool SostituisciESincronizza(const char* NomeFile, const Contenuto& c, dos::Impronta* dopo = nullptr);

// Cut-and-sync: `file` (open with Modo::Aggiunta) is cut to `dove` bytes,
// the `n` bytes of `coda` are written after that, and the whole is synced:
// the start's repair of a torn end, and the undo of a failed append.
bool TagliaESincronizza(dos::File& file, size_t dove, const void* coda, size_t n);
