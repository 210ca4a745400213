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
enum class Action {
  None,            // not a key of the terminal: ignored
  Key,             // the terminal key `key`
  OpenScanPrompt,  // opens the scan prompt
  ShowNotes,       // shows the notes whole (Ctrl-N)
  Interrupt,       // ends the run at once (Ctrl-C)
  Resize,          // the window changed size
};
struct KeyCommand {
  Action action = Action::None;
  int key = 0;
};

// `key` as returned by wget_wch: a character, or a key code when
// `isFunctionKey` (KEY_CODE_YES).
KeyCommand CommandForKey(unsigned key, bool isFunctionKey);

// One line of the key legend each: the PC keys that stand for the
// terminal's.
const std::vector<std::string>& Legend();

// What the keys do on the screen the display shows (its rows, UTF-8), in
// up to two lines of at most kKeysWidth characters; empty when the
// screen is not one the table knows (a screen only passing by). On the
// end-of-program screen the first line names `unwritable`, the file that
// could not be written, when it is known.
inline constexpr size_t kKeysWidth = 56;
std::vector<std::string> ScreenKeys(const std::vector<std::string>& rows,
                                    const std::string& unwritable = "");
// Whether the rows are the end-of-program screen (a file could not be
// written; the next key ends the program).
bool ShowsEndOfProgram(const std::vector<std::string>& rows);

// A symbology a scan can be delivered with: the scanner's BL code and a name.
struct Symbology {
  uint8_t bl;
  const char* name;
};
const std::vector<Symbology>& Symbologies();
// Index of the default (EAN-13, the scanner's own default code 13h).
int DefaultSymbology();

// "57600 8N1", with the flow control when there is one ("9600 7E2 XON/XOFF").
std::string SettingsText(const vi630::PortSettings& s);
// "pty /dev/pts/4  57600 8N1  open  sent 12  received 0".
std::string SerialText(const vi630::SerialPort& p);
// "2024-06-01 14:03:22".
std::string TimeText(const std::tm& when);
// Whether a Kermit hand-over is being loaded: the terminal shows its Kermit
// screen and waits before it hands the line over, or the server is being
// started.
bool KermitLoading(const vi630::Terminal& t);
// The Kermit hand-over's phase, from the first instant: "Kermit server:
// loading…" (KermitLoading), "Kermit server: ready: start the PC's Kermit
// now" once the server takes the line, then "Kermit server: 1200 bytes,
// last packet 3 s ago" (the client's last byte). Empty when no hand-over is
// under way.
std::string KermitStatusText(const vi630::Terminal& t);
// What the keys do during a hand-over, whatever the display shows (the
// Tools menu hands over without a screen of its own).
std::vector<std::string> KermitKeys();

// UTF-8 text (a typed or piped code) in the terminal's code page 437: ASCII
// stays, other characters become their code page 437 byte, or '?' when it
// has none.
std::string Utf8ToCp437(const std::string& utf8);
// Number of characters (code points) of a UTF-8 text.
size_t Utf8Length(const std::string& utf8);
// The first `width` characters of a UTF-8 text.
std::string Clip(const std::string& utf8, size_t width);

// The window: the bezel with the display, then status, legend, note and the
// scan prompt, in a block of kWidth x kHeight characters.
inline constexpr int kWidth = 62;
inline constexpr int kHeight = 22;
inline constexpr int kBezelWidth = 28;
// Offsets inside the block.
inline constexpr int kXBezel = (kWidth - kBezelWidth) / 2;
inline constexpr int kXCells = kXBezel + 4, kYCells = 2;  // first display cell
inline constexpr int kYStatus = 14, kYKeys = 17, kYLegend = 19, kYNote = 20, kYPrompt = 21;

// The bezel around the display, row by row (kBezelWidth wide), without
// the display's cells (blanks) and the marker row's contents.
const std::vector<std::string>& Bezel();

}  // namespace host::ui
