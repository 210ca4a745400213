// The terminal's files: DOS 8.3 names in the current directory, opened in
// text mode. Reading drops every CR and stops at a byte 1Ah; writing turns
// every LF into CR LF. Files are opened, used and closed within one
// operation: File closes itself when it goes out of scope.
//
// On the PC the "current directory" is the terminal directory given to the
// program (--dir), held open as one directory descriptor; every name is
// taken relative to it, and a name that is not a plain 8.3 name is refused.
// Nothing outside that directory is ever read or written:
//  - a name that is a symbolic link, a FIFO, a device, a directory or a
//    socket is never opened as a file; it is refused with a message naming
//    it and what it is (never followed, never waited on);
//  - a file written in place (appended to) must have no other hard link;
//  - a file written anew (Modo::Scrittura) is always a new file: a stale
//    plain file of that name is removed first, then the name is created
//    exclusively, so no write goes through a link;
//  - renames and removals act on names inside the directory, and touch only
//    plain files.
// Read errors are never taken for the end of a file: Errore() tells them.
#pragma once
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dos {

// The directory that holds the terminal's files (set once by the host). It
// is opened here; operations fail while it cannot be opened.
void ImpostaDirectory(const std::string& percorso);
const std::string& Directory();  // the path as given, for messages
// The descriptor of the directory, opened by ImpostaDirectory and never
// looked up by its path again (-1, errno set, when it could not be opened).
// What reads the terminal's files on the PC side (the Kermit hand-over's
// copy) goes through it too, so that a directory put at the path later is
// never the terminal's. Owned here: never closed by the caller.
int DescrittoreDirectory();

// Takes the terminal directory for this process alone (an exclusive lock on
// the directory itself, so nothing inside it is touched; it goes with the
// process, also when the process is killed). False, with `errore` naming the
// directory and the process that holds it, when another program has it.
bool BloccaDirectory(std::string* errore);

// A plain DOS 8.3 name: 1-8 characters, optionally "." and 1-3 characters,
// from letters, digits and _ - $ ~ ! # % & @ ( ) { } ' ^. No path separators.
bool NomeValido(const char* nome);

// What tells one state of a file from another: its device and inode, its
// size, and the times of the last change of its bytes (mtime) and of the
// file in any way (ctime, which no program can set or put back). Any write,
// cut, rename over it or replacement gives the file another stamp, provided
// the stamp is certain (Certa()): the times a later change gets are sure to differ
// from those it holds. That holds at once where the file system gives a
// file whose times were looked at a later time at its next change (ext4,
// XFS, Btrfs and tmpfs on Linux 6.13 and later: the stamp itself is that
// look); on those file systems before 6.13, once the clock's tick has moved
// on from the file's ctime; elsewhere (times as coarse as two seconds), two
// seconds after the change the stamp shows. A stamp that is not certain
// tells nothing: the file is read again.
struct Impronta {
  // Which setting of the terminal directory (ImpostaDirectory) it was taken
  // under: none taken under an earlier one is the same as one taken now.
  unsigned directory = 0;
  uint64_t dispositivo = 0;
  uint64_t inode = 0;
  long long dimensione = -1;
  int64_t modifica = 0;  // mtime, in ns
  int64_t cambio = 0;    // ctime, in ns
  int64_t visto = 0;   // the clock's tick just before the look (CLOCK_REALTIME_COARSE), in ns
  bool dubbia = true;  // not taken, or known to tell too little
  // Whether the times a later change gets are sure to differ from these
  // (see above); the directory's file system is asked once, at the first
  // stamp whose certainty matters, not at every open.
  bool Certa() const;
  // The same state of the same file (certa aside).
  bool Uguale(const Impronta& altra) const {
    return directory == altra.directory && dispositivo == altra.dispositivo && inode == altra.inode &&
           dimensione == altra.dimensione &&
           modifica == altra.modifica && cambio == altra.cambio;
  }
};

// The stamp of the plain file `nome` as it is now (never following a link).
// False when there is no plain file of that name, or it cannot be told.
bool PrendiImpronta(const char* nome, Impronta* impronta);

enum class Modo {
  Lettura,   // text mode read; fails when the file does not exist
  Scrittura, // a new file (a stale file of that name is removed first)
  Aggiunta,  // append in place; created when missing
};

constexpr int FINE = -1;  // Leggi() at the end of the file

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& altro) noexcept;
  File& operator=(File&& altro) noexcept;

  // Opens `nome` in the terminal directory in text mode. On failure errno
  // tells why: ENOENT (nothing of that name), EISDIR, EINVAL or EMLINK (a
  // name refused: no plain file, or other hard links), anything else an
  // error of the disk (see ErroreDiApertura).
  bool Apri(const char* nome, Modo modo);
  bool Aperto() const { return fd_ >= 0; }

  // Next byte as read in text mode (0..255), or FINE at the end of the
  // file, at a byte 1Ah or after a read error (then Errore() is true).
  int Leggi() {
    for (;;) {
      if (pos_ < len_) {
        uint8_t c = buf_[pos_++];
        if (c == '\r') continue;
        if (c == 0x1A) { fineTesto_ = true; len_ = pos_ = 0; return FINE; }
        return c;
      }
      if (!Riempi()) return FINE;
    }
  }

  // Up to `max` bytes as Leggi() would return them one by one (CRs dropped,
  // nothing from a byte 1Ah on), into `dati`; 0 at the end of the file or
  // after a read error.
  size_t LeggiBlocco(uint8_t* dati, size_t max);

  // Binary mode, for the record layer: up to `max` bytes exactly as they are
  // on disk; 0 at the end of the file, -1 after a read error.
  long LeggiGrezzo(void* dati, size_t max);
  // The same from byte `posizione` of the file, leaving the reading place.
  long LeggiA(void* dati, size_t max, long long posizione);

  // Writes one byte in text mode (LF becomes CR LF). False once a write
  // has failed.
  bool Scrivi(int carattere);
  bool ScriviTesto(const char* testo);
  bool ScriviBytes(const void* dati, size_t n);  // text mode as Scrivi
  bool Stampa(const char* formato, ...) __attribute__((format(printf, 2, 3)));
  // Binary mode: the bytes as they are, in one write step (after what is
  // buffered).
  bool ScriviGrezzo(const void* dati, size_t n);
  // Binary mode, at byte `posizione` of the file (over what is there, and
  // beyond its end), in one write step.
  bool ScriviA(const void* dati, size_t n, long long posizione);
  // Bytes this File has handed to the system so far.
  long long ByteScritti() const { return scritti_; }

  // The file's size: as the open found it, then with what this File wrote
  // or cut; -1 when it is not open.
  long long DimensioneAttuale() const;
  // Cuts (or extends with zero bytes) the file to `dimensione` bytes.
  bool Tronca(long long dimensione);
  // True when this open created the file (Modo::Aggiunta on a missing name).
  bool Creato() const { return creato_; }
  // The file's stamp as the open found it, before any byte moved.
  const Impronta& ImprontaAllApertura() const { return impronta_; }
  // The file's stamp now, after what this File wrote or cut (what is
  // buffered is not written out for it). False when it cannot be told.
  bool PrendiImpronta(Impronta* impronta) const;

  // Writes out what is buffered (to the system, not to the disk).
  bool Svuota();
  // The commit of a file changed in place: what is buffered is written out,
  // then everything this File wrote or cut is forced to disk (and, for a
  // file this open created, its directory entry too). Once it returns true
  // the change survives a crash or a power cut.
  bool Sincronizza();
  // Closes; false when any write, flush or sync failed. Nothing is synced
  // here: what must reach the disk is committed first (Sincronizza, or
  // Sostituisci for a file written anew).
  bool Chiudi();
  bool Errore() const { return errore_; }

 private:
  // The rename of a scratch file takes its name from it.
  friend bool Sostituisci(File& provvisorio, const char* destinazione, Impronta* dopo);

  bool Riempi();
  bool Consegna(const uint8_t* p, size_t n);

  int fd_ = -1;
  Modo modo_ = Modo::Lettura;
  bool errore_ = false;
  bool fineTesto_ = false;
  bool creato_ = false;
  Impronta impronta_;
  long long dimensione_ = 0;
  long long scritti_ = 0;
  long long letti_ = 0;       // bytes the buffered reads took
  bool ultimaLetta_ = false;  // the last buffered read reached the end
  std::string nome_;
  std::unique_ptr<uint8_t[]> buf_;  // 64 KiB while open
  size_t pos_ = 0, len_ = 0;
};

// True when a failed open's errno says the file is there but could not be
// opened (an I/O error, no permission): not a missing file, not a refused
// name. A reader must not take that for an empty file.
inline bool ErroreDiApertura(int e) { return e != ENOENT && e != EISDIR && e != EINVAL && e != EMLINK; }

// True when `nome` is a plain file of the directory.
bool Esiste(const char* nome);
// Size in bytes on disk, -1 when missing or not a plain file.
long long Dimensione(const char* nome);
// Removes a plain file; anything else of that name is left alone.
bool Rimuovi(const char* nome);
// DOS rename of a plain file: fails, changing nothing, when `nuovo` exists
// or `vecchio` does not. The directory is then synced: true once the new
// name is on disk (false, the rename done, when only that sync failed).
bool Rinomina(const char* vecchio, const char* nuovo);

// ---- the commit path
//
// A change reaches the disk through these calls alone, and each of their
// fsyncs goes through one function of this layer (made again after a signal
// breaks it off, seen by the fault hook once it was made):
//  - File::Sincronizza: what a File wrote or cut in place;
//  - Sostituisci: a file written anew takes the name of the one it replaces
//    in one atomic step (rename, then the directory synced);
//  - Rinomina: a file takes a free name (then the directory synced);
//  - SincronizzaDirectory: the directory's names (after a removal, say).
// A file written anew removes a stale file of its name with a directory sync
// first (File::Apri), so that no power cut can give the stale file its place.

// Replace-and-sync: `provvisorio`, open and written anew (Modo::Scrittura),
// is synced and given the name `destinazione` in one atomic step (replacing
// it when it is a plain file), then closed, and the directory is synced.
// False on any failure: the scratch file is removed, and `destinazione` is
// as it was or, when only the close or the last directory sync failed,
// already the new file. `dopo`, when given, receives the stamp of the new
// file under its new name, taken from the open file itself.
bool Sostituisci(File& provvisorio, const char* destinazione, Impronta* dopo = nullptr);
// The same by name, for a scratch file already synced and closed.
bool Sostituisci(const char* provvisorio, const char* destinazione);
// Syncs the directory, so that a new name, a rename or a removal is on disk.
bool SincronizzaDirectory();

// Fault injection for tests: called before each open, read, write, flush,
// cut, rename and removal, and after each sync. Returning true makes that
// step fail as a full or read-only disk would (reads: as a failing disk,
// EIO); the hook may also end the process. A sync has been made when the
// hook sees it, with its result in errno (0: done); a hook that fails it may
// leave the error to give in errno (EINTR makes the sync again), else it is
// ENOSPC.
enum class Passo { Apertura, Scrittura, Svuotamento, Sincronizzazione, Rinomina, Rimozione, Lettura, Troncamento };
using Guasto = bool (*)(Passo passo, const char* nome);
void ImpostaGuasto(Guasto guasto);

// For tests of the fallback: false opens every name with openat and
// O_NOFOLLOW, as on a kernel without openat2.
void UsaOpenat2(bool si);

// ---- what went wrong, for the person running the program

// A note for the person running the program (on the PC: one line on
// standard error), given out at the next key read or at the end.
void Annota(const std::string& testo);

// Hands the pending notes to the platform (the console does it before every
// key read; the host once more at the end of the run).
void ConsegnaNote();
// The program ends because `nome` could not be written or read: fixes the
// message that says why (the last problem the file layer met, if any), so
// that it is not also given as a note. MotivoFine() returns it.
void FissaMotivoFine(const char* nome);
std::string MotivoFine(const std::string& nome);
// The file FissaMotivoFine was last given (empty before): while the
// end-of-program screen waits for its key, the file it is shown for.
const std::string& NomeFileFine();

}  // namespace dos
