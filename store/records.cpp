// Record operations on line-oriented DOS text files. Records are lines,
// numbered from 0; each operation reads the file from its start in text mode.
//
// A file is never changed in place: every change writes the whole new
// content to TMP.TXT, closes it with a sync, and then gives it the file's
// name in one atomic step. At any instant the directory holds either the
// old file or the new one, whole.
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/dosfile.h"
#include "shell/grafica.h"
#include "store/store.h"

namespace {

constexpr const char* FILE_PROVVISORIO = "TMP.TXT";

// Collects the bytes of a copy in a block of its own and hands them to the
// file a block at a time, so that a copy costs no call per byte.
class Uscita {
 public:
  explicit Uscita(dos::File& file) : file_(file) {}
  void Metti(int c) {
    if (n_ == sizeof blocco_) Scarica();
    blocco_[n_++] = static_cast<char>(c);
  }
  void MettiBlocco(const uint8_t* dati, size_t n) {
    if (n_ + n <= sizeof blocco_) {
      std::memcpy(blocco_ + n_, dati, n);
      n_ += n;
      return;
    }
    Scarica();
    file_.ScriviBytes(dati, n);
  }
  void MettiTesto(const char* testo) {
    Scarica();
    file_.ScriviTesto(testo);
  }
  bool Scarica() {
    bool ok = file_.ScriviBytes(blocco_, n_);
    n_ = 0;
    return ok;
  }

 private:
  dos::File& file_;
  char blocco_[4096];
  size_t n_ = 0;
};

enum class Esito { Fatto, Invariato, Fallito };

// Writes the new content of `NomeFile` through TMP.TXT. `copia(uscita)`
// writes it and returns false when the file is to stay as it is. On any
// failure TMP.TXT is removed and `NomeFile` is untouched.
template <typename Copia>
Esito Riscrivi(const char* NomeFile, Copia&& copia) {
  dos::File tmp;
  if (!tmp.Apri(FILE_PROVVISORIO, dos::Modo::Scrittura)) return Esito::Fallito;
  bool cambia;
  {
    Uscita uscita(tmp);
    cambia = copia(uscita);
    uscita.Scarica();
  }
  if (!cambia) {
    tmp.Chiudi(false);
    dos::Rimuovi(FILE_PROVVISORIO);
    return Esito::Invariato;
  }
  if (!tmp.Chiudi(true) || !dos::Sostituisci(FILE_PROVVISORIO, NomeFile)) {
    // When the rename itself went through but the directory sync did not,
    // TMP.TXT no longer exists and the file is whole with the new content.
    dos::Rimuovi(FILE_PROVVISORIO);
    return Esito::Fallito;
  }
  return Esito::Fatto;
}

// Copies the visible text of `in` to `uscita`, leaving out line `Salta`
// (none when negative), and makes sure the copy ends with a line end.
// True when line `Salta` was found. The text is taken a block at a time and
// handed on in pieces as long as possible: lines are counted only up to
// line `Salta`.
bool CopiaSenzaRiga(dos::File& in, Uscita& uscita, int Salta) {
  uint8_t blocco[4096];
  int n = 0;
  int ultimo = '\n';
  bool trovato = false, saltando = false, dopo = Salta < 0;
  for (size_t m; (m = in.LeggiBlocco(blocco, sizeof blocco)) > 0;) {
    const uint8_t* p = blocco;
    const uint8_t* const e = blocco + m;
    while (p < e) {
      if (saltando) {  // the rest of line `Salta`, up to its LF
        const void* lf = std::memchr(p, '\n', static_cast<size_t>(e - p));
        if (lf == nullptr) break;
        p = static_cast<const uint8_t*>(lf) + 1;
        saltando = false;
        dopo = true;
        continue;
      }
      const uint8_t* q = e;
      if (!dopo) {  // whole lines up to line `Salta`
        q = p;
        while (q < e && n != Salta) {
          const void* lf = std::memchr(q, '\n', static_cast<size_t>(e - q));
          if (lf == nullptr) {
            q = e;
            break;
          }
          q = static_cast<const uint8_t*>(lf) + 1;
          ++n;
        }
      }
      if (q > p) {
        uscita.MettiBlocco(p, static_cast<size_t>(q - p));
        ultimo = q[-1];
        p = q;
      }
      if (!dopo && p < e && n == Salta) {
        trovato = true;
        saltando = true;
      }
    }
  }
  if (ultimo != '\n') uscita.Metti('\n');
  return trovato;
}

// Appends `Record` as a line of its own.
void MettiRiga(Uscita& uscita, const char* Record) {
  uscita.MettiTesto(Record);
  size_t n = std::strlen(Record);
  if (n == 0 || Record[n - 1] != '\n') uscita.MettiTesto("\n");
}

// Opens `NomeFile` for a change that adds to it: a missing file counts as
// empty, but one that exists and cannot be read must not be replaced.
bool ApriPerModifica(const char* NomeFile, dos::File& in) {
  if (in.Apri(NomeFile, dos::Modo::Lettura)) return true;
  return !dos::Esiste(NomeFile);
}

// True when the file holds line `Numero` (a last line without line end
// counts).
bool RigaEsiste(const char* NomeFile, int Numero) {
  dos::File f;
  if (!f.Apri(NomeFile, dos::Modo::Lettura)) return false;
  int n = 0;
  for (int c = f.Leggi(); c != dos::FINE; c = f.Leggi()) {
    if (n == Numero) return true;
    if (c == '\n') ++n;
  }
  return false;
}

}  // namespace

int16_t ContaRecordDeiFile(const char* NomeDelFile, char FineRecord) {
  dos::File f;
  if (!f.Apri(NomeDelFile, dos::Modo::Lettura)) return 0;
  const int fine = static_cast<unsigned char>(FineRecord);
  int conta = 0;
  for (int c = f.Leggi(); c != dos::FINE; c = f.Leggi())
    if (c == fine && conta < INT16_MAX) ++conta;
  return static_cast<int16_t>(conta);
}

int16_t CercaRecord(const char* NomeFile, const char* StringaDaCercare) {
  const auto* testo = reinterpret_cast<const unsigned char*>(StringaDaCercare);
  if (testo == nullptr || testo[0] == 0) return -1;
  dos::File f;
  if (!f.Apri(NomeFile, dos::Modo::Lettura)) return -1;
  int n = 0;
  size_t i = 0;
  for (;;) {
    int c = f.Leggi();
    if (c == dos::FINE) return -1;
    if (c == testo[i]) {
      if (testo[++i] == 0) return static_cast<int16_t>(n);
    } else {
      // The character that broke a partial match is not tried again as
      // the start of a new one.
      i = 0;
      if (c == '\n' && ++n > INT16_MAX) return -1;  // beyond any record number
    }
  }
}

void LeggiRecord(const char* NomeFile, char* Record, int16_t NumeroRecord) {
  if (NumeroRecord < 0) return;
  dos::File f;
  if (!f.Apri(NomeFile, dos::Modo::Lettura)) return;
  int n = 0;
  for (int c = f.Leggi(); c != dos::FINE; c = f.Leggi()) {
    if (n == NumeroRecord) {
      // The line, cut to what the 128-byte buffer holds; a last line
      // without line end is delivered as if it had one.
      size_t k = 0;
      for (; c != dos::FINE && c != '\n'; c = f.Leggi())
        if (k < LUNGHEZZA_MASSIMA_RIGA) Record[k++] = static_cast<char>(c);
      Record[k++] = '\n';
      Record[k++] = '\r';
      Record[k] = 0;
      return;
    }
    if (c == '\n') ++n;
  }
}

void ScriviRecord(const char* NomeFile, const char* Record, int16_t NumeroRecord) {
  // A negative record number names no line: nothing to change.
  if (NumeroRecord < 0) return;
  dos::File in;
  if (!in.Apri(NomeFile, dos::Modo::Lettura)) return;
  Esito esito = Riscrivi(NomeFile, [&](Uscita& uscita) {
    int n = 0;
    bool trovato = false;
    for (int c = in.Leggi(); c != dos::FINE; c = in.Leggi()) {
      if (n == NumeroRecord) {
        while (c != dos::FINE && c != '\n') c = in.Leggi();
        if (Record[0] != 0) uscita.MettiTesto(Record);
        trovato = true;
        ++n;
        if (c == dos::FINE) break;
        continue;
      }
      uscita.Metti(c);
      if (c == '\n') ++n;
    }
    // Beyond the last line: the file stays byte for byte as it is.
    return trovato;
  });
  in.Chiudi();
  // A record number the file does not hold needs no rewrite, so a scratch
  // file that could not be created costs nothing then.
  if (esito == Esito::Fallito && RigaEsiste(NomeFile, NumeroRecord))
    FineProgrammaPerFile(FILE_PROVVISORIO);
}

bool AggiungiRecord(const char* NomeFile, const char* Record) {
  dos::File in;
  if (!ApriPerModifica(NomeFile, in)) return false;
  Esito esito = Riscrivi(NomeFile, [&](Uscita& uscita) {
    if (in.Aperto()) CopiaSenzaRiga(in, uscita, -1);
    MettiRiga(uscita, Record);
    return true;
  });
  return esito == Esito::Fatto;
}

bool SpostaRecordInFondo(const char* NomeFile, int16_t NumeroRecord, const char* Nuovo) {
  dos::File in;
  if (!ApriPerModifica(NomeFile, in)) return false;
  Esito esito = Riscrivi(NomeFile, [&](Uscita& uscita) {
    if (in.Aperto()) CopiaSenzaRiga(in, uscita, NumeroRecord);
    MettiRiga(uscita, Nuovo);
    return true;
  });
  return esito == Esito::Fatto;
}
