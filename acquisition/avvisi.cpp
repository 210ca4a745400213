#include "acquisition/avvisi.h"

#include <cstring>

#include "platform/console.h"
#include "shell/grafica.h"
#include "terminal/funzioni.h"

bool CodiceAmmesso(const char* Codice) {
  size_t n = std::strlen(Codice);
  if (n == 0 || n > LUNGHEZZA_MASSIMA_CODICE) return false;
  return std::strpbrk(Codice, "[]\r\n\x1A") == nullptr;
}

bool ComponiRecord(char (&Record)[128], const char* Codice, const char* Quantita, bool FineRiga) {
  size_t c = std::strlen(Codice), q = std::strlen(Quantita);
  if (c + q + 2 + (FineRiga ? 1 : 0) >= sizeof Record) {
    Record[0] = 0;
    return false;
  }
  char* p = Record;
  *p++ = '[';
  std::memcpy(p, Codice, c);
  p += c;
  *p++ = ']';
  std::memcpy(p, Quantita, q);
  p += q;
  if (FineRiga) *p++ = '\n';
  *p = 0;
  return true;
}

namespace {

const char* const SchermataCodiceNonValido[8] = {
    Riga<" !!! Attenzione !!! ">(),
    Riga<"╔══════════════════╗">(),
    Riga<"║ Codice non valido║">(),
    Riga<"║  NON MEMORIZZATO ║">(),
    Riga<"╚══════════════════╝">(),
    Riga<"                    ">(),
    Riga<"   Premi un tasto   ">(),
    RigaUltima<"   per continuare  ">(),
};

const char* const SchermataArchivioPieno[8] = {
    Riga<" !!! Attenzione !!! ">(),
    Riga<"╔══════════════════╗">(),
    Riga<"║  Archivio pieno  ║">(),
    Riga<"║ 32767 Record MAX ║">(),
    Riga<"║  NON MEMORIZZATO ║">(),
    Riga<"╚══════════════════╝">(),
    Riga<"   Premi un tasto   ">(),
    RigaUltima<"   per continuare  ">(),
};

const char* const SchermataQuantitaEccessiva[8] = {
    Riga<" !!! Attenzione !!! ">(),
    Riga<"╔══════════════════╗">(),
    Riga<"║Quantità eccessiva║">(),
    Riga<"║  NON MEMORIZZATO ║">(),
    Riga<"╚══════════════════╝">(),
    Riga<"                    ">(),
    Riga<"   Premi un tasto   ">(),
    RigaUltima<"   per continuare  ">(),
};

const char* const SchermataBloccoNonLeggibile[8] = {
    Riga<" !!! Attenzione !!! ">(),
    Riga<"╔══════════════════╗">(),
    Riga<"║ KEYLOCK.TXT non  ║">(),
    Riga<"║ valido: tastiera ║">(),
    Riga<"║     sbloccata    ║">(),
    Riga<"╚══════════════════╝">(),
    Riga<"   Premi un tasto   ">(),
    RigaUltima<"   per continuare  ">(),
};

}  // namespace

void MostraAvviso(Avviso avviso) {
  AttivaScanner(0);
  VisualizzaCursore(0);
  switch (avviso) {
    case Avviso::CodiceNonValido: MostraSchermata(SchermataCodiceNonValido); break;
    case Avviso::ArchivioPieno: MostraSchermata(SchermataArchivioPieno); break;
    case Avviso::QuantitaEccessiva: MostraSchermata(SchermataQuantitaEccessiva); break;
    case Avviso::BloccoNonLeggibile: MostraSchermata(SchermataBloccoNonLeggibile); break;
  }
  if (avviso == Avviso::BloccoNonLeggibile)
    BeepAttenzione();
  else
    BeepAllarme();
  getch();
}
