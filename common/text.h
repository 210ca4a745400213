// Word wrapping for the help texts of both PC programs.
//
// Header only, with no other include of the project: every layer of the PC
// side may use it.
#pragma once
#include <string>
#include <string_view>

namespace common {

// `text` word-wrapped to `width` columns, for a place where the first line
// starts at column `first` and every line after it is indented by `indent`
// blanks. Words are separated by blanks (a run of them counts as one); a
// word longer than a line stands alone on its own. No line end after the
// last line.
inline std::string WrapWords(std::string_view text, size_t first, size_t indent, size_t width) {
  std::string out;
  size_t column = first;
  bool any = false;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i == start) break;
    const std::string_view word = text.substr(start, i - start);
    if (any && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (any) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    any = true;
  }
  return out;
}

}  // namespace common
