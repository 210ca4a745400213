// One run of the program (or of any piece of the program logic) on a fresh
// simulated VI630, headless and in virtual time, driven by a script in the
// language of `velmo --script`. The velmo command and the unit tests both run
// through here.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

struct OpzioniSessione {
  std::string directory;                 // the terminal directory (must exist)
  std::string script;                    // script text
  std::string nomeScript = "script";     // for messages
  std::string passwordPredefinita;       // empty: the build setting
  std::string seriale = "script";        // none | script | pty | DEVICE | tcp:H:P | tcp-listen:P
  bool traccia = true;                   // collect the interrupt trace
};

struct RisultatoSessione {
  int stato = 0;                          // the velmo command's exit status
  std::string errore;                     // usage / script error message (stato 2)
  std::string schermi;                    // screen dumps, as --screens writes them
  std::string traccia;                    // trace, as --trace writes it
  std::vector<uint8_t> inviati;           // every byte transmitted on the serial port
  std::string note;                       // notes written to standard error
  std::array<std::string, 8> righe;       // the final display, UTF-8, 20 cells each
  std::array<std::array<uint8_t, 20>, 8> celle{};  // the final display, CP437 bytes
  int colonna = 1, riga = 1;              // final cursor position
  bool cursoreVisibile = false;
  double secondi = 0;                     // virtual time at the end
};

// Runs `programma` (by default the whole program) and returns what came out.
// A script that does not parse gives stato 2 and nothing runs.
RisultatoSessione Esegui(const OpzioniSessione& opzioni,
                         std::function<int()> programma = {});

}  // namespace host
