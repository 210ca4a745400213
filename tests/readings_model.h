// A plain model of how a readings file is read and changed, written out
// byte by byte on strings, for the tests, the fuzz targets and the crash
// test to check the record layer against:
//  - text-mode reading: CRs dropped, nothing from the first byte 1Ah on;
//  - the end of a file without a 1Ah: a run of zero bytes at the very end is
//    never data; the bytes after the last LF are a torn append when they are
//    "[" and code bytes, or "[" code "]"; an append whose record is whole
//    ("[" code "]1", maybe a CR) lacks only its line end; anything else is a
//    last line made by hand;
//  - a new record is appended in place after what is kept (a final 1Ah, a
//    torn end, zeros and CRs after the last character go), with a line end
//    first when the last line has none; a file with bytes after its 1Ah is
//    rewritten instead, those bytes kept after the new text;
//  - every other change writes the visible lines anew in text mode (CR LF
//    line ends) and keeps the bytes after a 1Ah as they were.
#pragma once
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace readings_model {

inline bool CodeByte(unsigned char c) {
  return c != 0 && c != '\r' && c != '\n' && c != '[' && c != ']' && c != 0x1A;
}

enum class TailKind { None, Torn, WholeInFlight, ByHand };

struct Tail {
  TailKind kind = TailKind::None;
  size_t keep = 0;       // bytes kept
  size_t recordEnd = 0;  // WholeInFlight: just after "]1"
};

// The end of a file that holds no byte 1Ah.
inline Tail ReadTail(const std::string& f) {
  Tail t;
  size_t g = f.size();
  while (g > 0 && f[g - 1] == '\0') --g;
  const bool zeros = g < f.size();
  const size_t lf = g == 0 ? std::string::npos : f.rfind('\n', g - 1);
  const size_t start = lf == std::string::npos ? 0 : lf + 1;
  const std::string tail = f.substr(start, g - start);
  t.keep = g;
  if (tail.empty()) {
    t.kind = zeros ? TailKind::Torn : TailKind::None;
    return t;
  }
  t.kind = TailKind::ByHand;
  if (tail[0] != '[') return t;
  size_t j = 1;
  while (j < tail.size() && CodeByte(static_cast<unsigned char>(tail[j]))) ++j;
  const std::string rest = tail.substr(j);
  if (rest.empty() || (rest == "]" && j > 1)) {
    t.kind = TailKind::Torn;
    t.keep = start;
  } else if (j > 1 && (rest == "]1" || rest == "]1\r")) {
    t.kind = TailKind::WholeInFlight;
    t.recordEnd = start + j + 2;
  }
  return t;
}

inline size_t EofMark(const std::string& f) { return f.find('\x1A'); }

// The bytes text-mode reading goes through (CRs still in).
inline std::string Readable(const std::string& f) {
  size_t z = EofMark(f);
  if (z != std::string::npos) return f.substr(0, z);
  return f.substr(0, ReadTail(f).keep);
}

// What text-mode reading sees.
inline std::string Visible(const std::string& f) {
  std::string v;
  for (char c : Readable(f))
    if (c != '\r') v.push_back(c);
  return v;
}

// What follows a byte 1Ah (with the 1Ah), when anything does.
inline std::string Hidden(const std::string& f) {
  size_t z = EofMark(f);
  if (z == std::string::npos || z + 1 >= f.size()) return {};
  return f.substr(z);
}

inline std::string TextMode(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') continue;
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Lines of the visible text, each with its LF when it has one.
inline std::vector<std::string> Lines(const std::string& f) {
  std::string v = Visible(f);
  std::vector<std::string> r;
  size_t i = 0;
  while (i < v.size()) {
    size_t lf = v.find('\n', i);
    if (lf == std::string::npos) {
      r.push_back(v.substr(i));
      break;
    }
    r.push_back(v.substr(i, lf - i + 1));
    i = lf + 1;
  }
  return r;
}

inline int Count(const std::string& f) {
  int n = 0;
  for (char c : Visible(f)) n += c == '\n';
  return n > 32767 ? 32767 : n;
}

// The record search, one character at a time.
inline int Search(const std::string& f, const std::string& text) {
  if (text.empty()) return -1;
  int n = 0;
  size_t i = 0;
  for (char c : Visible(f)) {
    if (c == text[i]) {
      if (++i == text.size()) return n;
    } else {
      i = 0;
      if (c == '\n' && ++n > 32767) return -1;
    }
  }
  return -1;
}

// Line n as a reader's buffer receives it, or "<none>".
inline std::string Read(const std::string& f, int n) {
  std::vector<std::string> lines = Lines(f);
  if (n < 0 || static_cast<size_t>(n) >= lines.size()) return "<none>";
  std::string l = lines[static_cast<size_t>(n)];
  if (!l.empty() && l.back() == '\n') l.pop_back();
  return l.substr(0, 125) + "\n\r";
}

inline std::string WithLineEnd(std::string s) {
  if (s.empty() || s.back() != '\n') s.push_back('\n');
  return s;
}

// The rewrite that leaves out line `skip` (none when negative) and appends
// `record` as a line of its own.
inline std::string Move(const std::string& f, int skip, const std::string& record) {
  std::vector<std::string> lines = Lines(f);
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i)
    if (static_cast<int>(i) != skip) body += lines[i];
  if (!body.empty() && body.back() != '\n') body.push_back('\n');
  body += WithLineEnd(record);
  return TextMode(body) + Hidden(f);
}

// Line n replaced by `record` (deleted when empty); the file as it was when
// it has no line n.
inline std::string Replace(const std::string& f, int n, const std::string& record) {
  std::vector<std::string> lines = Lines(f);
  if (n < 0 || static_cast<size_t>(n) >= lines.size()) return f;
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) body += static_cast<int>(i) == n ? record : lines[i];
  return TextMode(body) + Hidden(f);
}

// Where an append in place writes: after what is kept, without a final
// 1Ah, a torn end, zeros, or CRs after the last character.
inline size_t AppendPoint(const std::string& f) {
  size_t z = EofMark(f);
  size_t end;
  if (z != std::string::npos) {
    end = z;
  } else {
    Tail t = ReadTail(f);
    end = t.kind == TailKind::WholeInFlight ? t.recordEnd : t.keep;
  }
  while (end > 0 && f[end - 1] == '\r') --end;
  return end;
}

// A new record appended (the file missing: `f` empty).
inline std::string Append(const std::string& f, const std::string& record) {
  if (!Hidden(f).empty()) return Move(f, -1, record);
  const size_t end = AppendPoint(f);
  std::string out = f.substr(0, end);
  if (end > 0 && out.back() != '\n') out += "\r\n";
  return out + TextMode(WithLineEnd(record));
}

// The records after a change, by the file's own count.
inline int CountAfterAppend(const std::string& f, const std::string& record) {
  return Count(Append(f, record));
}

// What the start makes of the file: a torn append taken out, a whole one
// given its line end, zeros at the end dropped.
inline std::string Repair(const std::string& f) {
  if (EofMark(f) != std::string::npos) return f;
  Tail t = ReadTail(f);
  switch (t.kind) {
    case TailKind::None: return f;
    case TailKind::Torn:
    case TailKind::ByHand: return f.substr(0, t.keep);
    case TailKind::WholeInFlight: return f.substr(0, t.recordEnd) + "\r\n";
  }
  return f;
}

// Whether a file holds the program's own records only: lines
// "[code]quantity" with CR LF, a quantity of digits, "." and "-", no other
// control byte, each code once. Empty when it does; else what is wrong.
inline std::string FormatProblem(const std::string& s) {
  std::set<std::string> codes;
  size_t i = 0;
  for (int line = 0; i < s.size(); ++line) {
    const std::string at = "line " + std::to_string(line);
    const size_t end = s.find("\r\n", i);
    if (end == std::string::npos) return at + " has no CR LF end";
    const std::string l = s.substr(i, end - i);
    if (l.empty() || l[0] != '[') return at + " does not start with [";
    const size_t closed = l.find(']');
    if (closed == std::string::npos) return at + " has no ]";
    const std::string code = l.substr(1, closed - 1), quantity = l.substr(closed + 1);
    if (quantity.empty()) return at + " has no quantity";
    for (char c : quantity)
      if (!(c >= '0' && c <= '9') && c != '.' && c != '-') return at + " has a bad quantity";
    for (char c : l)
      if (c == '\r' || c == '\n' || c == 0x1A || c == 0) return at + " holds a control byte";
    if (!codes.insert(code).second) return "code " + code + " occurs twice";
    i = end + 2;
  }
  return {};
}

}  // namespace readings_model
