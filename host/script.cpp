/*
 * Turns the text of a script into a list of events and one shared pool of bytes. ParseScript cuts
 * the text into lines and hands them to a single LineParser, which looks the first word up in the
 * kWords table and calls that row's parser. The parsers append bytes to the pool or fill fields of
 * the event, and Parse then records which stretch of the pool belongs to it. A bad line is rolled
 * back out of the pool and parsing goes on, so that one pass gathers the errors of many lines; the
 * caller's script is replaced when there were none. TimingOf answers from the same table.
 */
#include "host/script.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "platform/cp437.h"

namespace host {

namespace {

using Kind = ScriptEvent::Kind;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One UTF-8 character of the script at s[i] -> its code page 437 byte;
// advances i. Characters that code page 437 lacks are an error.
bool ToCp437(std::string_view s, size_t& i, uint8_t* byte) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  char32_t u;
  size_t n;
  // The lead byte gives the length and the top bits, and each continuation byte adds six more: C3
  // A9 starts with u = 3 and ends as 3 * 64 + 0x29 = 0xE9, which is é.
  if (c < 0x80) { u = c; n = 1; }
  else if ((c & 0xE0) == 0xC0) { u = c & 0x1F; n = 2; }
  else if ((c & 0xF0) == 0xE0) { u = c & 0x0F; n = 3; }
  else if ((c & 0xF8) == 0xF0) { u = c & 0x07; n = 4; }
  else return false;
  // Must come before the loop below, which reads up to s[i + n - 1]: a character cut off by the
  // end of the text is refused here.
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return false;
    u = (u << 6) | (d & 0x3F);
  }
  int b = cp437::ByteDi(u);
  if (b < 0) return false;
  *byte = static_cast<uint8_t>(b);
  i += n;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Text with the escapes \xHH and \\ (and \r, \n when `lineEnds`), appended
// to `out`.
bool Decode(std::string_view s, bool lineEnds, std::string* out, std::string* error) {
  // A failure can leave the part decoded so far in `out`; the callers drop it through Fail, which
  // cuts the pool back to the mark.
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\\') {
      if (i + 1 >= s.size()) {
        *error = "a backslash ends the text";
        return false;
      }
      char e = s[i + 1];
      if (e == '\\') { out->push_back('\\'); i += 2; continue; }
      if (lineEnds && e == 'r') { out->push_back('\r'); i += 2; continue; }
      if (lineEnds && e == 'n') { out->push_back('\n'); i += 2; continue; }
      // Takes exactly two digits: \x1B gives 1 * 16 + 11 = 27, and \x414 gives the byte 0x41
      // followed by the character 4. With fewer than two digits left the escape falls through to
      // the error below.
      if (e == 'x' && i + 3 < s.size() && HexDigit(s[i + 2]) >= 0 && HexDigit(s[i + 3]) >= 0) {
        out->push_back(static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3])));
        i += 4;
        continue;
      }
      *error = std::string("unknown escape \\") + e +
               (lineEnds ? " (use \\xHH, \\\\, \\r, \\n)" : " (use \\xHH or \\\\)");
      return false;
    }
    uint8_t b;
    if (!ToCp437(s, i, &b)) {
      *error = "a character that code page 437 does not have";
      return false;
    }
    out->push_back(static_cast<char>(b));
  }
  return true;
}

bool HexByte(std::string_view t, uint8_t* b) {
  // The limit of two digits keeps v at 255 or less, so the cast at the end loses nothing. A single
  // digit is accepted: "5" is 5, "13" is 1 * 16 + 3 = 19.
  if (t.empty() || t.size() > 2) return false;
  int v = 0;
  for (char c : t) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + d;
  }
  *b = static_cast<uint8_t>(v);
  return true;
}

bool DateTime(std::string_view t, int64_t* seconds) {
  int Y, M, D, h, m, s;
  char rest;
  // sscanf needs a terminating NUL, which a view into the script does not have.
  std::string text(t);
  // The seventh conversion catches trailing text: a result of 6 means the seconds ended the
  // string, while "12:00:00x" would give 7 and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &Y, &M, &D, &h, &m, &s, &rest) != 6)
    return false;
  if (Y < 1980 || Y > 2099 || M < 1 || M > 12 || D < 1 || D > 31 || h < 0 || h > 23 || m < 0 ||
      m > 59 || s < 0 || s > 59)
    return false;
  std::tm x{};
  // std::tm counts years from 1900 and months from 0, so 2026-02 is stored as 126 and 1.
  x.tm_year = Y - 1900;
  x.tm_mon = M - 1;
  x.tm_mday = D;
  x.tm_hour = h;
  x.tm_min = m;
  x.tm_sec = s;
  // timegm reads the fields as UTC, whatever the time zone of the host, and normalises days that a
  // month lacks. 2026-02-30 turns into 2 March, so converting back gives day 2 instead of 30 and
  // the check below refuses it.
  time_t tt = timegm(&x);
  std::tm back{};
  gmtime_r(&tt, &back);
  if (back.tm_mday != D || back.tm_mon != M - 1) return false;  // 2026-02-30
  *seconds = static_cast<int64_t>(tt);
  return true;
}

// The blank-separated tokens of `s`.
std::vector<std::string_view> Tokens(std::string_view s) {
  // The tokens are views into `s` and copy nothing, so they must not outlive the text behind it.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsBlank(s[i])) ++i;
    // Blanks at the end of the text leave an empty stretch, which is not a token.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One line of a script cut into its word and what follows it.
struct Words {
  // The views point into the script's text. For "type  hi", with two blanks, `rest` is " hi" and
  // `args` is "hi".
  std::string_view word;
  // The rest of the line as is (after the one blank that ends the word) for
  // the words that take a text, trimmed for the words that take tokens.
  std::string_view rest, args;
};

// The parse of one line into at most one event; texts go to `pool`.
class LineParser {
 public:
  LineParser(std::string* pool) : pool_(pool) {}

  // False with `error` set when the line is bad; `*made` tells whether an
  // event came out (blank lines and comments make none).
  bool Parse(std::string_view line, ScriptEvent* e, bool* made, std::string* error);

  // One word's parse: the event's fields, and its text into the pool.
  using WordParser = bool (LineParser::*)(const Words&, ScriptEvent*, std::string*);
  struct Word {
    std::string_view name;
    Kind kind;            // the event it makes
    ScriptTiming timing;  // how a run takes that event
    WordParser parse;
    // Must stay false for words that fill `duration` or `seconds`: the text span shares a union
    // with them and would overwrite the value.
    bool text;  // the event's text is what the parse put in the pool
  };
  static const Word kWords[];

 private:
  bool Key(const Words& w, ScriptEvent* e, std::string* error);
  bool Type(const Words& w, ScriptEvent* e, std::string* error);
  bool ScanOrSerial(const Words& w, ScriptEvent* e, std::string* error);
  bool Scanner(const Words& w, ScriptEvent* e, std::string* error);
  bool WaitOrPace(const Words& w, ScriptEvent* e, std::string* error);
  bool Clock(const Words& w, ScriptEvent* e, std::string* error);
  bool Screen(const Words& w, ScriptEvent* e, std::string* error);
  bool Expect(const Words& w, ScriptEvent* e, std::string* error);

  // Returns false in every case, so that a word's parser can report and leave with one `return
  // Fail(...)`.
  bool Fail(std::string* error, std::string message) {
    *error = std::move(message);
    pool_->resize(mark_);  // a bad line leaves nothing in the pool
    return false;
  }
  // The casts fit because ParseScript refuses texts whose size does not fit 32 bits, and a line
  // adds no more bytes than it has. With the mark at 10 and a pool of 13 bytes the span is {10,
  // 3}.
  ScriptEvent::Span SpanSinceMark() const {
    return {static_cast<uint32_t>(mark_), static_cast<uint32_t>(pool_->size() - mark_)};
  }
  std::string* pool_;
  // Size of the pool when the current line began: the bytes from here on are that line's own.
  size_t mark_ = 0;
};

// The words of the script: a new word is a row here (its event's kind, how
// a run takes it, its parser), its parser, and what the driver does with
// its kind.
using Timing = ScriptTiming;
const LineParser::Word LineParser::kWords[] = {
    {"key", Kind::Keys, Timing::Input, &LineParser::Key, true},
    {"type", Kind::Keys, Timing::Input, &LineParser::Type, true},
    {"scan", Kind::Scan, Timing::Input, &LineParser::ScanOrSerial, true},
    {"scanner", Kind::Scanner, Timing::Setting, &LineParser::Scanner, false},
    {"serial", Kind::Serial, Timing::Input, &LineParser::ScanOrSerial, true},
    {"wait", Kind::Wait, Timing::Wait, &LineParser::WaitOrPace, false},
    {"pace", Kind::Pace, Timing::Setting, &LineParser::WaitOrPace, false},
    {"clock", Kind::Clock, Timing::Setting, &LineParser::Clock, false},
    {"screen", Kind::Screen, Timing::Observation, &LineParser::Screen, false},
    {"expect", Kind::Expect, Timing::Observation, &LineParser::Expect, true},
};

// The timing of each kind, from the words' table: looked up once. (A kind
// no word makes is in no script.)
struct Timings {
  // Has a place for each value a uint8_t can take, so no kind indexes past the end.
  Timing of[256] = {};  // by the kind's byte
  Timings() {
    // `key` and `type` make the same kind and so write the same place. Rows that share a kind must
    // agree on the timing, since the later row wins.
    for (const LineParser::Word& w : LineParser::kWords) of[static_cast<size_t>(w.kind)] = w.timing;
  }
};
const Timings& TimingTable() {
  static const Timings table;
  return table;
}

bool LineParser::Parse(std::string_view line, ScriptEvent* e, bool* made, std::string* error) {
  *made = false;
  // Set before anything can fail, since Fail cuts the pool back to this size.
  mark_ = pool_->size();
  // Lines are cut at '\n', so a file with CRLF line ends leaves a '\r' here that would otherwise
  // become part of a typed text.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  // A '#' starts a comment only as the first non-blank character; further on it is data, as in
  // "key #27".
  if (start == line.size() || line[start] == '#') return true;
  size_t end = start;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  Words w;
  w.word = line.substr(start, end - start);
  // Skips just the one blank that ended the word; a word that ends the line has an empty rest.
  w.rest = end < line.size() ? line.substr(end + 1) : std::string_view();
  w.args = Trim(w.rest);

  *e = ScriptEvent{};
  for (const Word& known : kWords) {
    if (w.word != known.name) continue;
    // Set before the parser runs, because ScanOrSerial reads the kind to tell its two words apart.
    e->kind = known.kind;
    if (!(this->*known.parse)(w, e, error)) return false;
    if (known.text) e->text = SpanSinceMark();
    *made = true;
    return true;
  }
  std::string words;
  for (const Word& known : kWords) {
    if (!words.empty()) words += ", ";
    words += known.name;
  }
  return Fail(error, "unknown word '" + std::string(w.word) + "' (" + words + ")");
}

// Appends one byte per token: "key ENT F1" puts 13 and 134 into the pool. If a later token is bad,
// Fail also removes the codes of the good ones before it.
bool LineParser::Key(const Words& w, ScriptEvent*, std::string* error) {
  auto tokens = Tokens(w.args);
  if (tokens.empty()) return Fail(error, "key needs at least one key");
  for (std::string_view t : tokens) {
    int code;
    if (!ParseKey(t, &code)) {
      if (t.size() >= 2 && t[0] == '#' && IsDigit(t[1]))
        return Fail(error, "key code '" + std::string(t) + "' out of range (#0 to #255)");
      return Fail(error, "unknown key '" + std::string(t) +
                             "' (a printable character, ENT, ESC, BS, LEFT, RIGHT, F1..F8 or #N)");
    }
    pool_->push_back(static_cast<char>(code));
  }
  return true;
}

bool LineParser::Type(const Words& w, ScriptEvent*, std::string* error) {
  if (w.rest.empty()) return Fail(error, "type needs a text");
  // Works on `rest`, so extra leading blanks and trailing ones are typed too. Escapes are not
  // decoded: a backslash is typed as a backslash.
  for (size_t i = 0; i < w.rest.size();) {
    uint8_t b;
    if (!ToCp437(w.rest, i, &b)) return Fail(error, "a character that code page 437 does not have");
    pool_->push_back(static_cast<char>(b));
  }
  return true;
}

bool LineParser::ScanOrSerial(const Words& w, ScriptEvent* e, std::string* error) {
  const bool serial = e->kind == Kind::Serial;
  if (w.rest.empty()) return Fail(error, std::string(w.word) + " needs a text");
  std::string m;
  if (!Decode(w.rest, serial, pool_, &m)) return Fail(error, m);
  // The search starts at the mark because earlier lines may have put zero bytes into the same
  // pool, for instance "key #0".
  if (!serial && pool_->find('\0', mark_) != std::string::npos)
    return Fail(error, "a scan cannot hold a NUL byte (the scanner would end the code there)");
  return true;
}

bool LineParser::Scanner(const Words& w, ScriptEvent* e, std::string* error) {
  auto tokens = Tokens(w.args);
  // The count is tested first, so the tokens are indexed only when there are three of them.
  if (tokens.size() != 3 || !HexByte(tokens[0], &e->bl) || !HexByte(tokens[1], &e->ah) ||
      !HexByte(tokens[2], &e->bh))
    return Fail(error, "scanner needs three hexadecimal bytes: BL AH BH (e.g. scanner 13 00 00)");
  return true;
}

bool LineParser::WaitOrPace(const Words& w, ScriptEvent* e, std::string* error) {
  auto tokens = Tokens(w.args);
  uint64_t us = 0;
  if (tokens.size() != 1 || !ParseDuration(tokens[0], &us))
    return Fail(error, std::string(w.word) + " needs one duration such as 500ms, 3s or 4m");
  e->duration = us;
  return true;
}

bool LineParser::Clock(const Words& w, ScriptEvent* e, std::string* error) {
  int64_t s = 0;
  // Takes the arguments whole instead of as tokens, since the date and the time are separated by a
  // blank.
  if (!DateTime(w.args, &s)) return Fail(error, "clock needs a date and time: YYYY-MM-DD HH:MM:SS");
  e->seconds = s;
  return true;
}

bool LineParser::Screen(const Words& w, ScriptEvent*, std::string* error) {
  if (!w.args.empty()) return Fail(error, "screen takes no arguments");
  return true;
}

// "expect TEXT": the text somewhere on the display; "expect @R TEXT": row R
// as a whole (R in bl).
bool LineParser::Expect(const Words& w, ScriptEvent* e, std::string* error) {
  std::string_view text = w.rest;
  // Only an '@' followed by a digit can name a row; "@home" is searched for as plain text.
  if (text.size() >= 2 && text[0] == '@' && IsDigit(text[1])) {
    size_t i = 1;
    while (i < text.size() && IsDigit(text[i])) ++i;
    // The digits must end at a blank or at the end of the line, so "@3x" is plain text too, while
    // "@12 A" is taken for a row and refused below.
    if (i == text.size() || IsBlank(text[i])) {
      std::string_view number = text.substr(1, i - 1);
      if (number.size() != 1 || number[0] < '1' || number[0] > '8')
        return Fail(error, "expect @R needs a row from 1 to 8, not @" + std::string(number));
      // A row is never 0, so a bl left at 0 stands for "any row".
      e->bl = static_cast<uint8_t>(number[0] - '0');
      // Drops one blank only, since further ones are cells of the row: "@2  AB" expects " AB".
      text = i < text.size() ? text.substr(i + 1) : std::string_view();
    }
  }
  // An empty text is allowed with a row, where it expects the row to be blank; without one it
  // would be found in any row.
  if (e->bl == 0 && text.empty()) return Fail(error, "expect needs a text (or @R and a row's text)");
  std::string m;
  if (!Decode(text, false, pool_, &m)) return Fail(error, m);
  // Counts bytes after decoding, one per cell: \x41 and é take one cell each, though they are
  // longer in the script.
  if (pool_->size() - mark_ > 20)
    return Fail(error, "expect text longer than a row (" + std::to_string(pool_->size() - mark_) +
                           " cells, a row has 20)");
  return true;
}

}  // namespace

ScriptTiming TimingOf(ScriptEvent::Kind kind) {
  return TimingTable().of[static_cast<size_t>(kind)];
}

// Tries the names, then #N, then a single character. A lone "#" is too short for #N and so means
// the character itself. On failure `code` is not written.
bool ParseKey(std::string_view t, int* code) {
  static const struct {
    std::string_view name;
    int code;
  } kNames[] = {{"ENT", 13}, {"ESC", 132}, {"BS", 8},   {"LEFT", 17}, {"RIGHT", 16},
                {"F1", 134}, {"F2", 135},  {"F3", 136}, {"F4", 137},  {"F5", 138},
                {"F6", 139}, {"F7", 140},  {"F8", 141}};
  for (const auto& n : kNames)
    if (t == n.name) {
      *code = n.code;
      return true;
    }
  if (t.size() >= 2 && t[0] == '#') {
    // At most three digits get through, which keeps v from overflowing; #255 passes and #256 is
    // refused below.
    if (t.size() > 4) return false;
    int v = 0;
    for (char c : t.substr(1)) {
      if (!IsDigit(c)) return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    *code = v;
    return true;
  }
  size_t i = 0;
  uint8_t b;
  // The whole token must be one character, and codes up to 32 and 127 are excluded, so a blank or
  // a control code needs the #N form.
  if (!t.empty() && ToCp437(t, i, &b) && i == t.size() && b > 32 && b != 127) {
    *code = b;
    return true;
  }
  return false;
}

bool ParseScript(std::string_view text, const std::string& name, Script* script,
                 std::vector<std::string>* errors) {
  errors->clear();
  Script out;
  out.name = name;
  // The spans hold their offsets and lengths in 32 bits.
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    errors->push_back(name + ": the script is too large (4 GB or more)");
    return false;
  }
  // A line makes at most one event and no more pool bytes than it has.
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  out.events.reserve(lines);
  out.pool.reserve(text.size());

  LineParser parser(&out.pool);
  size_t bad = 0;
  uint32_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // The last line may lack its '\n'. `at` then moves past the size and the loop ends; a final
    // '\n' does not start another line.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    ScriptEvent e;
    bool made = false;
    std::string error;
    if (!parser.Parse(line, &e, &made, &error)) {
      // Counts each bad line even when its message is dropped: 23 of them give 20 messages and
      // then one that says 3 more, 23 in all.
      if (++bad <= kMaxScriptErrors) errors->push_back(name + ":" + std::to_string(number) + ": " + error);
      continue;
    }
    if (made) {
      e.line = number;
      out.events.push_back(e);
    }
  }
  if (bad > kMaxScriptErrors)
    errors->push_back(name + ": " + std::to_string(bad - kMaxScriptErrors) +
                      " more bad line(s) not shown (" + std::to_string(bad) + " in all)");
  if (bad > 0) return false;
  *script = std::move(out);
  return true;
}

}  // namespace host
