/*
 * Plays a list of events into a terminal, one at a time, in virtual microseconds. Aggiorna starts
 * whatever is due; a key or an accepted scan then stays in progress and holds back later events
 * until Fatto closes it, normally from TastoPreso or ScansioneFinita. The polls and AttendiTasto
 * go through RichiestaInput, which also writes screens and can end the run once the script is used
 * up. Due times count from ultimoFatto_, the instant the last event was done, so the script
 * follows the program's own reading pace.
 */
#include "host/pilota_script.h"

#include <cstdio>

namespace host {

using Tipo = Evento::Tipo;

PilotaScript::PilotaScript(std::vector<Evento> eventi,
                           std::function<void(const std::string&)> schermo)
    : eventi_(std::move(eventi)), schermo_(std::move(schermo)) {}

std::string PilotaScript::Dump(const vi630::Terminale& t, int numero) {
  char intestazione[96];
  std::snprintf(intestazione, sizeof intestazione, "--- screen %d t=%.3f cursor=%d,%d %s\n", numero,
                static_cast<double>(t.orologio.adesso) / 1e6, t.display.colonna, t.display.riga,
                t.display.cursoreVisibile ? "shown" : "hidden");
  std::string out = intestazione;
  for (int r = 1; r <= vi630::Display::kRighe; ++r) {
    out.push_back('|');
    out.append(t.display.RigaUtf8(r));
    out.append("|\n");
  }
  return out;
}

// Closes the current event: quando becomes the base for the next due time.
void PilotaScript::Fatto(uint64_t quando) {
  inCorso_ = InCorso::Nulla;
  ultimoFatto_ = quando;
  ++prossimo_;
}

void PilotaScript::Aggiorna(vi630::Terminale& t) {
  const uint64_t adesso = t.orologio.adesso;
  while (inCorso_ == InCorso::Nulla && prossimo_ < eventi_.size()) {
    const Evento& e = eventi_[prossimo_];
    switch (e.tipo) {
      case Tipo::Passo:
        passo_ = e.durata;
        ++prossimo_;
        continue;
      case Tipo::Scanner:
        t.scanner.bl = e.bl;
        t.scanner.ah = e.ah;
        t.scanner.bh = e.bh;
        ++prossimo_;
        continue;
      case Tipo::Orologio:
        // Anchored at the last completed event, not at the present instant, so a late call does
        // not shift the date.
        t.orologio.ImpostaData(e.data, ultimoFatto_);
        ++prossimo_;
        continue;
      case Tipo::Schermo:
        return;  // written at the next input request
      case Tipo::Attesa:
        if (adesso < ultimoFatto_ + e.durata) return;
        // Adds the duration instead of taking the current time, so late calls cause no drift: from
        // 2,000,000 a wait of 500,000 ends at 2,500,000, and at pace 100,000 the next key is due
        // at 2,600,000.
        ultimoFatto_ += e.durata;
        ++prossimo_;
        continue;
      case Tipo::Tasto:
      case Tipo::Scansione:
      case Tipo::Seriale: {
        uint64_t dovuto = ultimoFatto_ + passo_;
        if (adesso < dovuto) return;
        if (e.tipo == Tipo::Tasto) {
          t.tastiera.coda.push_back(e.tasto);
          inCorso_ = InCorso::Tasto;
          return;
        }
        if (e.tipo == Tipo::Seriale) {
          if (serialeDaScript)
            t.seriale.Arrivo(t, reinterpret_cast<const uint8_t*>(e.dati.data()), e.dati.size());
          else
            t.Nota("line " + std::to_string(e.riga) + ": serial bytes dropped, the port is wired to nothing");
          // Done at its due time even when noticed later, so several serial lines can arrive in
          // one call.
          Fatto(dovuto);
          continue;
        }
        if (!t.scanner.acceso) {
          t.Nota("line " + std::to_string(e.riga) + ": scan dropped, the scanner is off");
          Fatto(dovuto);
          continue;
        }
        t.scanner.pendente = e.dati;
        inCorso_ = InCorso::Scansione;
        return;
      }
    }
  }
}

void PilotaScript::RichiestaInput(vi630::Terminale& t, bool bloccante, bool mayEnd) {
  Aggiorna(t);
  // A non-blocking poll counts as waiting only from 1 ms after the last event: with that at
  // 2,000,000, a poll at 2,000,500 writes no screen, one at 2,001,000 does.
  if (!bloccante && t.orologio.adesso < ultimoFatto_ + 1000) return;
  while (inCorso_ == InCorso::Nulla && prossimo_ < eventi_.size() &&
         eventi_[prossimo_].tipo == Tipo::Schermo) {
    schermo_(Dump(t, ++schermi_));
    Fatto(t.orologio.adesso);
    Aggiorna(t);
  }
  if (mayEnd && inCorso_ == InCorso::Nulla && prossimo_ >= eventi_.size())
    throw vi630::FineDelProgramma{3, "the script ran out while the program waited for input"};
}

void PilotaScript::Poll(vi630::Terminale& t) { RichiestaInput(t, false); }

void PilotaScript::PollDuringKermit(vi630::Terminale& t) { RichiestaInput(t, false, false); }

void PilotaScript::AttendiTasto(vi630::Terminale& t) {
  for (;;) {
    RichiestaInput(t, true);
    if (!t.tastiera.coda.empty()) return;
    if (inCorso_ == InCorso::Scansione) {
      // The program reads keys while a code waits in the scanner: the
      // scanner keeps it for its next poll, and the operator goes on.
      Fatto(t.orologio.adesso);
      continue;
    }
    if (inCorso_ == InCorso::Tasto) return;  // the key is in the buffer
    // The index is valid here: RichiestaInput throws when nothing is in progress and no event is
    // left.
    const Evento& e = eventi_[prossimo_];
    uint64_t quando = e.tipo == Tipo::Attesa ? ultimoFatto_ + e.durata : ultimoFatto_ + passo_;
    if (e.tipo == Tipo::Passo || e.tipo == Tipo::Scanner || e.tipo == Tipo::Orologio)
      quando = t.orologio.adesso;
    t.AvanzaFinoA(std::max(quando, t.orologio.adesso));
    Aggiorna(t);
  }
}

void PilotaScript::TastoPreso(vi630::Terminale& t) {
  // The event stays open while the queue still holds keys.
  if (inCorso_ == InCorso::Tasto && t.tastiera.coda.empty()) Fatto(t.orologio.adesso);
}

void PilotaScript::ScansioneFinita(vi630::Terminale& t, bool) {
  // AttendiTasto may have closed this scan already; without the test the script would skip an
  // event.
  if (inCorso_ == InCorso::Scansione) Fatto(t.orologio.adesso);
}

void PilotaScript::Fine(vi630::Terminale& t) {
  for (; prossimo_ < eventi_.size(); ++prossimo_) {
    if (eventi_[prossimo_].tipo == Tipo::Schermo) {
      schermo_(Dump(t, ++schermi_));
      // Only the first pending screen reflects the end; later ones would
      // follow events that never happened.
      ++prossimo_;
      break;
    }
    // Settings are stepped over without being applied; a key, scan, serial or wait event stops the
    // search, so no screen behind it is written.
    if (eventi_[prossimo_].tipo != Tipo::Passo && eventi_[prossimo_].tipo != Tipo::Scanner &&
        eventi_[prossimo_].tipo != Tipo::Orologio)
      break;
  }
}

}  // namespace host

