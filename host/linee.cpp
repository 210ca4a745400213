/*
 * Picks the line object for a serial spec, then hooks the Kermit server onto the terminal when
 * that line runs in real time. The hooks keep a raw pointer to the line and a reference to the
 * terminal, so both must outlive them.
 */
#include "host/linee.h"

#include "host/corsa.h"
#include "host/kermit.h"
#include "host/linea.h"

namespace host {

std::unique_ptr<vi630::Collegamento> ApriCollegamento(const std::string& spec,
                                                       std::string* errore) {
  if (spec == "none" || spec == "script") return std::make_unique<LineaNulla>(spec);
  return ApriLinea(spec, errore);
}

void ImpostaKermit(vi630::Terminale& t, vi630::Collegamento* linea, const std::string& directory,
                   uint64_t idleLimit) {
  RemoveOrphanSnapshots();
  // A null linea also gives null here, and then nota and servi stay as they were.
  auto* l = dynamic_cast<Linea*>(linea);
  if (!l || !l->TempoReale()) return;  // no client can reach a scripted or unconnected line
  l->nota = [&t](const std::string& n) { t.Nota(n); };
  t.kermit.servi = [l, directory, idleLimit](vi630::Terminale& terminale) {
    KermitOptions o;
    o.idleLimit = idleLimit;
    o.inputFds = terminale.fdIngresso;
    // Runs while ServiKermit is serving: copies the progress into the terminal and passes Turn's
    // answer back.
    o.turn = [&terminale](const KermitStatus& s, bool input) {
      terminale.kermit.bytes = s.bytes;
      terminale.kermit.silence = s.silence;
      if (input) terminale.ingressoPronto = true;
      return terminale.kermit.Turn(terminale);
    };
    KermitOutcome e = ServiKermit(*l, directory, o);
    terminale.Nota(e.note);
    // SIGINT, SIGTERM or SIGHUP: the program ends now, its outputs closed.
    if (e.end == KermitEnd::Signal) throw vi630::FineDelProgramma{128 + e.signal, "interrupted"};
  };
}

}  // namespace host
