// The readings file and the other line-oriented text files: records are
// lines, numbered from 0; every operation opens, works through and closes the
// file. Clearing a data file into the rotating backups.
#pragma once
#include <cstddef>
#include <cstdint>

// Callers read records into buffers of this size: a line of at most
// LUNGHEZZA_MASSIMA_RIGA characters, then LF, CR and a zero byte.
inline constexpr size_t DIMENSIONE_RECORD = 128;
inline constexpr size_t LUNGHEZZA_MASSIMA_RIGA = 125;

int16_t ContaRecordDeiFile(const char* NomeDelFile, char FineRecord);
int16_t CercaRecord(const char* NomeFile, const char* StringaDaCercare);
void LeggiRecord(const char* NomeFile, char* Record, int16_t NumeroRecord);
void ScriviRecord(const char* NomeFile, const char* Record, int16_t NumeroRecord);

// Appends `Record` (a whole line with its LF) at the end of the file, so that
// it stands on a visible line of its own: a final 1Ah is dropped and a missing
// last line end is added first. False when the file could not be written
// (the file is then as it was).
bool AggiungiRecord(const char* NomeFile, const char* Record);

// Moves record NumeroRecord to the end of the file as `Nuovo` (a whole line
// with its LF), in one atomic rewrite: the old record is left out and the new
// one appended. False when it could not be written (file unchanged).
bool SpostaRecordInFondo(const char* NomeFile, int16_t NumeroRecord, const char* Nuovo);

// Asks for confirmation and moves the file into INUTILE.000..INUTILE.003.
int16_t CancellaDatiMagazzino(const char* NomeDelFile);
