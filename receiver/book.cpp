#include "receiver/book.h"

#include <fstream>

#include "receiver/report.h"

namespace receiver {

namespace {

// A number of the book in its dialect: a decimal point with ',' between
// fields, a decimal comma with ';', and an exponent as spreadsheets write
// large and small numbers (1E+3, 2,5e-1), read exactly; blanks around it
// are dropped. nullopt when it is not one; *hint then says so when it would
// be a number in the other dialect.
std::optional<Decimal> BookNumber(std::string text, char delimiter, std::string* hint) {
  size_t start = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
  text = start == std::string::npos ? std::string() : text.substr(start, end + 1 - start);
  const char mark = delimiter == ';' ? ',' : '.', other = delimiter == ';' ? '.' : ',';
  if (text.find(other) != std::string::npos) {
    std::string swapped = text;
    for (char& c : swapped)
      if (c == other) c = mark;
    if (hint && BookNumber(swapped, delimiter, nullptr))
      *hint = std::string(" (a book whose fields are separated by '") + delimiter + "' writes a decimal " +
              (mark == ',' ? "comma: " : "point: ") + swapped + ")";
    return std::nullopt;
  }
  if (size_t comma = text.find(','); comma != std::string::npos) text[comma] = '.';
  size_t e = text.find_first_of("eE");
  if (e == std::string::npos) return Decimal::Parse(text);
  std::string power = text.substr(e + 1);
  if (!power.empty() && power[0] == '+') power.erase(0, 1);
  std::optional<Decimal> mantissa = Decimal::Parse(text.substr(0, e)), exponent = Decimal::Parse(power);
  // Exponents a quantity may have, whole numbers only.
  if (!mantissa || !exponent || power.find('.') != std::string::npos || power.size() > 3 ||
      power.find_first_not_of("-0123456789") != std::string::npos)
    return std::nullopt;
  int n = std::stoi(power);
  if (n < -30 || n > 30) return std::nullopt;
  std::string scale = n >= 0 ? "1" + std::string(static_cast<size_t>(n), '0')
                             : "0." + std::string(static_cast<size_t>(-n - 1), '0') + "1";
  return *mantissa * *Decimal::Parse(scale);
}

// ';' when the first line has one outside quotes, ',' otherwise.
char DelimiterOf(const std::string& line) {
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    else if (c == ';' && !quoted) return ';';
  }
  return ',';
}

}  // namespace

std::optional<Decimal> BookReader::Number(const std::string& text, const char* what, uint64_t line) {
  std::string hint;
  std::optional<Decimal> d = BookNumber(text, book_.delimiter, &hint);
  if (!d)
    error_ = name_ + " line " + std::to_string(line) + ": " + what + " \"" + Shown(text) + "\" is not a number" + hint;
  return d;
}

bool BookReader::Row(const std::vector<std::string>& fields, uint64_t line) {
  const bool first = first_;
  first_ = false;
  if (fields.size() < 2) {
    error_ = name_ + " line " + std::to_string(line) + ": expected code" + book_.delimiter + "quantity";
    return false;
  }
  // A first row whose quantity is no number and has no digit is the
  // header; one with a digit is data with a fault, said as such below.
  if (first && !BookNumber(fields[1], book_.delimiter, nullptr) &&
      fields[1].find_first_of("0123456789") == std::string::npos)
    return true;
  std::optional<Decimal> q = Number(fields[1], "quantity", line);
  if (!q) return false;
  const std::string& code = fields[0];
  if (code.empty()) {
    error_ = name_ + " line " + std::to_string(line) + ": the code is empty";
    return false;
  }
  std::optional<Decimal> cost;
  const bool third = fields.size() >= 3 && fields[2].find_first_not_of(' ') != std::string::npos;
  if (third && !costsKnown_) {
    // The first third field decides: a number makes the column the unit cost.
    costsKnown_ = true;
    book_.withCosts = BookNumber(fields[2], book_.delimiter, nullptr).has_value();
  }
  if (third && book_.withCosts && !(cost = Number(fields[2], "unit cost", line))) return false;
  auto [at, fresh] = firstLine_.emplace(code, line);
  if (!fresh)
    book_.notes.push_back(name_ + " line " + std::to_string(line) + ": code " + Shown(code) +
                          " is listed again (first on line " + std::to_string(at->second) +
                          "); the quantities are added" +
                          (cost && book_.costs.count(code) && !(book_.costs[code] == *cost)
                               ? ", the unit cost of line " + std::to_string(at->second) + " is kept"
                               : ""));
  book_.quantities[code] += *q;
  if (cost) book_.costs.emplace(code, *cost);
  return true;
}

// Once the first line is known (or the book ends before its end), the
// dialect is set and what was held goes to the reader.
bool BookReader::Start(bool whole) {
  if (started_) return true;
  size_t end = head_.find('\n');
  if (end == std::string::npos && !whole && head_.size() < 4 * kMaxCsvField) return true;
  started_ = true;
  book_.delimiter = DelimiterOf(head_.substr(0, end));
  csv_ = CsvReader(book_.delimiter);
  std::string held = std::move(head_);
  head_.clear();
  return Feed(held.data(), held.size());
}

bool BookReader::Feed(const char* p, size_t n) {
  if (!error_.empty()) return false;
  if (!started_) {
    head_.append(p, n);
    return Start(false);
  }
  bool ok = csv_.Feed(p, n, [this](const std::vector<std::string>& f, uint64_t l) { return Row(f, l); });
  if (!ok && error_.empty()) error_ = name_ + " " + csv_.Error();
  return ok;
}

bool BookReader::Finish(Book* book) {
  if (!Start(true) || !error_.empty()) return false;
  if (!csv_.Finish([this](const std::vector<std::string>& f, uint64_t l) { return Row(f, l); })) {
    if (error_.empty()) error_ = name_ + " " + csv_.Error();
    return false;
  }
  *book = std::move(book_);
  return true;
}

bool ReadBook(const std::string& path, Book* book, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot read " + path;
    return false;
  }
  BookReader reader(path);
  char block[64 * 1024];
  while (f.read(block, sizeof block) || f.gcount() > 0) {
    if (!reader.Feed(block, static_cast<size_t>(f.gcount()))) {
      *error = reader.Error();
      return false;
    }
  }
  if (f.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  if (!reader.Finish(book)) {
    *error = reader.Error();
    return false;
  }
  return true;
}

}  // namespace receiver
