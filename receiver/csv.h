// CSV text, read and written (RFC 4180, UTF-8).
//
// Written in a dialect: fields separated by ',' (with a decimal point) or
// ';' (usually with a decimal comma, as the terminal's export and Italian
// spreadsheets have it). A text field that a spreadsheet would take for a
// formula, one beginning with '=', '+', '-', '@', TAB, CR or LF or with the
// full-width forms of the first four, is neutralised as OWASP and ASVS
// advise: quoted, with a leading "'" (a scanned barcode is outside input).
// Numbers are never touched: a difference of -3 stays -3.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/decimal.h"

namespace receiver {

struct CsvDialect {
  char delimiter = ',';       // ',' or ';'
  bool decimalComma = false;  // numbers written 3,5
  bool neutralise = true;     // false: text fields as they are, for machine imports
};

// Appends one text field, quoted where RFC 4180 asks and neutralised (above).
void AppendCsvText(std::string& out, std::string_view field, const CsvDialect& dialect = {});
// Appends a number as its shortest exact text, with the dialect's decimal
// separator (quoted when that is the field separator too).
void AppendCsvNumber(std::string& out, const Decimal& number, const CsvDialect& dialect = {});
// The same for a number's text as it was stored ("2.5", "-3"), kept as it is
// but for its decimal separator.
void AppendCsvNumber(std::string& out, std::string_view number, const CsvDialect& dialect = {});

// Reads RFC 4180 CSV (quoted fields, CR LF or LF line ends, a UTF-8 byte
// order mark at the start skipped), its fields separated by `delimiter`
// (',' or ';'). Calls `row` with each row's fields and its line number (of
// its first line); false from `row` stops. A field is at most kMaxCsvField
// bytes long.
class CsvReader {
 public:
  explicit CsvReader(char delimiter = ',') : delimiter_(delimiter) {}
  using Row = std::function<bool(const std::vector<std::string>& fields, uint64_t line)>;
  bool Feed(const char* p, size_t n, const Row& row);
  bool Finish(const Row& row);
  // A quoted field still open at the end, or a field beyond kMaxCsvField.
  const std::string& Error() const { return error_; }

 private:
  bool EndRow(const Row& row);
  char delimiter_;
  std::vector<std::string> fields_;
  std::string field_;
  bool quoted_ = false, inQuotes_ = false, afterQuote_ = false, any_ = false;
  uint64_t line_ = 1, rowLine_ = 1, bytes_ = 0;
  std::string error_;
};
inline constexpr size_t kMaxCsvField = 4096;

}  // namespace receiver
