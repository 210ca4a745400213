// Saving a change of a line file: the appends in place, the replacements
// through TMP.TXT and the cuts, each ending in its sync.
#include "store/salvataggio.h"

#include <algorithm>
#include <cstring>

#include "store/nomi_file.h"

void Contenuto::Aggiungi(const uint8_t* p, size_t n) {
  if (n > 0) pezzi_.push_back({p, n, SIZE_MAX});
}

void Contenuto::AggiungiTesto(const uint8_t* p, size_t n) {
  std::string s;
  s.reserve(n + n / 8);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\r') continue;
    if (p[i] == '\n') s.push_back('\r');
    s.push_back(static_cast<char>(p[i]));
  }
  if (s.empty()) return;
  propri_.push_back(std::move(s));
  pezzi_.push_back({nullptr, 0, propri_.size() - 1});
}

void Contenuto::AggiungiTesto(const char* t) { AggiungiTesto(reinterpret_cast<const uint8_t*>(t), std::strlen(t)); }

bool Contenuto::ScriviIn(dos::File& file) const {
  for (const auto& p : pezzi_) {
    const bool proprio = p.proprio != SIZE_MAX;
    const void* dati = proprio ? static_cast<const void*>(propri_[p.proprio].data()) : p.dati;
    size_t n = proprio ? propri_[p.proprio].size() : p.n;
    if (!file.ScriviGrezzo(dati, n)) return false;
  }
  return true;
}

size_t Contenuto::Dimensione() const {
  size_t n = 0;
  for (const auto& p : pezzi_) n += p.proprio != SIZE_MAX ? propri_[p.proprio].size() : p.n;
  return n;
}

size_t Contenuto::RicomponiIn(uint8_t* dati, size_t capacita) const {
  // Where each piece goes.
  std::vector<size_t> dove(pezzi_.size());
  size_t n = 0;
  for (size_t i = 0; i < pezzi_.size(); ++i) {
    const Pezzo& p = pezzi_[i];
    dove[i] = n;
    if (p.proprio != SIZE_MAX) {
      n += propri_[p.proprio].size();
      continue;
    }
    if (p.dati < dati || p.dati + p.n > dati + capacita) return SIZE_MAX;
    n += p.n;
  }
  if (n > capacita) return SIZE_MAX;
  // The ranges in order of their place, so that no range is written over
  // before it has moved: those going back first, in order; then those
  // going forward, from the last.
  for (size_t i = 0; i < pezzi_.size(); ++i) {
    const Pezzo& p = pezzi_[i];
    if (p.proprio == SIZE_MAX && dati + dove[i] <= p.dati) std::memmove(dati + dove[i], p.dati, p.n);
  }
  for (size_t i = pezzi_.size(); i-- > 0;) {
    const Pezzo& p = pezzi_[i];
    if (p.proprio == SIZE_MAX && dati + dove[i] > p.dati) std::memmove(dati + dove[i], p.dati, p.n);
  }
  for (size_t i = 0; i < pezzi_.size(); ++i) {
    const Pezzo& p = pezzi_[i];
    if (p.proprio != SIZE_MAX) std::memcpy(dati + dove[i], propri_[p.proprio].data(), propri_[p.proprio].size());
  }
  return n;
}

bool TagliaESincronizza(dos::File& file, size_t dove, const void* coda, size_t n) {
  return file.Tronca(static_cast<long long>(dove)) && (n == 0 || file.ScriviGrezzo(coda, n)) && file.Sincronizza();
}

bool AggiungiESincronizza(const char* NomeFile, dos::File& file, const uint8_t* vecchi, size_t dimensione,
                          size_t dove, const std::string& riga, dos::Impronta* dopo) {
  const bool creato = file.Creato();
  // When the line is at least as long as what goes from the end, the line
  // itself writes over it, in the one write; a longer end is cut off first.
  bool scritto;
  if (dove == dimensione)
    scritto = file.ScriviGrezzo(riga.data(), riga.size());
  else if (riga.size() >= dimensione - dove)
    scritto = file.ScriviA(riga.data(), riga.size(), static_cast<long long>(dove));
  else
    scritto = file.Tronca(static_cast<long long>(dove)) && file.ScriviGrezzo(riga.data(), riga.size());
  if (scritto && dopo != nullptr && !file.PrendiImpronta(dopo)) dopo->dubbia = true;
  if (scritto && file.Sincronizza()) return true;
  // Undone: a new file goes; an old one that the write reached is put back
  // as it was (a write that failed before any byte left it so).
  const bool toccato = file.ByteScritti() > 0 || file.DimensioneAttuale() != static_cast<long long>(dimensione);
  file.Chiudi();
  if (creato) {
    dos::Rimuovi(NomeFile);
  } else if (toccato) {
    dos::File r;
    if (r.Apri(NomeFile, dos::Modo::Aggiunta)) TagliaESincronizza(r, dove, vecchi + dove, dimensione - dove);
  }
  return false;
}

bool SostituisciESincronizza(const char* NomeFile, const Contenuto& c, dos::Impronta* dopo) {
  dos::File tmp;
  if (!tmp.Apri(FILE_PROVVISORIO, dos::Modo::Scrittura)) return false;
  if (!c.ScriviIn(tmp)) {
    tmp.Chiudi();
    dos::Rimuovi(FILE_PROVVISORIO);
    return false;
  }
  return dos::Sostituisci(tmp, NomeFile, dopo);
}
