// The book: the stock the stock-take is checked against, as a spreadsheet or
// an ERP writes it. One row a code: the code, the quantity and, optionally,
// the unit cost; further columns are ignored.
//
// Two dialects, told apart by the first line: `code;quantity` with a decimal
// comma (the terminal's own export, and what an Italian spreadsheet writes)
// when that line has a ';' outside quotes, `code,quantity` with a decimal
// point otherwise. A number in the other dialect's form is refused with a
// hint rather than read another way ("1.234" is never taken for 1,234);
// an exponent, as spreadsheets write long numbers (1E+3), is read exactly.
// The first row is a header only when its quantity field is not a number
// and holds no digit, so a book whose first row is data keeps it, and a
// first row such as "8001,3x" is a fault named as such, not a lost header. The third column holds unit
// costs when the first row that has one there holds a number; from then on
// every third field must be a number or empty (no cost for that code).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "receiver/decimal.h"
#include "receiver/csv.h"

namespace receiver {

struct Book {
  std::map<std::string, Decimal> quantities;  // code -> quantity (codes in byte order)
  std::map<std::string, Decimal> costs;       // code -> unit cost, for the codes that have one
  bool withCosts = false;                     // the third column is the unit cost
  char delimiter = ',';                       // as found: ',' or ';'
  // Codes listed more than once (their quantities added).
  std::vector<std::string> notes;
};

// Reads the book from CSV text fed in pieces; errors name the line.
class BookReader {
 public:
  explicit BookReader(std::string name) : name_(std::move(name)) {}
  bool Feed(const char* p, size_t n);
  bool Finish(Book* book);
  const std::string& Error() const { return error_; }

 private:
  bool Start(bool whole);
  bool Row(const std::vector<std::string>& fields, uint64_t line);
  std::optional<Decimal> Number(const std::string& text, const char* what, uint64_t line);
  std::string name_;
  std::string head_;  // the bytes of the first line, until the dialect is known
  bool started_ = false;
  CsvReader csv_;
  Book book_;
  std::map<std::string, uint64_t> firstLine_;
  bool first_ = true, costsKnown_ = false;
  std::string error_;
};

bool ReadBook(const std::string& path, Book* book, std::string* error);

}  // namespace receiver
