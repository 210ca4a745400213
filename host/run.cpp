#include "host/run.h"

#include <cctype>
#include <cstring>

#include "host/kermit.h"
#include "platform/dosfile.h"
#include "shell/velmo_ht.h"

namespace host {

std::unique_ptr<vi630::Collegamento> ApriCollegamento(const std::string& spec,
                                                       std::string* errore) {
  if (spec == "script") return std::make_unique<serial::LineaNulla>(spec);
  return serial::ApriLinea(spec, errore);
}

void ImpostaKermit(vi630::Terminale& t, vi630::Collegamento* linea, const std::string& directory,
                   uint64_t idleLimit) {
  RemoveOrphanSnapshots();
  if (!linea || !linea->TempoReale()) return;  // no client can reach a scripted or unconnected line
  linea->nota = [&t](const std::string& n) { t.Nota(n); };
  t.kermit.servi = [linea, directory, idleLimit](vi630::Terminale& terminale) {
    KermitOptions o;
    o.idleLimit = idleLimit;
    o.inputFds = terminale.fdIngresso;
    o.turn = [&terminale](const KermitStatus& s, bool input) {
      terminale.kermit.bytes = s.bytes;
      terminale.kermit.silence = s.silence;
      if (input) terminale.ingressoPronto = true;
      return terminale.kermit.Turn(terminale);
    };
    KermitOutcome e = ServiKermit(*linea, directory, o);
    terminale.Nota(e.note);
    // SIGINT, SIGTERM or SIGHUP: the program ends now, its outputs closed.
    if (e.end == KermitEnd::Signal) throw vi630::FineDelProgramma{128 + e.signal, "interrupted"};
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
  // What is still in the transmit buffer goes out before the run ends, and
  // the file layer's last notes with it.
  t.seriale.Svuota(t);
  dos::ConsegnaNote();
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
