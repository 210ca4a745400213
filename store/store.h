// The readings file and the other line-oriented text files: records are
// lines, numbered from 0; every operation works on the file as it is on
// disk, and a change is on disk when the operation returns. Clearing a data
// file into the rotating backups.
//
// Every change is made by one of the named commits of store/salvataggio.h
// (append-and-sync, replace-and-sync, cut-and-sync): an operation that
// returns a success has its change on disk, whatever happens next.
//
// The last line file read or written stays in memory, with its stamp
// (dos::Impronta): while the file on disk shows that same stamp it holds
// those very bytes, and the next operation on it reads nothing. Velmo's own
// changes keep the copy as the file is (an append adds its line, a rewrite
// puts its new content there, each stamped from the open file). A change by
// anyone else (an append, a rewrite even of the same size, a replacement by
// rename, a cut) gives the file another stamp, and the file is read again;
// so is a file whose stamp could not tell a later change (see dosfile.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dosfile.h"
#include "store/indice.h"
#include "store/scansione.h"

// Callers read records into buffers of this size: a line of at most
// LUNGHEZZA_MASSIMA_RIGA characters, then LF, CR and a zero byte.
inline constexpr size_t DIMENSIONE_RECORD = 128;
inline constexpr size_t LUNGHEZZA_MASSIMA_RIGA = 125;

// A read error is never taken for the end of a file: these operations then
// show the end-of-program screen and end the program naming the file.
int16_t ContaRecordDeiFile(const char* NomeDelFile, char FineRecord);
// The same count of line ends; the last counted line is also copied into
// Ultimo (as LeggiRecord copies it), from the same single read.
int16_t ContaRecordDeiFile(const char* NomeDelFile, char FineRecord, char* Ultimo);
int16_t CercaRecord(const char* NomeFile, const char* StringaDaCercare);
// The same search; the line found is also copied into Record (as LeggiRecord
// copies it), from the same single read of the file.
int16_t CercaRecord(const char* NomeFile, const char* StringaDaCercare, char* Record);
void LeggiRecord(const char* NomeFile, char* Record, int16_t NumeroRecord);
void ScriviRecord(const char* NomeFile, const char* Record, int16_t NumeroRecord);

// ---- one read for a whole stored reading
//
// A line file read once, so that the search, the read of a record and the
// change that follows work on the same bytes. What text-mode reading sees is
// dati[0, visibile) without its CRs: a byte 1Ah ends it, and so does a torn
// end of the file (see scansione.h for the rule). A FileInMemoria takes, when
// it is made, what the last one left (the buffer, and the file it holds
// while that is known), and leaves its own when it ends.
struct FileInMemoria {
  // Rifiutato: there, but no plain file (a link, a FIFO, a directory...);
  // Illeggibile: a plain file that cannot be opened (an I/O error, no
  // permission); ErroreLettura: a read failed.
  enum class Stato { Assente, Letto, Rifiutato, Illeggibile, ErroreLettura };
  FileInMemoria();
  ~FileInMemoria();
  FileInMemoria(const FileInMemoria&) = delete;
  FileInMemoria& operator=(const FileInMemoria&) = delete;
  const uint8_t* Dati() const { return memoria; }

  Stato stato = Stato::Assente;
  uint8_t* memoria = nullptr;  // whole pages (huge ones for a big file), kept for the next file
  size_t capacita = 0;
  size_t dimensione = 0;    // the file's bytes
  // The file these bytes are, and its stamp when it held them (nome empty:
  // none is known; the bytes are read again).
  std::string nome;
  dos::Impronta impronta;
  size_t visibile = 0;
  bool fineTesto = false;   // a byte 1Ah at dati[visibile]
  FineDelFile fine;         // without a 1Ah: what the last bytes hold
  AnalisiTesto testo;       // of dati[0, visibile)
  bool daAnalizzare = false;  // the bytes were rewritten here: the four above are to be made again
  // The search done in the same pass as the read, when one was asked for.
  std::string cercato;
  bool cercaFatta = false;
  long rigaCercata = -1;
  // The codes of the visible text, made at the second search of the same
  // bytes (the first is a pass over them; a stock-take makes thousands), and
  // kept up with by the appends.
  mutable IndiceCodici indice;
  mutable unsigned ricerche = 0;  // searches of these bytes since they were read
};

// Reads the whole file. True when it was read or is missing (Assente); false
// when it is there but is no plain file, cannot be opened, or a read failed.
// With `Cerca`, the search of that text is done in the same pass over the
// bytes, and CercaRecord on that text then costs nothing more.
bool CaricaFile(const char* NomeFile, FileInMemoria& File, const char* Cerca = nullptr);
int16_t CercaRecord(const FileInMemoria& File, const char* StringaDaCercare);
void LeggiRecord(const FileInMemoria& File, char* Record, int16_t NumeroRecord);
// The number of records the file will hold once one record is appended (a
// last line without line end is given one first, and then counts).
int32_t RecordDopoAggiunta(const FileInMemoria& File);

// Appends `Record` (a whole line with its LF) at the end of the file, so that
// it stands on a visible line of its own: in place, with one write and one
// sync; a final 1Ah and a missing last line end are repaired in the same
// step. Returns the number of records the file then holds, or -1 when it
// could not be written (the file is then as it was).
int16_t AggiungiRecord(const char* NomeFile, FileInMemoria& File, const char* Record);
int16_t AggiungiRecord(const char* NomeFile, const char* Record);

// Moves record NumeroRecord to the end of the file as `Nuovo` (a whole line
// with its LF), in one atomic rewrite: the old record is left out and the new
// one appended. Returns the number of records the file then holds, or -1
// when it could not be written (file unchanged).
int16_t SpostaRecordInFondo(const char* NomeFile, FileInMemoria& File, int16_t NumeroRecord,
                            const char* Nuovo);
int16_t SpostaRecordInFondo(const char* NomeFile, int16_t NumeroRecord, const char* Nuovo);

// At start-up, before anything reads the readings file: an append that a
// crash or a power cut left unfinished is taken out (or, when the record is
// whole, given its line end), with one note for the person running the
// program and nothing on the terminal's screen.
void RiparaFileLetture(const char* NomeFile);

// Asks for confirmation and moves the file into INUTILE.000..INUTILE.003.
int16_t CancellaDatiMagazzino(const char* NomeDelFile);
