// The stock-take report: one row per code with its total and one column
// per label, checked against the book (the expected stock) when one is
// given. Sums are exact (see decimal.h).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "receiver/book.h"
#include "receiver/database.h"
#include "receiver/decimal.h"
#include "receiver/output.h"

namespace receiver {

struct ReportRow {
  std::string code;
  Decimal total;
  std::vector<std::optional<Decimal>> byLabel;  // empty where that label read none
  std::optional<Decimal> expected;              // with a book: its quantity, if it lists the code
};

struct Report {
  std::vector<std::string> labels;  // sorted
  std::vector<ReportRow> rows;      // sorted by code (bytes of its UTF-8)
  uint64_t transfers = 0, readings = 0;
  Decimal total;
  bool withBook = false;
  Decimal bookTotal;
  // Readings left out of the totals (their quantity is not a number).
  std::vector<std::string> notes;
};

bool BuildReport(StockDatabase& db, const Book* book, Report* report, std::string* error);

// The CSV: code, total, one column per label, and with a book expected and
// difference (total minus expected); RFC 4180, UTF-8, CR LF.
bool WriteReportCsv(const Report& report, OutputFile& out);

// The summary for standard output: transfers, labels, codes, total, and
// with a book the codes counted over, under, not counted and not expected.
void WriteSummary(const Report& report, std::ostream& out);

// A code as shown on a line of text: control characters as \xHH.
std::string Shown(const std::string& code);

}  // namespace receiver
