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

void ImpostaKermit(vi630::Terminale& t, vi630::Collegamento* linea, const std::string& directory) {
  auto* l = dynamic_cast<Linea*>(linea);
  if (!l || !l->TempoReale()) return;  // no client can reach a scripted or unconnected line
  l->nota = [&t](const std::string& n) { t.Nota(n); };
  t.kermit.servi = [l, directory](vi630::Terminale& terminale) {
    std::string nota;
    ServiKermit(*l, directory, &nota);
    terminale.Nota(nota);
  };
}

}  // namespace host
