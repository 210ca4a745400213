// What the simulated terminal's serial port is wired to, from --serial SPEC,
// and the Kermit server that serves a real line.
#pragma once
#include <memory>
#include <string>

#include "vi630/terminale.h"

namespace host {

// none | script | pty | DEVICE | tcp:HOST:PORT | tcp-listen:PORT
std::unique_ptr<vi630::Collegamento> ApriCollegamento(const std::string& spec,
                                                       std::string* errore);

// Wires the terminal's Kermit server mode: on a real line a confined Kermit
// server serves `directory`; on a scripted or unconnected line the mode ends
// at once.
void ImpostaKermit(vi630::Terminale& t, vi630::Collegamento* linea, const std::string& directory);

}  // namespace host
