// Battery endurance test: the clock and a running pass count once a second,
// and at every full minute one line appended to BATTERIA.TXT, so that the
// last line of the log tells the last minute the terminal reached.
#include <cstdint>
#include <ctime>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "shell/grafica.h"
#include "store/nomi_file.h"
#include "terminal/funzioni.h"
#include "tools/tools.h"

namespace {

// Each line is appended and the file closed, synced to disk, before the
// test goes on. False when the line could not be written.
bool ChiudiLog(dos::File& log, bool scritto) {
  if (!log.Aperto()) return false;
  return log.Sincronizza() && log.Chiudi() && scritto;
}

// Row 8, until the next minute mark blanks the display: the log is missing
// a line.
void AvvisoLogNonScritto() {
  MostraSuggerimento(RigaUltima<"ERRORE BATTERIA.TXT">());
  BeepAllarme();
}

}  // namespace

void TestBatteria() {
  int32_t i = 0;
  int16_t Minuti = 0;
  int16_t UltimoSecondo = -1;
  int16_t UltimoTasto = 0;

  VisualizzaCursore(0);
  AttivaSmallFont();

  {
    const std::tm ora = OraLocale();
    dos::File log;
    const bool scritto = log.Apri(FILE_BATTERIA, dos::Modo::Aggiunta) && log.Stampa(
        " Ora: %02d:%02d:%02d Data:%02d %s %02d i=%09ld Minuto:%03d (INIZIO TEST)\n",
        ora.tm_hour, ora.tm_min, ora.tm_sec, ora.tm_mday, nm[ora.tm_mon], ora.tm_year + 1900,
        static_cast<long>(i), static_cast<int>(Minuti));
    if (!ChiudiLog(log, scritto)) AvvisoLogNonScritto();
  }

  while (UltimoTasto != TASTO_ESC) {
    if (kbhit()) UltimoTasto = static_cast<int16_t>(getch());
    const std::tm ora = OraLocale();
    ++i;
    if (ora.tm_sec == UltimoSecondo) continue;

    bool scritto = true;
    if (ora.tm_sec == 0) {
      ++Minuti;
      SchermataVuota();
      dos::File log;
      scritto = log.Apri(FILE_BATTERIA, dos::Modo::Aggiunta) && log.Stampa(
          " Ora: %02d:%02d:%02d Data:%02d %s %02d i=%09ld Minuto=%03d (%02d Ore %02d Min)\n",
          ora.tm_hour, ora.tm_min, ora.tm_sec, ora.tm_mday, nm[ora.tm_mon],
          ora.tm_year + 1900, static_cast<long>(i), static_cast<int>(Minuti), Minuti / 60,
          Minuti % 60);
      scritto = ChiudiLog(log, scritto);
      if (scritto) {
        Beeper(1, 1);
        Beeper(8, 1);
        Beeper(1, 1);
      }
      i = 0;
    }

    VaiA(INIZIO_SCHERMO);
    cprintf("Ora: %02d:%02d:%02d\nGiorno: %s %02d\nMese: %s \nAnno: %02d\ni=%05ld\nOre:%02d "
            "Min:%02d Sec:%02d",
            ora.tm_hour, ora.tm_min, ora.tm_sec, ng[ora.tm_wday], ora.tm_mday, nm[ora.tm_mon],
            ora.tm_year + 1900, static_cast<long>(i), Minuti / 60, Minuti % 60, ora.tm_sec);
    if (!scritto) AvvisoLogNonScritto();
    UltimoSecondo = static_cast<int16_t>(ora.tm_sec);
  }
}
