// Record operations on line-oriented DOS text files. Records are lines,
// numbered from 0. Each operation works on the whole file's bytes, read once
// (or still in memory from the operation before, when the file's stamp says
// it is unchanged), as text-mode reading sees them: CRs dropped, nothing from
// a byte 1Ah on, and nothing of a torn end (an append a crash left
// unfinished, see scansione.h).
//
// Two ways of changing a file, the named commits of store/salvataggio.h:
//  - a new record is appended in place (AggiungiESincronizza): one write of
//    the whole line and one sync; a write that fails or falls short is
//    undone by cutting the file back, so it is as it was;
//  - any other change (SostituisciESincronizza) writes the whole new content
//    to TMP.TXT, syncs it, and gives it the file's name in one atomic step
//    (then syncs the directory). At any instant the directory holds the old
//    file or the new one, whole.
// The start's repair of a torn end cuts it off (TagliaESincronizza).
// Bytes after a byte 1Ah are never read, and never destroyed: a rewrite
// keeps them, byte for byte, after the new visible text and its 1Ah.
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/dosfile.h"
#include "shell/grafica.h"
#include "store/nomi_file.h"
#include "store/salvataggio.h"
#include "store/store.h"

namespace {

// What the last FileInMemoria left for the next one (see store.h): made by
// the first that ends, and kept for the whole run.
std::unique_ptr<FileInMemoria> g_lasciato;

// The buffer a file is read into. Fresh pages cost more than the read
// itself: a big file goes into huge pages where the system has them (a read
// into 4 KiB pages spends most of its time faulting them in: a 600 KB file
// reads about three times faster into one huge page), a small one into as
// many small pages as it needs, so that no 2 MiB page is cleared for a few
// hundred bytes.
constexpr size_t PAGINA = 4096;
constexpr size_t PAGINA_GRANDE = 2u << 20;
constexpr size_t SOGLIA_PAGINE_GRANDI = 256u << 10;

uint8_t* Prendi(size_t* capacita, size_t voluti) {
  if (voluti < SOGLIA_PAGINE_GRANDI) {
    const size_t n = (voluti + PAGINA - 1) / PAGINA * PAGINA;
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    *capacita = n;
    return static_cast<uint8_t*>(p);
  }
  size_t n = (voluti + PAGINA_GRANDE - 1) / PAGINA_GRANDE * PAGINA_GRANDE;
  // Aligned on a huge page: ask for one more and trim.
  void* p = ::mmap(nullptr, n + PAGINA_GRANDE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  uintptr_t a = reinterpret_cast<uintptr_t>(p), allineato = (a + PAGINA_GRANDE - 1) & ~(PAGINA_GRANDE - 1);
  if (allineato > a) ::munmap(p, allineato - a);
  if (allineato + n < a + n + PAGINA_GRANDE) ::munmap(reinterpret_cast<void*>(allineato + n), a + PAGINA_GRANDE - allineato);
  ::madvise(reinterpret_cast<void*>(allineato), n, MADV_HUGEPAGE);
  *capacita = n;
  return reinterpret_cast<uint8_t*>(allineato);
}

void Rendi(uint8_t* p, size_t capacita) {
  if (p != nullptr) ::munmap(p, capacita);
}

// Room for `voluti` bytes in f's buffer, its first `tenuti` bytes kept.
void FaiPosto(FileInMemoria& f, size_t voluti, size_t tenuti) {
  if (voluti <= f.capacita) return;
  size_t nuova;
  uint8_t* m = Prendi(&nuova, std::max(voluti, f.capacita * 2));
  if (tenuti > 0) std::memcpy(m, f.memoria, tenuti);
  Rendi(f.memoria, f.capacita);
  f.memoria = m;
  f.capacita = nuova;
}

void Scambia(FileInMemoria& a, FileInMemoria& b) {
  using std::swap;
  swap(a.stato, b.stato);
  swap(a.memoria, b.memoria);
  swap(a.capacita, b.capacita);
  swap(a.dimensione, b.dimensione);
  swap(a.nome, b.nome);
  swap(a.impronta, b.impronta);
  swap(a.visibile, b.visibile);
  swap(a.fineTesto, b.fineTesto);
  swap(a.fine, b.fine);
  swap(a.testo, b.testo);
  swap(a.daAnalizzare, b.daAnalizzare);
  swap(a.cercato, b.cercato);
  swap(a.cercaFatta, b.cercaFatta);
  swap(a.rigaCercata, b.rigaCercata);
  swap(a.indice, b.indice);
  swap(a.ricerche, b.ricerche);
}

// True when `f` holds the bytes of `NomeFile` as the file is now: its stamp
// now is the one they were taken with, and that stamp would have shown any
// change since.
bool AncoraUguale(const FileInMemoria& f, const char* NomeFile) {
  dos::Impronta ora;
  return f.stato == FileInMemoria::Stato::Letto && f.impronta.Certa() && !f.nome.empty() && f.nome == NomeFile &&
         dos::PrendiImpronta(NomeFile, &ora) && ora.Uguale(f.impronta);
}

// f's bytes are no longer known to be the file's.
void Dimentica(FileInMemoria& f) {
  f.nome.clear();
  f.impronta = {};
  f.indice.Svuota();
  f.ricerche = 0;
}

// What the bytes f.Dati()[0, dimensione) hold: the text up to the first
// 1Ah, its lines and odd line ends, or the end of the file by the rule.
// With `Cerca` (no CR, no LF in it), the search of it in the same pass.
void Analizza(FileInMemoria& f, const char* Cerca) {
  f.daAnalizzare = false;
  f.fineTesto = false;
  f.fine = {};
  const uint8_t* d = f.Dati();
  // One pass up to the first 1Ah; without one, the end by the rule (what a
  // torn end leaves out holds no CR and no LF, so the pass tells the same).
  size_t trovato = SIZE_MAX;
  const bool cerca = Cerca != nullptr && Cerca[0] != 0 && std::strpbrk(Cerca, "\r\n") == nullptr;
  f.testo = cerca ? AnalizzaECerca(d, f.dimensione, reinterpret_cast<const uint8_t*>(Cerca), std::strlen(Cerca),
                                   &trovato)
                  : AnalizzaTesto(d, f.dimensione);
  if (f.testo.fine < f.dimensione) {
    f.fineTesto = true;
    f.visibile = f.testo.fine;
  } else {
    f.fine = EsaminaFine(d, f.dimensione);
    f.visibile = f.fine.fine;
  }
  if (cerca && !f.testo.crSparsi) {
    f.cercato = Cerca;
    f.cercaFatta = true;
    ++f.ricerche;
    const size_t m = f.cercato.size();
    if (trovato == SIZE_MAX || trovato + m > f.visibile) {
      f.rigaCercata = -1;
    } else {
      const void* lf = trovato > 0 ? memrchr(d, '\n', trovato) : nullptr;
      size_t riga = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - d) + 1 : 0;
      // Lines before the match, counted from the nearer end.
      f.rigaCercata = static_cast<long>(riga <= f.visibile / 2 ? ContaLF(d, riga)
                                                                : f.testo.righe - ContaLF(d + riga, f.visibile - riga));
    }
  }
}

int16_t Limita(size_t n) { return static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n); }

// ---- reading

// What the file at hand holds after its visible text: the bytes from a byte
// 1Ah on, when anything follows that byte (a lone final 1Ah is just the old
// end-of-file mark, and goes).
size_t InizioNascosto(const FileInMemoria& f) { return f.visibile; }
bool HaNascosto(const FileInMemoria& f) { return f.fineTesto && f.visibile + 1 < f.dimensione; }

// Line `n` of the visible text: [inizio, fine), fine after its LF (or at the
// end of the visible text). False when there is no such line.
bool Riga(const FileInMemoria& f, long n, size_t* inizio, size_t* fine) {
  if (n < 0) return false;
  const uint8_t* d = f.Dati();
  size_t a = InizioRiga(d, f.visibile, f.testo.righe, static_cast<size_t>(n));
  if (a >= f.visibile) return false;
  const void* lf = std::memchr(d + a, '\n', f.visibile - a);
  // A last piece of CRs alone is nothing that reading sees: no line.
  if (lf == nullptr) {
    size_t k = a;
    while (k < f.visibile && d[k] == '\r') ++k;
    if (k == f.visibile) return false;
  }
  *inizio = a;
  *fine = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - d) + 1 : f.visibile;
  return true;
}

// A line into the caller's 128-byte buffer as reading delivers it: CRs
// dropped, cut to what the buffer holds, then LF, CR and a zero byte (also
// for a last line without line end).
void CopiaRiga(const uint8_t* d, size_t a, size_t b, char* Record) {
  size_t k = 0;
  for (size_t i = a; i < b && d[i] != '\n'; ++i)
    if (d[i] != '\r' && k < LUNGHEZZA_MASSIMA_RIGA) Record[k++] = static_cast<char>(d[i]);
  Record[k++] = '\n';
  Record[k++] = '\r';
  Record[k] = 0;
}

// A read-only operation's read: a file that is not there, or is no plain
// file (which the file layer names in a note), is treated as absent; one
// that cannot be read ends the program, never taken for an empty one.
bool Letto(const char* NomeFile, FileInMemoria& f, const char* Cerca = nullptr) {
  if (CaricaFile(NomeFile, f, Cerca)) return f.stato == FileInMemoria::Stato::Letto;
  if (f.stato != FileInMemoria::Stato::Rifiutato) FineProgrammaPerFile(NomeFile);
  return false;
}

bool Leggibile(const FileInMemoria& f) {
  return f.stato == FileInMemoria::Stato::Letto || f.stato == FileInMemoria::Stato::Assente;
}

// ---- writing

// The visible bytes [a, b) as text-mode writing makes them.
void Copia(const FileInMemoria& f, Contenuto& c, size_t a, size_t b) {
  if (a >= b) return;
  // Lines that already end in CR LF, with no other CR: the bytes as they are.
  if (!f.testo.crSparsi && !f.testo.lfNudi) c.Aggiungi(f.Dati() + a, b - a);
  else c.AggiungiTesto(f.Dati() + a, b - a);
}

// The last character text-mode reading sees in [a, b); -1 when none.
int UltimoVisto(const uint8_t* d, size_t a, size_t b) {
  while (b > a && d[b - 1] == '\r') --b;
  return b > a ? d[b - 1] : -1;
}

// The line ends a text adds to what reading sees: those before a 1Ah in it
// (none after one, as nothing after it is seen); *chiuso tells that a 1Ah
// came (and stays set).
size_t LineeIn(const char* t, bool* chiuso) {
  size_t n = 0;
  for (; *t && !*chiuso; ++t) {
    if (*t == 0x1A) *chiuso = true;
    else n += *t == '\n';
  }
  return n;
}

// The rewrite of the visible text with line `Salta` (none when negative)
// replaced by `Sostituto` (nothing when empty), then, when `Nuovo` is given,
// a line end for a last line without one and `Nuovo` as a line of its own;
// then what followed a byte 1Ah, as it was. Returns the number of lines
// (LF bytes) of the new visible text.
size_t Componi(const FileInMemoria& f, long Salta, const char* Sostituto, const char* Nuovo, Contenuto& c) {
  const uint8_t* d = f.Dati();
  size_t a = f.visibile, b = f.visibile;
  size_t righe = f.testo.righe;
  if (Riga(f, Salta, &a, &b)) {
    if (b > a && d[b - 1] == '\n') --righe;
  } else {
    a = b = f.visibile;
  }
  // Line ends after a 1Ah that a text brings in are not seen: the lines of
  // the visible text that follow it are not counted either.
  bool chiuso = false;
  Copia(f, c, 0, a);
  if (Sostituto[0] != 0) {
    c.AggiungiTesto(Sostituto);
    righe += LineeIn(Sostituto, &chiuso);
    if (chiuso) righe -= f.testo.righe - ContaLF(f.Dati(), b);  // the lines after the one replaced
  }
  Copia(f, c, b, f.visibile);
  if (Nuovo != nullptr) {
    int ultimo = b < f.visibile      ? UltimoVisto(d, b, f.visibile)
                 : Sostituto[0] != 0 ? static_cast<unsigned char>(Sostituto[std::strlen(Sostituto) - 1])
                                     : UltimoVisto(d, 0, a);
    if (ultimo != -1 && ultimo != '\n') {
      c.AggiungiTesto("\n");
      if (!chiuso) ++righe;
    }
    c.AggiungiTesto(Nuovo);
    righe += LineeIn(Nuovo, &chiuso);
    size_t n = std::strlen(Nuovo);
    if (n == 0 || Nuovo[n - 1] != '\n') {
      c.AggiungiTesto("\n");
      if (!chiuso) ++righe;
    }
  }
  if (HaNascosto(f)) c.Aggiungi(d + InizioNascosto(f), f.dimensione - InizioNascosto(f));
  return righe;
}

// In-place append: where the line goes (the end of what is kept, without a
// final 1Ah, a torn end, zero padding or CRs after the last character) and
// whether a line end must come first.
struct PuntoDiAggiunta {
  size_t dove = 0;
  bool aCapo = false;
};
PuntoDiAggiunta DoveAggiungere(const FileInMemoria& f) {
  PuntoDiAggiunta p;
  if (f.stato != FileInMemoria::Stato::Letto) return p;
  const uint8_t* d = f.Dati();
  size_t e = f.fineTesto ? f.visibile : f.fine.coda == Coda::InVoloIntera ? f.fine.fineRecord : f.fine.fine;
  while (e > 0 && d[e - 1] == '\r') --e;
  p.dove = e;
  p.aCapo = e > 0 && d[e - 1] != '\n';
  return p;
}

// A file that changed between the read and the change is not changed on the
// strength of what was read.
bool StessoFile(const FileInMemoria& f, const dos::File& aperto) {
  if (f.stato != FileInMemoria::Stato::Letto) return aperto.Creato();
  return aperto.ImprontaAllApertura().Uguale(f.impronta) &&
         aperto.DimensioneAttuale() == static_cast<long long>(f.dimensione);
}

// After an append in place of `riga` at byte `dove`: the bytes in memory
// become the file's, as it now is, with the stamp `dopo` taken once the line
// was written. Kept up with only where the append leaves nothing to look
// at again: a file that ended with its last line end, no odd line ends, no
// 1Ah (or a file the append made); anything else is read again next time.
void Accoda(const char* NomeFile, FileInMemoria& f, size_t dove, const std::string& riga, const dos::Impronta& dopo) {
  const bool pulito = f.stato == FileInMemoria::Stato::Letto
                          ? !f.fineTesto && f.fine.coda == Coda::Nessuna && f.fine.zeri == 0 && !f.testo.crSparsi &&
                                !f.testo.lfNudi && !f.daAnalizzare && dove == f.dimensione
                          : f.stato == FileInMemoria::Stato::Assente && dove == 0;
  const size_t n = dove + riga.size();
  if (!pulito || riga.find_first_of(std::string("\0\x1A", 2)) != std::string::npos ||
      dopo.dimensione != static_cast<long long>(n)) {
    Dimentica(f);
    return;
  }
  const bool indicizzato = f.stato == FileInMemoria::Stato::Letto && f.indice.Pronto();
  if (f.stato != FileInMemoria::Stato::Letto) {
    f.indice.Svuota();
    f.ricerche = 0;
    f.testo = {};
    f.dimensione = 0;
  }
  FaiPosto(f, n + 1, f.dimensione);
  std::memcpy(f.memoria + dove, riga.data(), riga.size());
  const size_t prima = f.testo.righe;
  f.stato = FileInMemoria::Stato::Letto;
  f.dimensione = f.visibile = n;
  f.testo.fine = n;
  // The line as AggiungiRecord makes it: CR only before LF, and an LF last;
  // so the file still has no odd line end, and ends with its line end.
  f.testo.righe += static_cast<size_t>(std::count(riga.begin(), riga.end(), '\n'));
  f.fine = EsaminaFine(f.Dati(), n);
  f.nome = NomeFile;
  f.impronta = dopo;
  f.cercaFatta = false;
  if (indicizzato && !f.indice.Aggiungi(f.Dati(), dove, n, prima)) f.ricerche = 0;
}

// A rewrite through TMP.TXT of the content `c` (whose ranges are f's own
// bytes), in one piece: the content is put together in f's buffer first and
// written from there, so that afterwards f holds the file as it is; it is
// looked at again by the next operation that needs it.
bool Riscrivi(const char* NomeFile, FileInMemoria& f, const Contenuto& c) {
  const size_t n = c.RicomponiIn(f.memoria, f.capacita);
  if (n == SIZE_MAX) {
    Dimentica(f);
    return SostituisciESincronizza(NomeFile, c);
  }
  // From here on the bytes are the new content, whatever the disk holds.
  Dimentica(f);
  f.dimensione = n;
  f.daAnalizzare = true;
  Contenuto tutto;
  tutto.Aggiungi(f.Dati(), n);
  dos::Impronta dopo;
  if (!SostituisciESincronizza(NomeFile, tutto, &dopo)) return false;
  if (dopo.dimensione != static_cast<long long>(n)) return true;
  f.stato = FileInMemoria::Stato::Letto;
  f.nome = NomeFile;
  f.impronta = dopo;
  return true;
}

// Said once a run, the first time a change meets them.
void NotaNascosto(const char* NomeFile, const FileInMemoria& f) {
  dos::Annota(std::string(NomeFile) + " in " + dos::Directory() + " holds " +
              std::to_string(f.dimensione - f.visibile - 1) + " bytes after an end-of-text mark (1Ah) at byte " +
              std::to_string(f.visibile) + ": no reader sees them; they are kept as they are");
}

void NotaCambiato(const char* NomeFile) {
  dos::Annota(std::string(NomeFile) + " in " + dos::Directory() +
              " was changed by another program while Velmo was changing it: left as it is");
}

// Bytes shown in a note: printable ones as they are, others as \xHH.
std::string Mostra(const uint8_t* d, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && i < 40; ++i) {
    if (d[i] >= 0x20 && d[i] < 0x7F) {
      s.push_back(static_cast<char>(d[i]));
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", d[i]);
      s += b;
    }
  }
  if (n > 40) s += "...";
  return s;
}

}  // namespace

FileInMemoria::FileInMemoria() {
  if (g_lasciato != nullptr) Scambia(*this, *g_lasciato);
}

FileInMemoria::~FileInMemoria() {
  // The kept one itself, at the end of the run: its pages go with the
  // process.
  if (memoria == nullptr || this == g_lasciato.get()) return;
  if (g_lasciato == nullptr) g_lasciato = std::make_unique<FileInMemoria>();
  // One made while this one lived may have left its own: this one's goes
  // in its place (its stamp tells whether it still holds the file).
  Scambia(*this, *g_lasciato);
  Rendi(memoria, capacita);
}

bool CaricaFile(const char* NomeFile, FileInMemoria& f, const char* Cerca) {
  f.cercaFatta = false;
  if (AncoraUguale(f, NomeFile)) {
    // Nothing to read: the bytes are the file's. A rewrite left them to be
    // looked at by the next operation that needs them.
    if (f.daAnalizzare) Analizza(f, Cerca);
    return true;
  }
  Dimentica(f);
  f.stato = FileInMemoria::Stato::Assente;
  f.dimensione = f.visibile = 0;
  f.fineTesto = false;
  f.daAnalizzare = false;
  f.fine = {};
  f.testo = {};
  dos::File in;
  if (!in.Apri(NomeFile, dos::Modo::Lettura)) {
    const int e = errno;
    if (dos::ErroreDiApertura(e)) f.stato = FileInMemoria::Stato::Illeggibile;
    else if (e != ENOENT) f.stato = FileInMemoria::Stato::Rifiutato;
    return e == ENOENT;
  }
  long long atteso = in.DimensioneAttuale();
  size_t voluti = atteso > 0 ? static_cast<size_t>(atteso) + 1 : 4096;
  for (;;) {
    if (f.dimensione == f.capacita || f.capacita < voluti)
      FaiPosto(f, std::max(voluti, f.dimensione + 1), f.dimensione);
    const size_t chiesti = f.capacita - f.dimensione;
    long n = in.LeggiGrezzo(f.memoria + f.dimensione, chiesti);
    if (n < 0) {
      // Never the end of the file: what was read is not all there is.
      f.stato = FileInMemoria::Stato::ErroreLettura;
      return false;
    }
    if (n == 0) break;
    f.dimensione += static_cast<size_t>(n);
    // A short read that brought the bytes up to the size the open found is
    // the end; one short of it may be cut by an I/O error, which the next
    // read reports.
    if (static_cast<size_t>(n) < chiesti && static_cast<long long>(f.dimensione) == atteso) break;
  }
  f.stato = FileInMemoria::Stato::Letto;
  // The stamp the open found, before the first byte was read: a change
  // during the read gives the file another one (and bytes read beyond what
  // it says tell of one already).
  f.nome = NomeFile;
  f.impronta = in.ImprontaAllApertura();
  if (f.impronta.dimensione != static_cast<long long>(f.dimensione)) f.impronta.dubbia = true;
  Analizza(f, Cerca);
  return true;
}

int16_t CercaRecord(const FileInMemoria& f, const char* StringaDaCercare) {
  const auto* testo = reinterpret_cast<const uint8_t*>(StringaDaCercare);
  const size_t m = testo ? std::strlen(StringaDaCercare) : 0;
  if (m == 0 || f.stato != FileInMemoria::Stato::Letto) return -1;
  long riga;
  if (f.cercaFatta && f.cercato == StringaDaCercare) {
    riga = f.rigaCercata;
  } else if (!f.testo.crSparsi && std::strpbrk(StringaDaCercare, "\r\n") == nullptr) {
    // The second search of the same bytes makes the index of their codes,
    // when they are plain records; from then on a search is one look.
    if (IndiceCodici::Risponde(testo, m) && !f.indice.Pronto() && f.ricerche > 0 && !f.nome.empty())
      f.indice.Costruisci(f.Dati(), f.visibile, f.testo.righe);
    ++f.ricerche;
    riga = f.indice.Pronto() && IndiceCodici::Risponde(testo, m)
               ? f.indice.Cerca(f.Dati(), testo, m)
               : CercaABlocchi(f.Dati(), f.visibile, testo, m, nullptr, f.testo.righe);
  } else {
    // Odd line ends, or a text holding one: the text as reading sees it,
    // one character at a time.
    std::vector<uint8_t> visto;
    visto.reserve(f.visibile);
    for (size_t i = 0; i < f.visibile; ++i)
      if (f.Dati()[i] != '\r') visto.push_back(f.Dati()[i]);
    riga = CercaPerCarattere(visto.data(), visto.size(), testo, m, INT16_MAX);
  }
  return riga < 0 || riga > INT16_MAX ? -1 : static_cast<int16_t>(riga);
}

void LeggiRecord(const FileInMemoria& f, char* Record, int16_t NumeroRecord) {
  size_t a, b;
  if (f.stato == FileInMemoria::Stato::Letto && Riga(f, NumeroRecord, &a, &b)) CopiaRiga(f.Dati(), a, b, Record);
}

int32_t RecordDopoAggiunta(const FileInMemoria& f) {
  PuntoDiAggiunta p = DoveAggiungere(f);
  return static_cast<int32_t>(f.stato == FileInMemoria::Stato::Letto ? f.testo.righe : 0) + (p.aCapo ? 1 : 0) + 1;
}

int16_t ContaRecordDeiFile(const char* NomeDelFile, char FineRecord) {
  return ContaRecordDeiFile(NomeDelFile, FineRecord, nullptr);
}

int16_t ContaRecordDeiFile(const char* NomeDelFile, char FineRecord, char* Ultimo) {
  FileInMemoria f;
  if (!Letto(NomeDelFile, f)) return 0;
  const uint8_t fine = static_cast<uint8_t>(FineRecord);
  if (fine == '\n') {
    const int16_t n = Limita(f.testo.righe);
    if (Ultimo != nullptr && n > 0) LeggiRecord(f, Ultimo, static_cast<int16_t>(n - 1));
    return n;
  }
  if (fine == '\r') return 0;  // text-mode reading never sees one
  size_t n = 0;
  for (size_t i = 0; i < f.visibile; ++i) n += f.Dati()[i] == fine;
  return Limita(n);
}

int16_t CercaRecord(const char* NomeFile, const char* StringaDaCercare) {
  return CercaRecord(NomeFile, StringaDaCercare, nullptr);
}

int16_t CercaRecord(const char* NomeFile, const char* StringaDaCercare, char* Record) {
  if (StringaDaCercare == nullptr || StringaDaCercare[0] == 0) return -1;
  FileInMemoria f;
  if (!Letto(NomeFile, f, StringaDaCercare)) return -1;
  int16_t n = CercaRecord(f, StringaDaCercare);
  if (n >= 0 && Record != nullptr) LeggiRecord(f, Record, n);
  return n;
}

void LeggiRecord(const char* NomeFile, char* Record, int16_t NumeroRecord) {
  if (NumeroRecord < 0) return;
  FileInMemoria f;
  if (Letto(NomeFile, f)) LeggiRecord(f, Record, NumeroRecord);
}

void ScriviRecord(const char* NomeFile, const char* Record, int16_t NumeroRecord) {
  // A negative record number names no line: nothing to change.
  if (NumeroRecord < 0) return;
  FileInMemoria f;
  // A missing file has nothing to change; one that is there but cannot be
  // read cannot be changed, and the program must not go on as if it had.
  if (!CaricaFile(NomeFile, f)) FineProgrammaPerFile(NomeFile);
  if (f.stato != FileInMemoria::Stato::Letto) return;
  size_t a, b;
  // Beyond the last line: the file stays byte for byte as it is, and no
  // scratch file is needed.
  if (!Riga(f, NumeroRecord, &a, &b)) return;
  if (HaNascosto(f)) NotaNascosto(NomeFile, f);
  Contenuto c;
  Componi(f, NumeroRecord, Record, nullptr, c);
  if (!Riscrivi(NomeFile, f, c)) FineProgrammaPerFile(FILE_PROVVISORIO);
}

int16_t AggiungiRecord(const char* NomeFile, FileInMemoria& f, const char* Record) {
  if (!Leggibile(f)) return -1;
  if (HaNascosto(f)) {
    // Bytes after a 1Ah: the new record goes before the 1Ah, where it is
    // seen, and they stay after it, as they were.
    NotaNascosto(NomeFile, f);
    Contenuto c;
    size_t righe = Componi(f, -1, "", Record, c);
    return Riscrivi(NomeFile, f, c) ? Limita(righe) : -1;
  }
  const PuntoDiAggiunta p = DoveAggiungere(f);
  std::string riga = p.aCapo ? "\r\n" : "";
  for (const char* t = Record; *t; ++t) {
    if (*t == '\r') continue;
    if (*t == '\n') riga.push_back('\r');
    riga.push_back(*t);
  }
  const size_t lunghezza = std::strlen(Record);
  if (lunghezza == 0 || Record[lunghezza - 1] != '\n') riga += "\r\n";

  dos::File file;
  if (!file.Apri(NomeFile, dos::Modo::Aggiunta)) return -1;
  if (!StessoFile(f, file)) {
    NotaCambiato(NomeFile);
    return -1;
  }
  const size_t vecchia = f.stato == FileInMemoria::Stato::Letto ? f.dimensione : 0;
  dos::Impronta dopo;
  if (!AggiungiESincronizza(NomeFile, file, f.Dati(), vecchia, p.dove, riga, &dopo)) {
    Dimentica(f);
    return -1;
  }
  file.Chiudi();
  size_t righe = f.stato == FileInMemoria::Stato::Letto ? f.testo.righe : 0;
  bool chiuso = false;
  righe += LineeIn(riga.c_str(), &chiuso);
  Accoda(NomeFile, f, p.dove, riga, dopo);
  return Limita(righe);
}

int16_t AggiungiRecord(const char* NomeFile, const char* Record) {
  FileInMemoria f;
  if (!CaricaFile(NomeFile, f)) return -1;
  return AggiungiRecord(NomeFile, f, Record);
}

int16_t SpostaRecordInFondo(const char* NomeFile, FileInMemoria& f, int16_t NumeroRecord, const char* Nuovo) {
  if (!Leggibile(f)) return -1;
  if (HaNascosto(f)) NotaNascosto(NomeFile, f);
  Contenuto c;
  size_t righe = Componi(f, NumeroRecord, "", Nuovo, c);
  return Riscrivi(NomeFile, f, c) ? Limita(righe) : -1;
}

int16_t SpostaRecordInFondo(const char* NomeFile, int16_t NumeroRecord, const char* Nuovo) {
  FileInMemoria f;
  if (!CaricaFile(NomeFile, f)) return -1;
  return SpostaRecordInFondo(NomeFile, f, NumeroRecord, Nuovo);
}

void RiparaFileLetture(const char* NomeFile) {
  // A read error here is no file without a torn end: like every other read
  // error it ends the program, naming the file. A missing file, or a name
  // that is no plain file (the file layer names it), has nothing to repair.
  {
    // A file that ends with a line end holds no torn append: its last byte
    // tells, without reading the rest.
    dos::File fine;
    if (!fine.Apri(NomeFile, dos::Modo::Lettura)) {
      if (dos::ErroreDiApertura(errno)) FineProgrammaPerFile(NomeFile);
      return;
    }
    const long long n = fine.DimensioneAttuale();
    if (n <= 0) return;
    uint8_t ultimo = 0;
    const long letto = fine.LeggiA(&ultimo, 1, n - 1);
    if (letto < 0) FineProgrammaPerFile(NomeFile);
    if (letto == 1 && ultimo == '\n') return;
  }
  FileInMemoria f;
  if (!Letto(NomeFile, f)) return;
  const std::string dove = std::string(NomeFile) + " in " + dos::Directory();
  const uint8_t* d = f.Dati();
  if (f.fineTesto) return;  // never appended in place: no torn end
  const FineDelFile& e = f.fine;
  if (e.coda != Coda::Strappata && e.coda != Coda::InVoloIntera && e.zeri == 0) return;

  std::string cosa;
  size_t taglio = e.fine;
  bool aCapo = false;
  const std::string zeri = e.zeri > 0 ? std::to_string(e.zeri) + " zero bytes" : "";
  const size_t fineDati = f.dimensione - e.zeri;
  if (e.coda == Coda::Strappata && e.inizioCoda < fineDati) {
    cosa = "the start of a record that was never finished (\"" + Mostra(d + e.inizioCoda, fineDati - e.inizioCoda) +
           "\"" + (e.zeri > 0 ? " and " + zeri : "") +
           "), as a crash or power cut during a stored reading leaves it: taken out";
    taglio = e.inizioCoda;
  } else if (e.coda == Coda::InVoloIntera) {
    cosa = "the record " + Mostra(d + e.inizioCoda, e.fineRecord - e.inizioCoda) + " without its line end" +
           (e.zeri > 0 ? " and " + zeri : "") +
           ", as a crash or power cut during a stored reading leaves it: line end added";
    taglio = e.fineRecord;
    aCapo = true;
  } else {
    cosa = zeri + ", as a crash or power cut during a write leaves them: taken out";
  }
  dos::File file;
  bool fatto = file.Apri(NomeFile, dos::Modo::Aggiunta) && StessoFile(f, file) &&
               TagliaESincronizza(file, taglio, "\r\n", aCapo ? 2 : 0);
  file.Chiudi();
  Dimentica(f);
  dos::Annota(dove + " ended with " + cosa + (fatto ? "" : " (not done: the file could not be changed)"));
}
