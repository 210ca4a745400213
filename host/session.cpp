#include "host/session.h"

#include <cstring>

#include "host/run.h"
#include "host/script_driver.h"
#include "platform/dosfile.h"
#include "shell/velmo_ht.h"

namespace host {

RisultatoSessione Esegui(const OpzioniSessione& o, std::function<int()> programma) {
  RisultatoSessione r;
  Script script;
  std::vector<std::string> errori;
  if (!ParseScript(o.script, o.nomeScript, &script, &errori)) {
    for (const std::string& e : errori) r.errore += (r.errore.empty() ? "" : "\n") + e;
    r.stato = 2;
    return r;
  }
  char passwordPrima[5];
  std::memcpy(passwordPrima, PasswordPredefinita, 5);
  if (!o.passwordPredefinita.empty() && !ImpostaPasswordPredefinita(o.passwordPredefinita)) {
    r.stato = 2;
    r.errore = "the default password must be four digits";
    return r;
  }

  vi630::Terminale t;
  t.orologio.Avvia(false);
  ScriptDriver pilota(std::move(script), [&](const std::string& s) { r.schermi += s; });
  pilota.serialFromScript = o.seriale != "none";
  t.sorgente = &pilota;
  if (o.traccia)
    t.traccia = [&](const std::string& l) {
      r.traccia += l;
      r.traccia += '\n';
    };
  t.nota = [&](const std::string& n) {
    r.note += n;
    r.note += '\n';
  };
  t.seriale.registraInviato = [&](uint8_t b) { r.inviati.push_back(b); };
  serial::LineaNulla linea(o.seriale);
  t.seriale.linea = &linea;
  dos::ImpostaDirectory(o.directory);

  std::string messaggio;
  r.stato = CorriProgramma(t, programma, &messaggio);
  if (!messaggio.empty()) r.note += messaggio + "\n";

  for (int i = 0; i < 8; ++i) {
    r.righe[i] = t.display.RigaUtf8(i + 1);
    for (int c = 0; c < 20; ++c) r.celle[i][c] = t.display.celle[i][c];
  }
  r.colonna = t.display.colonna;
  r.riga = t.display.riga;
  r.cursoreVisibile = t.display.cursoreVisibile;
  r.secondi = static_cast<double>(t.orologio.adesso) / 1e6;
  std::memcpy(PasswordPredefinita, passwordPrima, 5);
  return r;
}

}  // namespace host
