#include "host/corsa.h"

#include <cctype>
#include <cstring>

#include "host/kermit.h"
#include "shell/velmo_ht.h"

namespace host {

std::unique_ptr<vi630::Collegamento> ApriCollegamento(const std::string& spec,
                                                       std::string* errore) {
  if (spec == "script") return std::make_unique<serial::LineaNulla>(spec);
  return serial::ApriLinea(spec, errore);
}

void ImpostaKermit(vi630::Terminale& t, vi630::Collegamento* linea, const std::string& directory) {
  if (!linea || !linea->TempoReale()) return;  // no client can reach a scripted or unconnected line
  linea->nota = [&t](const std::string& n) { t.Nota(n); };
  t.kermit.servi = [linea, directory](vi630::Terminale& terminale) {
    std::string nota;
    ServiKermit(*linea, directory, &nota);
    terminale.Nota(nota);
  };
}

int CorriProgramma(vi630::Terminale& t, const std::function<int()>& programma,
                   std::string* messaggio) {
  vi630::InstallaTerminale(&t);
  int stato = 0;
  try {
    stato = programma ? programma() : VelmoMain();
  } catch (const vi630::FineDelProgramma& fine) {
    stato = fine.stato;
    if (messaggio) *messaggio = fine.messaggio;
  }
  // What is still in the transmit buffer goes out before the run ends.
  t.seriale.Svuota(t);
  if (t.sorgente) t.sorgente->Fine(t);
  vi630::InstallaTerminale(nullptr);
  return stato;
}

bool ImpostaPasswordPredefinita(const std::string& cifre) {
  if (cifre.size() != 4) return false;
  for (char c : cifre)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  std::memcpy(PasswordPredefinita, cifre.c_str(), 5);
  return true;
}

}  // namespace host
