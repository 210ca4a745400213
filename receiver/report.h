// The stock-take report: one row per code with its total and one column per
// label, checked against the book when one is given, and a summary of the
// whole. Sums are exact (decimal.h).
//
// The rows are a stream: ReportReader reads them from SQLite in code order,
// grouped per transfer and named by label afterwards, and holds one row at a
// time, so its memory does not grow with the number of labels or codes
// (the summary's lists of differing codes, and the book, excepted). Several
// databases are read side by side and merged, as one report.
//
//   ReportReader reader;
//   if (!reader.Open({{db.get(), "count.db"}}, &book, &error)) ...
//   for (ReportRow row; reader.Next(&row);) ...   // rows, by code
//   if (!reader.Error().empty()) ...
//   const Summary& s = reader.Summary();          // once Next returned false
//
// report_output.h writes rows and summaries as CSV, JSON and text.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "receiver/book.h"
#include "receiver/database.h"
#include "receiver/decimal.h"

namespace receiver {

struct ReportRow {
  std::string code;  // UTF-8
  Decimal total;     // over every label
  // One cell per label of ReportReader::Labels(); empty where that label
  // read none of the code.
  std::vector<std::optional<Decimal>> byLabel;
  bool counted = false;             // some label read the code
  std::optional<Decimal> expected;  // with a book: its quantity, when it lists the code
  std::optional<Decimal> cost;      // with a book of costs: the code's unit cost, if it has one

  // Total minus the book's quantity (none counts as 0).
  Decimal Difference() const { return total - expected.value_or(Decimal()); }
  // The difference's value, Difference() x cost, when there is a cost.
  std::optional<Decimal> Value() const {
    if (!cost) return std::nullopt;
    return Difference() * *cost;
  }
};

// Transfers, codes read, readings and their total, of one label or of all.
struct Totals {
  std::string label;  // empty for all of them
  uint64_t transfers = 0, codes = 0, readings = 0;
  Decimal total;
};

// A transfer whose content came before under another label: the same
// readings sent again from another cradle, or a real second count.
struct SameReadings {
  std::string database;  // the path of the transfer's database
  int64_t transfer = 0;
  std::string label;
  std::string earlierDatabase;
  int64_t earlier = 0;
  std::string earlierLabel;
};

// The count against the book. Variance is counted minus book over every
// code: net is its sum, absolute the sum of its magnitudes; with unit costs
// the same in value (difference x cost), where codes the book does not
// list have no cost and are left out (notValued).
struct BookCheck {
  uint64_t codes = 0;  // listed in the book
  Decimal total;       // the book's quantity
  uint64_t counted = 0, notCountedCodes = 0, matching = 0;
  Decimal net, absolute;
  bool withCosts = false;
  Decimal netValue, absoluteValue;
  uint64_t notValued = 0;
  // Codes counted over or under the book, listed but not counted, counted
  // but not listed; byLabel left empty.
  std::vector<ReportRow> over, under, notCounted, notExpected;
};

struct Summary {
  std::vector<std::string> databases;  // their paths
  std::vector<Totals> labels;          // one per column, in column order
  Totals all;                          // codes: the distinct codes counted
  std::optional<BookCheck> book;
  std::vector<SameReadings> sameReadings;
  // Readings left out of the totals (their quantity is not a number).
  std::vector<std::string> notes;
};

// One database of a report and the name its labels take when another
// database of the same report has the same label ("site1.db:T1").
struct ReportSource {
  StockDatabase* db;
  std::string name;
};

class ReportReader {
 public:
  ReportReader();
  ~ReportReader();
  ReportReader(const ReportReader&) = delete;
  ReportReader& operator=(const ReportReader&) = delete;

  // Begins the report: a read transaction on each source (one reader at a
  // time on a connection), so that its figures belong together, held until
  // the reader goes. `book` may be null; it must outlive the reader.
  bool Open(const std::vector<ReportSource>& sources, const Book* book, std::string* error);
  // The labels in column order (by name).
  const std::vector<std::string>& Labels() const;
  bool WithBook() const;
  bool WithCosts() const;
  // The next row, in code order (the bytes of its UTF-8); false at the end,
  // or on an error, when Error() says what went wrong.
  bool Next(ReportRow* row);
  const std::string& Error() const;
  // The summary; whole once Next has returned false with no error.
  const receiver::Summary& Summary() const;
  // Back to before the first row, for another pass over the same figures.
  bool Rewind();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// A code as shown on a line of text: control characters as \xHH.
std::string Shown(const std::string& code);

}  // namespace receiver
