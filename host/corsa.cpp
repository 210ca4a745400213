#include "host/corsa.h"

#include <cctype>
#include <cstring>

#include "shell/velmo_ht.h"

namespace host {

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
  if (t.sorgente) {
    // What the script still had to observe looks at the final display; an
    // expectation that fails there fails the run, unless it already failed.
    try {
      t.sorgente->Fine(t);
    } catch (const vi630::FineDelProgramma& fine) {
      if (messaggio) *messaggio += (messaggio->empty() ? "" : "\n") + fine.messaggio;
      if (stato == 0) stato = fine.stato;
    }
  }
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
