/*
 * Translates curses input into commands for the terminal, and recognises the terminal's current
 * screen by its text to say what its keys do. CommandForKey depends on nothing but its arguments;
 * ScreenKeys searches a fixed table and stops at the first match, and ShowsEndOfProgram tests for
 * one of those screens. The end-of-program text and the Kermit lines are shared constants, so the
 * table and the functions that use them agree.
 */
#include "host/terminal_ui_keys.h"

#include <curses.h>

#include "host/terminal_ui_text.h"

namespace host::ui {

namespace {
// The keys of a Kermit hand-over, in the legend.
constexpr const char* kKermitKeys[2] = {"start the PC's Kermit once the row below says ready",
                                        "the PC client's FINISH or ESC ends it"};
// The end-of-program screen's first line of keys, when the file is not known.
constexpr const char* kFileNotWritten = "a file could not be written";
// ShowsEndOfProgram wants the whole row equal to this, while the table in ScreenKeys accepts it
// anywhere in row 3.
constexpr const char* kEndOfProgramRow3 = "uscire dal programma";
}  // namespace

// Key codes and characters are told apart by the flag, not by the number, so each kind has its own
// switch. Whatever neither the switches nor the ranges cover gives the default KeyCommand,
// Action::None.
KeyCommand CommandForKey(unsigned key, bool isFunctionKey) {
  if (isFunctionKey) {
    switch (key) {
      case KEY_ENTER: return {Action::Key, 13};
      case KEY_BACKSPACE: return {Action::Key, 8};
      case KEY_LEFT: return {Action::Key, 17};
      case KEY_RIGHT: return {Action::Key, 16};
      case KEY_RESIZE: return {Action::Resize, 0};
      default: break;
    }
    // F1 to F8 become 134 to 141 in order: F3 is 134 + 2 = 136. This relies on KEY_F numbering its
    // keys consecutively.
    if (key >= static_cast<unsigned>(KEY_F(1)) && key <= static_cast<unsigned>(KEY_F(8)))
      return {Action::Key, 134 + static_cast<int>(key - KEY_F(1))};
    if (key == static_cast<unsigned>(KEY_F(9))) return {Action::OpenScanPrompt, 0};
    if (key == static_cast<unsigned>(KEY_F(10))) return {Action::Key, 27};
    return {};
  }
  switch (key) {
    case '\r':
    case '\n': return {Action::Key, 13};
    // Esc is not passed on as its own character 27, because 27 is the end code, reached by F10 or
    // Ctrl-X.
    case 0x1b: return {Action::Key, 132};  // Esc: ESC
    case 0x7f:
    case 0x08: return {Action::Key, 8};
    case 0x18: return {Action::Key, 27};   // Ctrl-X: the end code
    case 0x13: return {Action::OpenScanPrompt, 0};  // Ctrl-S
    case 0x0e: return {Action::ShowNotes, 0};       // Ctrl-N
    case 0x03: return {Action::Interrupt, 0};       // Ctrl-C
    default: break;
  }
  // Printable ASCII keeps its own number; 0x7f was taken above as backspace, and characters beyond
  // ASCII are ignored.
  if (key >= 0x20 && key < 0x7f) return {Action::Key, static_cast<int>(key)};
  return {};
}

const std::vector<std::string>& Legend() {
  static const std::vector<std::string> rows = {
      "PC: Enter=ENT Esc=ESC Bksp=BS F9/^S=scan F10/^X=27 ^C=quit",
  };
  return rows;
}

bool ShowsEndOfProgram(const std::vector<std::string>& rows) {
  // The size test must come first: with fewer than three rows, rows[2] would be out of bounds.
  return rows.size() >= 3 && rows[2] == kEndOfProgramRow3;
}

std::vector<std::string> ScreenKeys(const std::vector<std::string>& rows,
                                    const std::string& unwritable) {
  // The screens by a text they show: in a given row (from 1), or in any row
  // (0). The first entry that matches wins, so the more particular come
  // first.
  struct Entry {
    int row;
    const char* text;
    // The second may be "" but must not be left out: it would then be null, and ScreenKeys reads
    // its first character.
    const char* keys[2];
  };
  static constexpr const char* kAcquisition[2] = {
      "F1 delete  F2 manual code  F3 modify  F4 search",
      "F8 lock keyboard  ESC end  \u2190 \u2192 browse  0-9 quantity"};
  // Order matters where texts overlap: a row with "Inserimento  MANUALE" also contains
  // "Inserimento", so the manual entry stands before the plain one, and "Premi un", sought in any
  // row, stands last.
  static const Entry kTable[] = {
      {3, "Velmo v4.33 Bis", {"1 acquisition  2 download to PC  3 clear the readings",
                              "4 Tools  F10 (27) end the program"}},
      {3, "Please Enter", {"type the password  ENT confirm  F4 leave",
                           "(no key erases: a wrong key, start again)"}},
      {1, "Inserimento  MANUALE", {"type the code  ENT store it  BS clear  ESC cancel", ""}},
      {8, "F8 - Attiva Tasti", {"keyboard locked: scans are stored", "F8 unlock  ESC end"}},
      {1, "Inserimento", {kAcquisition[0], kAcquisition[1]}},
      // A code of more than 120 characters, shown from row 3, scrolls the
      // acquisition screen up by a row until it is drawn again.
      {1, "CODICE A BARRE", {kAcquisition[0], kAcquisition[1]}},
      {1, "CANCELLAZIONE DATO", {"1 delete the record shown  0 keep it", ""}},
      {2, "del Codice a Barre", {"scan or type the new code  ENT keep the code",
                                 "ESC keep the code"}},
      {1, "Errore sul carattere", {"any key continues (the quantity stays as it was)", ""}},
      {2, "Digita la Quantit", {"0-9 type the new quantity  ENT or ESC keep it", ""}},
      {1, "RICERCA", {"scan or type the code to find  ENT search", "ESC cancel"}},
      {2, "Premi F8", {"F8 lock or unlock the keyboard", "any other key: no change"}},
      {5, "Seleziona:", {"1 Kermit server  2 raw send (terminal program)",
                         "3 framed transfer (velmo-receive)  ESC back"}},
      {2, "ELIMINAZIONE", {"1 clear the readings (kept as INUTILE.000)", "0 keep them"}},
      {8, "F4 - Setup", {"any key starts the send",
                         "F4 settings: pauses and end-of-record byte"}},
      {2, "Personalizzazione", {"0-9 new value  ENT confirm  BS clear  ESC keep",
                                "fields: pause per byte, per record, end byte"}},
      {4, "Invio in Corso", {"ESC stop the send", "F1 send the rest without pauses"}},
      {6, "Attesa collegamento", {"waiting for the PC (velmo-receive frame)", "ESC stop"}},
      {5, "Attesa Esito PC", {"waiting for the PC's verdict", "ESC stop"}},
      {1, "Men\u00f9 TOOLS", {"1 barcode analysis  2 send files  3 battery test",
                              "4 Kermit  6 clock  7 serial test  9 end  ESC back"}},
      {5, "Seleziona il File", {"1 LETTURE.TXT  2 BATTERIA.TXT  3 both", "ESC back"}},
      {5, "Setup VOLUME", {"6 next volume level  7 sound on  8 sound off", "ESC back"}},
      {0, "Carattere ->", {"any key: next character", "ESC end the listing"}},
      {2, "Tipo Barcode", {"scan a code  F3 debug listing  F2 normal", "ESC back"}},
      {2, "Giorno:", {"battery test: a line a minute in BATTERIA.TXT", "ESC stop"}},
      {2, "FINE SERIALTEST", {"any key: back to the Tools", ""}},
      {0, "RICEZIONE ED INVIO", {"keys go to the PC, bytes from it are listed", "ESC end"}},
      {0, "Inviato:[", {"keys go to the PC, bytes from it are listed", "ESC end"}},
      {0, "Ricevuto:[", {"keys go to the PC, bytes from it are listed", "ESC end"}},
      {7, "Kermit Server Mode", {kKermitKeys[0], kKermitKeys[1]}},
      {3, kEndOfProgramRow3, {kFileNotWritten, "any key ends the program (^N: why)"}},
      {0, "Premi un", {"any key continues", ""}},
  };
  for (const Entry& e : kTable) {
    bool found = false;
    // Rows count from 0 here and from 1 in the table, hence r + 1. An entry whose row the display
    // lacks does not match.
    for (size_t r = 0; r < rows.size() && !found; ++r)
      found = (e.row == 0 || static_cast<size_t>(e.row) == r + 1) &&
              rows[r].find(e.text) != std::string::npos;
    if (!found) continue;
    std::vector<std::string> out{e.keys[0]};
    // Compares pointers, not text: the table entry holds this very constant. The name is clipped
    // to 56 - 22 = 34 characters, which with the 21 that follow makes at most 55, within
    // kKeysWidth.
    if (e.keys[0] == kFileNotWritten && !unwritable.empty())
      out[0] = Clip(unwritable, kKeysWidth - 22) + " could not be written";
    // An empty second text adds no line, so a known screen gives one or two.
    if (*e.keys[1]) out.push_back(e.keys[1]);
    return out;
  }
  return {};
}

std::vector<std::string> KermitKeys() { return {kKermitKeys[0], kKermitKeys[1]}; }

}  // namespace host::ui
