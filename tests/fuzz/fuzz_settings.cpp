// The small settings files read leniently by the program, with any contents:
//  - RITARDO.TXT and FINEREC.TXT through the raw download's start screen and
//    its settings screen (F4), whose fields show the values read, checked
//    against the reading rules;
//  - PASSWORD.TXT through the password check: typing the expected password
//    (the first line, at most 18 characters) must open the Tools;
//  - KEYLOCK.TXT and LETTURE.TXT through the acquisition's entry, which
//    shows the lock notice, counts the records and shows the last one.
// Input: selector, then the file's contents.
#include <cstdio>
#include <cstring>
#include <string>

#include "acquisition/acquisition.h"
#include "download/download.h"
#include "input/input.h"
#include "platform/cp437.h"
#include "tests/fuzz/fuzz_comune.h"
#include "tools/tools.h"

namespace {

std::string Visibile(const std::string& grezzo) {
  std::string v;
  for (unsigned char c : grezzo) {
    if (c == 0x1A) break;
    if (c != '\r') v.push_back(static_cast<char>(c));
  }
  return v;
}

std::string Sovrapponi(std::string riga, size_t colonna, const std::string& testo) {
  for (size_t i = 0; i < testo.size() && colonna + i < riga.size(); ++i) riga[colonna + i] = testo[i];
  return riga;
}

// Rows 4 to 6 of a screen dump (the last one in `schermi`).
std::string RigaDelDump(const std::string& schermi, int riga) {
  size_t inizio = schermi.rfind("--- screen");
  if (inizio == std::string::npos) return {};
  size_t p = inizio;
  for (int r = 0; r < riga; ++r) {
    p = schermi.find('\n', p);
    if (p == std::string::npos) return {};
    ++p;
  }
  size_t fine = schermi.find('\n', p);
  if (fine == std::string::npos || fine < p + 2) return {};
  return schermi.substr(p + 1, fine - p - 2);  // without the bars
}

void Ritardi(const std::string& ritardo, const std::string& finerec, bool conRitardo, bool conFine) {
  fuzz::Metti("RITARDO.TXT", ritardo);
  if (!conRitardo) std::remove((fuzz::Cartelle().dir + "/RITARDO.TXT").c_str());
  fuzz::Metti("FINEREC.TXT", finerec);
  if (!conFine) std::remove((fuzz::Cartelle().dir + "/FINEREC.TXT").c_str());

  // The reading rules.
  int16_t carattere = 50, record = 22000, fine = 13;
  if (conRitardo) {
    char cifre[6] = {};
    int k = 0;
    for (char c : Visibile(ritardo)) {
      if (c >= '0' && c <= '9') {
        if (k < 5) cifre[k++] = c;
      } else if (c == ';' || c == ':') {
        cifre[k] = 0;
        (c == ';' ? carattere : record) = InteroDaStringa(cifre);
        k = 0;
      }
    }
  }
  if (conFine) {
    char cifre[5] = {};
    int k = 0;
    for (char c : Visibile(finerec)) {
      if (k == 4) break;
      if (c >= '0' && c <= '9') cifre[k++] = c;
    }
    int16_t v = InteroDaStringa(cifre);
    fine = v >= 0 && v <= 255 ? v : 13;
  }

  auto r = fuzz::Corri("key F4\nscreen\nkey ESC\nkey ESC\nkey ESC\nkey ENT\nkey ENT\n",
                       [] { ScaricaDatiNuova("LETTURE1.TXT"); return 0; });
  if (r.status != 0 && r.status != 3) fuzz::Trovato("the raw download ended the run oddly");
  if (RigaDelDump(r.screens, 2).find("Personalizzazione") == std::string::npos)
    fuzz::Trovato("F4 on the raw download's start screen did not open the settings");
  char testo[16];
  std::snprintf(testo, sizeof testo, "%d", carattere);
  std::string atteso = Sovrapponi(" Delay Caratt._____ ", 14, testo);
  if (RigaDelDump(r.screens, 4) != atteso) fuzz::Trovato("Delay Caratt. differs from RITARDO.TXT");
  std::snprintf(testo, sizeof testo, "%d", record);
  atteso = Sovrapponi(" Delay Record _____ ", 14, testo);
  if (RigaDelDump(r.screens, 5) != atteso) fuzz::Trovato("Delay Record differs from RITARDO.TXT");
  std::snprintf(testo, sizeof testo, "%03d", fine);
  atteso = Sovrapponi(" Fine Record  ___   ", 14, testo);
  if (RigaDelDump(r.screens, 6) != atteso) fuzz::Trovato("Fine Record differs from FINEREC.TXT");
  // Every field cancelled: the settings files are as they were.
  bool esiste;
  if (conRitardo && fuzz::Prendi("RITARDO.TXT", &esiste) != ritardo) fuzz::Trovato("RITARDO.TXT changed");
  if (conFine && fuzz::Prendi("FINEREC.TXT", &esiste) != finerec) fuzz::Trovato("FINEREC.TXT changed");
}

void Password(const std::string& contenuto) {
  fuzz::Metti("PASSWORD.TXT", contenuto);
  // The expected password: the first line, at most 18 characters, as a C text.
  std::string v = Visibile(contenuto);
  std::string attesa;
  if (v.empty()) {
    attesa = "1234";
  } else {
    for (size_t i = 0; i < v.size() && i < 18; ++i) {
      if (v[i] == '\n') break;
      attesa.push_back(v[i]);
    }
    attesa = attesa.c_str();
  }
  std::string script = "pace 0\n";
  bool scrivibile = true;
  for (unsigned char c : attesa) {
    if (c == 137) scrivibile = false;  // F4 would cancel the entry
    script += "key #" + std::to_string(c) + "\n";
  }
  script += "key ENT\n";
  int16_t esito = -1;
  char buffer[DIMENSIONE_PASSWORD] = "1234";
  auto r = fuzz::Corri(script, [&] {
    esito = PasswordOk(buffer);
    return 0;
  });
  if (r.status != 0 && r.status != 3) fuzz::Trovato("the password check ended the run oddly");
  if (std::memchr(buffer, 0, sizeof buffer) == nullptr) fuzz::Trovato("the password buffer lost its end");
  if (r.rows[3].find("Password") == std::string::npos) fuzz::Trovato("no password screen");
  if (r.status == 0 && scrivibile && esito != 1)
    fuzz::Trovato("the first line of PASSWORD.TXT does not open the Tools");
}

void Acquisizione(const std::string& keylock, const std::string& letture) {
  if (!keylock.empty()) fuzz::Metti("KEYLOCK.TXT", keylock.substr(1));
  fuzz::Metti("LETTURE.TXT", letture);
  auto r = fuzz::Corri("key ENT\nkey ENT\nkey ESC\nkey ESC\nkey ESC\n", [] { return LeggiBarcode(); });
  if (r.status != 0 && r.status != 3) fuzz::Trovato("the acquisition's entry ended the run oddly");
  bool esiste;
  if (fuzz::Prendi("LETTURE.TXT", &esiste) != letture || !esiste)
    fuzz::Trovato("entering and leaving the acquisition changed LETTURE.TXT");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  if (n > 8192) return 0;
  fuzz::Lettore in(dati, n);
  const uint8_t scelta = in.Byte();
  fuzz::Svuota();
  switch (scelta % 3) {
    case 0: {
      std::string ritardo = in.Pezzo(64);
      std::string finerec = in.Resto();
      Ritardi(ritardo, finerec, (scelta & 0x10) == 0, (scelta & 0x20) == 0);
      break;
    }
    case 1:
      Password(in.Resto());
      break;
    case 2: {
      std::string keylock = in.Pezzo(8);
      Acquisizione(keylock, in.Resto());
      break;
    }
  }
  return 0;
}
