// What the simulated terminal's serial port is wired to, from --serial SPEC,
// and the Kermit server that serves a real line.
#pragma once
#include <memory>
#include <string>

#include "vi630/terminale.h"

namespace host {

inline constexpr uint64_t kKermitIdleDefault = 10ull * 60 * 1'000'000;  // 10 minutes

// none | script | pty | DEVICE | tcp:HOST:PORT | tcp-listen:PORT
std::unique_ptr<vi630::Collegamento> ApriCollegamento(const std::string& spec,
                                                       std::string* errore);

// Wires the terminal's Kermit server mode: on a real line a confined Kermit
// server serves `directory` until the client's FINISH, ESC at the keypad, a
// signal (the program then ends), or `idleLimit` microseconds without a
// byte from the client (0: no limit); on a scripted or unconnected line the
// mode ends at once. Private copies that a killed run left behind are
// removed first, whatever the line.
void ImpostaKermit(vi630::Terminale& t, vi630::Collegamento* linea, const std::string& directory,
                   uint64_t idleLimit = kKermitIdleDefault);

}  // namespace host
