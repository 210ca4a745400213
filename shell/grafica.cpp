// The fixed screens, the row conventions, the beep patterns and the day and
// month names.
#include "shell/grafica.h"

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/program.h"
#include "terminal/funzioni.h"

const char* const RigaFornitore = Riga<" Velmo Data Systems ">();

const char* const ng[7] = {cp437t<"Domenica">, cp437t<"Lunedì">,  cp437t<"Martedì">,
                           cp437t<"Mercoledì">, cp437t<"Giovedì">, cp437t<"Venerdì">,
                           cp437t<"Sabato">};

const char* const nm[12] = {cp437t<"Gennaio">, cp437t<"Febbraio">,  cp437t<"Marzo">,
                            cp437t<"Aprile">,  cp437t<"Maggio">,    cp437t<"Giugno">,
                            cp437t<"Luglio">,  cp437t<"Agosto">,    cp437t<"Settembre">,
                            cp437t<"Ottobre">, cp437t<"Novembre">, cp437t<"Dicembre">};

void MostraSchermata(const char* const Righe[8]) {
  gotoxy(1, 1);
  for (int i = 0; i < 8; ++i) cputs(Righe[i]);
}

void SostituisciRighe(int riga, std::initializer_list<const char*> testi) {
  gotoxy(1, riga);
  for (const char* t : testi) cputs(t);
}

void Menu() {
  static const Schermata menu = {
      RigaFornitore,
      Riga<"--------------------">(),
      Riga<"   Velmo v4.33 Bis  ">(),
      Riga<"--------------------">(),
      Riga<"  1)  Acquisisci    ">(),
      Riga<"  2) Scarica a PC   ">(),
      Riga<"  3)   Elimina      ">(),
      RigaUltima<"  4)  Menù Tools   ">(),
  };
  MostraSchermata(menu);
}

void SchermataFineProgramma() {
  static const Schermata fine = {
      Riga<" *** ATTENZIONE *** ">(),
      Riga<"  Ora è necessario  ">(),
      Riga<"uscire dal programma">(),
      Riga<"Per il riavvio succ.">(),
      Riga<" scegliere  1.RUN e ">(),
      Riga<" dare ENT SCAN dopo ">(),
      Riga<"  aver selezionato  ">(),
      RigaUltima<"il software coretto">(),
  };
  MostraSchermata(fine);
  getch();
}

void FineProgrammaPerFile(const char* NomeDelFile) {
  // The reason is taken now, before the screen waits for a key.
  dos::FissaMotivoFine(NomeDelFile);
  SchermataFineProgramma();
  TerminaProgrammaFileNonScrivibile(NomeDelFile);
}

void SchermataAcquisizione(int16_t RecordAttuale, int16_t TotaleRecord) {
  static const Schermata acquisizione = {
      Riga<"    Inserimento     ">(),
      Riga<"   CODICE A BARRE   ">(),
      Riga<"                    ">(),
      Riga<"                    ">(),
      Riga<" Quantità:          ">(),
      Riga<"                    ">(),
      Riga<" Record #:          ">(),
      RigaUltima<" <-   ESC-Esci   ->">(),
  };
  MostraSchermata(acquisizione);
  gotoxy(11, 7);
  cprintf("%03d di %03d", RecordAttuale + 1, TotaleRecord);
  gotoxy(1, 3);
}

void VideataScaricoDati() {
  static const Schermata scarico = {
      Riga<"╔══════════════════╗">(),
      Riga<"║ SCARICO DATI dal ║">(),
      Riga<"║ TERMINALE  al PC ║">(),
      Riga<"╚══════════════════╝">(),
      Riga<" >>>>>>>>><<<<<<<<< ">(),
      Riga<"   Elaborazione in  ">(),
      Riga<"    corso ......    ">(),
      RigaUltima<" <<<<<<<<<>>>>>>>>>">(),
  };
  MostraSchermata(scarico);
}

void SuonaSequenza(std::initializer_list<Tono> toni, int volte) {
  for (int v = 0; v < volte; ++v)
    for (const Tono& t : toni) Beeper(t.Frequenza, t.Durata);
}

void BeepAttenzione() { SuonaSequenza({{5, 1}, {6, 1}}); }
void BeepQuantitaChiusa() { SuonaSequenza({{3, 1}, {4, 1}}); }
void BeepCicloAvanti() { SuonaSequenza({{1, 1}, {6, 1}}); }
void BeepCicloIndietro() { SuonaSequenza({{6, 1}, {1, 1}}); }
void BeepNonTrovato() { SuonaSequenza({{1, 1}, {6, 1}}, 2); }
void BeepCarattereErrato() { SuonaSequenza({{1, 1}, {6, 1}}, 3); }
void BeepAllarme() { SuonaSequenza({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}, 3); }
void BeepFineProgramma() {
  for (signed char d = 0; d <= 8; ++d) Beeper(d, 1);
}
