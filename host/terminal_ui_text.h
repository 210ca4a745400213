// UTF-8 text at the interactive terminal: in the terminal's code page, its
// length and its first characters.
#pragma once
#include <cstddef>
#include <string>

namespace host::ui {

// UTF-8 text (a typed or piped code) in the terminal's code page 437: ASCII
// stays, other characters become their code page 437 byte, or '?' when it
// has none.
std::string Utf8ToCp437(const std::string& utf8);
// Number of characters (code points) of a UTF-8 text.
size_t Utf8Length(const std::string& utf8);
// The first `width` characters of a UTF-8 text.
std::string Clip(const std::string& utf8, size_t width);

}  // namespace host::ui
