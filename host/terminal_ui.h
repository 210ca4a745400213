// Pieces of the interactive terminal that need no screen: what each PC key
// means, the texts of the status line and the legend, the symbologies a scan
// can be given, and the layout of the window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vi630/terminal.h"

namespace host::ui {

// What a key of the PC keyboard does.
enum class Azione {
  Nessuna,         // not a key of the terminal: ignored
  Tasto,           // the terminal key `tasto`
  ApriScansione,   // opens the scan prompt
  Interrompi,      // ends the run at once (Ctrl-C)
  Ridimensiona,    // the window changed size
};
struct Comando {
  Azione azione = Azione::Nessuna;
  int tasto = 0;
};

// `chiave` as returned by wget_wch: a character, or a key code when
// `funzione` (KEY_CODE_YES).
Comando DaChiave(unsigned chiave, bool funzione);

// One line of the key legend each: the PC keys that stand for the
// terminal's.
const std::vector<std::string>& Legenda();

// What the keys do on the screen the display shows (its rows, UTF-8), in
// up to two lines of at most kLarghezzaTasti characters; empty when the
// screen is not one the table knows (a screen only passing by).
inline constexpr size_t kLarghezzaTasti = 56;
std::vector<std::string> ScreenKeys(const std::vector<std::string>& rows);

// A symbology a scan can be delivered with: the scanner's BL code and a name.
struct Simbologia {
  uint8_t bl;
  const char* nome;
};
const std::vector<Simbologia>& Simbologie();
// Index of the default (EAN-13, the scanner's own default code 13h).
int SimbologiaPredefinita();

// "57600 8N1", with the flow control when there is one ("9600 7E2 XON/XOFF").
std::string TestoImpostazioni(const vi630::ImpostazioniSeriali& s);
// "pty /dev/pts/4  57600 8N1  open  sent 12  received 0".
std::string TestoSeriale(const vi630::PortaSeriale& p);
// "2024-06-01 14:03:22".
std::string TestoOra(const std::tm& quando);
// While the Kermit server mode runs: "Kermit server: 1200 bytes, last packet
// 3 s ago" (the client's last byte), or "..., no packet yet".
std::string KermitStatusText(const vi630::ServerKermit& k);

// UTF-8 text (a typed or piped code) in the terminal's code page 437: ASCII
// stays, other characters become their code page 437 byte, or '?' when it
// has none.
std::string InCp437(const std::string& utf8);
// Number of characters (code points) of a UTF-8 text.
size_t Larghezza(const std::string& utf8);
// The first `colonne` characters of a UTF-8 text.
std::string Taglia(const std::string& utf8, size_t colonne);

// The window: the bezel with the display, then status, legend, note and the
// scan prompt, in a block of kLarghezza x kAltezza characters.
inline constexpr int kLarghezza = 62;
inline constexpr int kAltezza = 22;
inline constexpr int kLarghezzaCornice = 28;
// Offsets inside the block.
inline constexpr int kXCornice = (kLarghezza - kLarghezzaCornice) / 2;
inline constexpr int kXCelle = kXCornice + 4, kYCelle = 2;  // first display cell
inline constexpr int kYStato = 14, kYTasti = 17, kYLegenda = 19, kYNota = 20, kYPrompt = 21;

// The bezel around the display, row by row (kLarghezzaCornice wide), without
// the display's cells (blanks) and the marker row's contents.
const std::vector<std::string>& Cornice();

}  // namespace host::ui
