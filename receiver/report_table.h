// The report as a table for a terminal, aligned as `column -t` aligns it:
// code, total, one column per label, and with a book expected and
// difference (and with unit costs cost and value), then a total row. Codes
// to the left, numbers to the right, two blanks between columns, widths in
// characters.
//
// Aligning needs every column's width before the first row is printed, and
// the rows are a stream: the table takes two passes, the first measuring
// (and counting the totals), the second printing.
//
//   TableWriter table(std::cout);
//   WriteReport(reader, {&table}, &error);    // measures
//   reader.Rewind();
//   table.Print();
//   WriteReport(reader, {&table}, &error);    // prints
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "receiver/report_output.h"

namespace receiver {

class TableWriter : public RowSink {
 public:
  // `decimalComma`: numbers written 3,5.
  explicit TableWriter(std::ostream& out, bool decimalComma = false) : out_(out), decimalComma_(decimalComma) {}
  // From now on rows are printed (after the header), not measured.
  void Print();
  void Begin(const ReportReader& reader) override;
  void Row(const ReportRow& row) override;
  void End(const Summary& summary) override;

 private:
  std::vector<std::string> Cells(const ReportRow& row) const;
  std::vector<std::string> TotalCells(const Summary& summary) const;
  void Take(const std::vector<std::string>& cells);
  std::string Number(const Decimal& d) const;

  std::ostream& out_;
  bool decimalComma_;
  bool printing_ = false, book_ = false, costs_ = false;
  std::vector<std::string> header_;
  std::vector<size_t> width_;
  std::string line_;
};

}  // namespace receiver
