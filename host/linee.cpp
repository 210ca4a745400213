#include "host/linee.h"

#include "host/corsa.h"

namespace host {

std::unique_ptr<vi630::Collegamento> ApriCollegamento(const std::string& spec,
                                                       std::string* errore) {
  if (spec == "none" || spec == "script") return std::make_unique<LineaNulla>(spec);
  *errore = "this kind of line is not available in this build";
  return nullptr;
}

void ImpostaKermit(vi630::Terminale&, vi630::Collegamento*, const std::string&) {}

}  // namespace host
