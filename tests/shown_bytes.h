// Bytes as a message of the tests shows them: printable ones as they are, CR
// as \r, LF as `lineEnd`, every other byte as \xHH; a long text shortened in
// the middle to about `limit` characters.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace test {

inline std::string ShownBytes(const std::string& s, const char* lineEnd = "\\n", size_t limit = 600) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += lineEnd;
    } else if (c < 32 || c >= 127) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (out.size() > limit) out = out.substr(0, limit / 2) + " ... " + out.substr(out.size() - limit / 2);
  return out;
}

}  // namespace test
