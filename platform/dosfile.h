// The terminal's files: DOS 8.3 names in the current directory, opened in
// text mode. Reading drops every CR and stops at a byte 1Ah; writing turns
// every LF into CR LF. Files are opened, used and closed within one
// operation: File closes itself when it goes out of scope.
//
// On the PC the "current directory" is the terminal directory given to the
// program (--dir); a name that is not a plain 8.3 name is refused, so no
// operation can reach outside it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace dos {

// The directory that holds the terminal's files (set once by the host).
void ImpostaDirectory(const std::string& percorso);
const std::string& Directory();

// A plain DOS 8.3 name: 1-8 characters, optionally "." and 1-3 characters,
// from letters, digits and _ - $ ~ ! # % & @ ( ) { } ' ^. No path separators.
bool NomeValido(const char* nome);

enum class Modo {
  Lettura,   // text mode read; fails when the file does not exist
  Scrittura, // create or truncate
  Aggiunta,  // append; created when missing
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

  // Opens `nome` in the terminal directory in text mode.
  bool Apri(const char* nome, Modo modo);
  bool Aperto() const { return fd_ >= 0; }

  // Next byte as read in text mode (0..255), or FINE at the end of the
  // file, at a byte 1Ah or after a read error.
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
  // nothing from a byte 1Ah on), into `dati`; 0 at the end of the file.
  size_t LeggiBlocco(uint8_t* dati, size_t max);

  // Writes one byte in text mode (LF becomes CR LF). False once a write
  // has failed.
  bool Scrivi(int carattere);
  bool ScriviTesto(const char* testo);
  bool ScriviBytes(const void* dati, size_t n);  // text mode as Scrivi
  bool Stampa(const char* formato, ...) __attribute__((format(printf, 2, 3)));

  // Writes out what is buffered and, when `sincronizza`, forces it to disk.
  bool Svuota(bool sincronizza = false);
  // Closes; false when any write, flush or sync failed.
  bool Chiudi(bool sincronizza = false);
  bool Errore() const { return errore_; }
  const std::string& Nome() const { return nome_; }

 private:
  bool Riempi();
  bool ScriviGrezzo(const uint8_t* p, size_t n);

  int fd_ = -1;
  Modo modo_ = Modo::Lettura;
  bool errore_ = false;
  bool fineTesto_ = false;
  std::string nome_;
  uint8_t* buf_ = nullptr;  // 64 KiB
  size_t pos_ = 0, len_ = 0;
};

bool Esiste(const char* nome);
// Size in bytes on disk, -1 when missing.
long long Dimensione(const char* nome);
bool Rimuovi(const char* nome);
// DOS rename: fails, changing nothing, when `nuovo` exists or `vecchio`
// does not.
bool Rinomina(const char* vecchio, const char* nuovo);
// The commit point of every rewrite: the scratch file `provvisorio`,
// already closed and synced, takes the name `destinazione` in one atomic
// step (replacing it), and the directory is synced.
bool Sostituisci(const char* provvisorio, const char* destinazione);

// Fault injection for tests: called before each write, flush, sync, rename
// and removal. Returning true makes that step fail as a full or read-only
// disk would; the hook may also end the process.
enum class Passo { Apertura, Scrittura, Svuotamento, Sincronizzazione, Rinomina, Rimozione };
using Guasto = bool (*)(Passo passo, const char* nome);
void ImpostaGuasto(Guasto guasto);

}  // namespace dos
