/*
 * Checks whether a code may be stored, builds the bracketed record text, starts the editors of the
 * two input fields and shows the refusal notices. CodiceAmmesso judges length and characters;
 * ComponiRecord judges length alone, so a code meant for the file goes through CodiceAmmesso
 * first. MostraAvviso picks one of the fixed screens by its enum value, sounds the tones and holds
 * the program until a key comes.
 */
#include "acquisition/avvisi.h"

#include <cstring>

#include "input/input.h"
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
  // The 2 stands for the brackets, and >= keeps one byte for the closing zero, so at most 127
  // characters pass. The longest code and quantity, 100 + 23 + 2 with the LF, make 126 and fit.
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

uint8_t DigitaCodice(int16_t c, char* Codice) {
  // The 1 asks for alphanumeric entry; DigitaQuantita passes 0 there for a numeric field.
  return VaiConLaTastiera(c, Codice, 1, CAMPO_CODICE.colonna, CAMPO_CODICE.riga,
                          LUNGHEZZA_CAMPO_CODICE);
}

uint8_t DigitaQuantita(int16_t c, char* Quantita) {
  return VaiConLaTastiera(c, Quantita, 0, CAMPO_QUANTITA.colonna, CAMPO_QUANTITA.riga,
                          LUNGHEZZA_CAMPO_QUANTITA);
}

namespace {

void AvvisoCodiceNonValido() {
  static constexpr Schermata Righe = {
      Riga<" !!! Attenzione !!! ">(),
      Riga<"╔══════════════════╗">(),
      Riga<"║ Codice non valido║">(),
      Riga<"║  NON MEMORIZZATO ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"                    ">(),
      Riga<"   Premi un tasto   ">(),
      RigaUltima<"   per continuare  ">(),
  };
  MostraSchermata(Righe);
}

void AvvisoArchivioPieno() {
  static constexpr Schermata Righe = {
      Riga<" !!! Attenzione !!! ">(),
      Riga<"╔══════════════════╗">(),
      Riga<"║  Archivio pieno  ║">(),
      Riga<"║ 32767 Record MAX ║">(),
      Riga<"║  NON MEMORIZZATO ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"   Premi un tasto   ">(),
      RigaUltima<"   per continuare  ">(),
  };
  MostraSchermata(Righe);
}

void AvvisoQuantitaEccessiva() {
  static constexpr Schermata Righe = {
      Riga<" !!! Attenzione !!! ">(),
      Riga<"╔══════════════════╗">(),
      Riga<"║Quantità eccessiva║">(),
      Riga<"║  NON MEMORIZZATO ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"                    ">(),
      Riga<"   Premi un tasto   ">(),
      RigaUltima<"   per continuare  ">(),
  };
  MostraSchermata(Righe);
}

void AvvisoBloccoNonLeggibile() {
  static constexpr Schermata Righe = {
      Riga<" !!! Attenzione !!! ">(),
      Riga<"╔══════════════════╗">(),
      Riga<"║ KEYLOCK.TXT non  ║">(),
      Riga<"║ valido: tastiera ║">(),
      Riga<"║     sbloccata    ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<"   Premi un tasto   ">(),
      RigaUltima<"   per continuare  ">(),
  };
  MostraSchermata(Righe);
}

}  // namespace

void MostraAvviso(Avviso avviso) {
  // The scanner is still off on return, so a caller that goes on reading switches it on again, as
  // RifiutaLettura does.
  AttivaScanner(0);
  VisualizzaCursore(0);
  switch (avviso) {
    case Avviso::CodiceNonValido: AvvisoCodiceNonValido(); break;
    case Avviso::ArchivioPieno: AvvisoArchivioPieno(); break;
    case Avviso::QuantitaEccessiva: AvvisoQuantitaEccessiva(); break;
    case Avviso::BloccoNonLeggibile: AvvisoBloccoNonLeggibile(); break;
  }
  if (avviso == Avviso::BloccoNonLeggibile)
    BeepAttenzione();
  else
    BeepAllarme();
  // The key's value is dropped: it ends the wait and is not passed on to the screen behind the
  // notice.
  getch();
}
