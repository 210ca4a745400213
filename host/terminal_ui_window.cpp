/*
 * Builds the empty frame once, on the first call, and hands out the same rows after that.
 */
#include "host/terminal_ui_window.h"


namespace host::ui {

const std::vector<std::string>& Bezel() {
  static const std::vector<std::string> rows = [] {
    auto Repeat = [](const char* s, int n) {
      std::string r;
      for (int i = 0; i < n; ++i) r += s;
      return r;
    };
    std::vector<std::string> r;
    // Between the corners stand 10 + 7 + 9 = 26 columns, so 28 in all, as in the rows below.
    r.push_back("\u2554" + Repeat("\u2550", 10) + " VI630 " + Repeat("\u2550", 9) + "\u2557");
    r.push_back("\u2551  \u250C" + Repeat("\u2500", 20) + "\u2510  \u2551");
    // Four columns precede the blanks, matching kXCells.
    for (int i = 0; i < 8; ++i) r.push_back("\u2551  \u2502" + std::string(20, ' ') + "\u2502  \u2551");
    r.push_back("\u2551  \u2514" + Repeat("\u2500", 20) + "\u2518  \u2551");
    r.push_back("\u2551" + std::string(26, ' ') + "\u2551");
    r.push_back("\u255A" + Repeat("\u2550", 26) + "\u255D");
    return r;
  }();
  return rows;
}

}  // namespace host::ui
