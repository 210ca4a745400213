#include "host/terminal_ui_text.h"

#include "platform/cp437.h"

namespace host::ui {

namespace {

// Decodes one UTF-8 character at s[i]; advances i. Malformed bytes decode
// as themselves one at a time, so nothing is lost or read past the end.
char32_t DecodeUtf8(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int trailing = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
  if (trailing == 0 || i + trailing >= s.size()) {
    ++i;
    return c;  // ASCII, or a lone byte taken as Latin-1
  }
  char32_t u = c & (0x3F >> trailing);
  for (int k = 1; k <= trailing; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    u = (u << 6) | (d & 0x3F);
  }
  i += trailing + 1;
  return u;
}

}  // namespace

std::string Utf8ToCp437(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    char32_t u = DecodeUtf8(utf8, i);
    int b = cp437::ByteDi(u);
    out.push_back(static_cast<char>(b < 0 ? '?' : b));
  }
  return out;
}

size_t Utf8Length(const std::string& utf8) {
  size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string Clip(const std::string& utf8, size_t width) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (n == width) return utf8.substr(0, i);
      ++n;
    }
  }
  return utf8;
}

}  // namespace host::ui
