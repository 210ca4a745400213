// The script of a headless run: one event a line (keys, typed text, scans,
// serial bytes, waits, pace, scanner status, clock, screen dumps).
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace host {

struct Evento {
  enum class Tipo { Tasto, Scansione, Seriale, Attesa, Passo, Scanner, Orologio, Schermo };
  Tipo tipo;
  int riga = 0;           // line of the script
  int tasto = 0;          // Tasto
  std::string dati;       // Scansione, Seriale: the bytes
  uint64_t durata = 0;    // Attesa, Passo: microseconds
  uint8_t bl = 0, ah = 0, bh = 0;  // Scanner
  std::tm data{};         // Orologio
};

// Parses the whole script. On an error returns false with a message that
// names the line ("NAME:LINE: ...") and fills nothing else.
bool AnalizzaScript(const std::string& testo, const std::string& nome,
                    std::vector<Evento>* eventi, std::string* errore);

// "500ms", "3s", "4m", "1.5s", "250us", "2h" -> microseconds.
bool AnalizzaDurata(const std::string& testo, uint64_t* us);

// A key name of the script (ENT, ESC, BS, LEFT, RIGHT, F1..F8, #N, or one
// printable character) -> its key code.
bool AnalizzaTasto(const std::string& token, int* codice);

}  // namespace host
