// The interactive terminal's keys: what each PC key means, the legend of
// the PC keys, and what the keys do on each screen the terminal shows.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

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

// What the keys do during a hand-over, whatever the display shows (the
// Tools menu hands over without a screen of its own).
std::vector<std::string> KermitKeys();

}  // namespace host::ui
