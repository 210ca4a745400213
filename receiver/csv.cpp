/*
 * Turns text and numbers into CSV fields, and CSV bytes back into rows. The writers append to the
 * caller's string and add no delimiter or line end of their own. The reader is a state machine
 * over single bytes: Feed may be given text cut at any point, even inside a doubled quote, because
 * its state stays in the members. EndRow hands over each finished row, and Finish must follow the
 * last Feed to deliver a row without a line end.
 */
#include "receiver/csv.h"

namespace receiver {

namespace {

// Whether a spreadsheet would take a field beginning so for a formula.
bool LooksLikeFormula(std::string_view f) {
  if (f.empty()) return false;
  if (std::string_view("=+-@\t\r\n").find(f[0]) != std::string_view::npos) return true;
  // The full-width forms of = + - @: U+FF1D, U+FF0B, U+FF0D, U+FF20.
  for (std::string_view wide : {"\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"})
    if (f.substr(0, 3) == wide) return true;
  return false;
}

// The apostrophe goes inside the quotes, and a quote in the field is written twice: a"b becomes
// "a""b".
void Quoted(std::string& out, std::string_view field, bool apostrophe) {
  out += '"';
  if (apostrophe) out += '\'';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

void AppendCsvText(std::string& out, std::string_view field, const CsvDialect& dialect) {
  const bool formula = dialect.neutralise && LooksLikeFormula(field);
  // The closing 0 ends the array as a C string, which find_first_of needs.
  const char special[] = {dialect.delimiter, '"', '\r', '\n', 0};
  if (!formula && field.find_first_of(special) == std::string_view::npos) {
    out += field;
    return;
  }
  Quoted(out, field, formula);
}

void AppendCsvNumber(std::string& out, std::string_view number, const CsvDialect& dialect) {
  size_t point = number.find('.');
  if (!dialect.decimalComma || point == std::string_view::npos) {
    out += number;
    return;
  }
  std::string text(number);
  text[point] = ',';
  // When ',' is the delimiter too, 2.5 has to become "2,5" in quotes, or it would read back as two
  // fields.
  if (dialect.delimiter == ',') Quoted(out, text, false);
  else out += text;
}

void AppendCsvNumber(std::string& out, const Decimal& number, const CsvDialect& dialect) {
  AppendCsvNumber(out, number.Text(), dialect);
}

bool CsvReader::EndRow(const Row& row) {
  // An empty line gives no row, nor does the end of a text whose last line was ended. A line
  // holding only "" has quoted_ set and gives one empty field.
  bool blank = fields_.empty() && field_.empty() && !quoted_;
  if (!blank) {
    fields_.push_back(std::move(field_));
    if (!row(fields_, rowLine_)) return false;
  }
  fields_.clear();
  field_.clear();
  quoted_ = inQuotes_ = afterQuote_ = false;
  rowLine_ = line_;
  return true;
}

bool CsvReader::Feed(const char* p, size_t n, const Row& row) {
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (bytes_++ < 3 && !any_) {
      // A UTF-8 byte order mark at the very start.
      static const char kBom[3] = {'\xEF', '\xBB', '\xBF'};
      // A mark that breaks off leaves its first bytes in field_ as ordinary text.
      if (c == kBom[bytes_ - 1]) {
        field_ += c;
        if (bytes_ == 3) field_.clear();
        continue;
      }
    }
    any_ = true;
    if (field_.size() > kMaxCsvField) {
      error_ = "line " + std::to_string(rowLine_) + ": a field longer than " +
               std::to_string(kMaxCsvField) + " bytes";
      return false;
    }
    if (inQuotes_) {
      // This quote closes the field or begins a doubled pair; afterQuote_ leaves the choice to the
      // next byte.
      if (c == '"') {
        inQuotes_ = false;
        afterQuote_ = true;
      } else {
        if (c == '\n') ++line_;
        field_ += c;
      }
      continue;
    }
    if (c == '"') {
      if (afterQuote_) {  // "" inside a quoted field
        field_ += '"';
        inQuotes_ = true;
        afterQuote_ = false;
      } else if (field_.empty() && !quoted_) {
        quoted_ = inQuotes_ = true;
      } else {
        field_ += c;  // a quote inside an unquoted field is taken as it is
      }
      continue;
    }
    afterQuote_ = false;
    if (c == delimiter_) {
      fields_.push_back(std::move(field_));
      field_.clear();
      quoted_ = false;
    } else if (c == '\n') {
      if (!field_.empty() && field_.back() == '\r' && !quoted_) field_.pop_back();
      ++line_;
      if (!EndRow(row)) return false;
    } else if (c == '\r' && quoted_) {
      // CR after a closing quote: the LF that follows ends the row.
    } else {
      field_ += c;
    }
  }
  return true;
}

bool CsvReader::Finish(const Row& row) {
  if (inQuotes_) {
    error_ = "line " + std::to_string(rowLine_) + ": a quoted field is not closed";
    return false;
  }
  if (!field_.empty() && field_.back() == '\r' && !quoted_) field_.pop_back();
  return EndRow(row);
}

}  // namespace receiver
