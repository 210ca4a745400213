/*
 * Prints the report as an aligned table in two passes over the same rows. Begin, Row and End each
 * turn their input into a list of cells and give it to Take, which widens the columns while
 * measuring and writes a line while printing. Print switches between the two, and the widths found
 * in the first pass are all that the second needs from it.
 */
#include "receiver/report_table.h"

#include <algorithm>

namespace receiver {

namespace {

// Characters of UTF-8 text (its bytes that start one).
size_t Characters(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::string TableWriter::Number(const Decimal& d) const {
  std::string t = d.Text();
  // The search finds the decimal point if there is one: 3.5 becomes 3,5, and whole numbers stay as
  // they are.
  if (decimalComma_)
    if (size_t p = t.find('.'); p != std::string::npos) t[p] = ',';
  return t;
}

void TableWriter::Print() { printing_ = true; }

// Measured: widened to fit. Printed: one line, the first column to the
// left, the others to the right.
void TableWriter::Take(const std::vector<std::string>& cells) {
  if (!printing_) {
    // The list of widths only grows; a column seen for the first time starts at 0.
    width_.resize(std::max(width_.size(), cells.size()), 0);
    for (size_t c = 0; c < cells.size(); ++c) width_[c] = std::max(width_[c], Characters(cells[c]));
    return;
  }
  line_.clear();
  for (size_t c = 0; c < cells.size(); ++c) {
    // The min keeps the unsigned subtraction from wrapping when a cell is wider than was measured;
    // it then gets no padding. Each column must have been measured, as width_ is indexed
    // unchecked.
    const std::string pad(width_[c] - std::min(width_[c], Characters(cells[c])), ' ');
    if (c == 0) line_ += cells[c] + (cells.size() > 1 ? pad : "");
    else line_ += "  " + pad + cells[c];
  }
  while (!line_.empty() && line_.back() == ' ') line_.pop_back();  // empty cells at the end
  line_ += '\n';
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
}

void TableWriter::Begin(const ReportReader& reader) {
  book_ = reader.WithBook();
  costs_ = reader.WithCosts();
  header_ = {"code", "total"};
  for (const std::string& label : reader.Labels()) header_.push_back(Shown(label));
  if (book_) header_.insert(header_.end(), {"expected", "difference"});
  if (costs_) header_.insert(header_.end(), {"cost", "value"});
  // The header is measured like any row, so a long label widens its column.
  Take(header_);
}

std::vector<std::string> TableWriter::Cells(const ReportRow& row) const {
  std::vector<std::string> c = {Shown(row.code), Number(row.total)};
  // An empty cell holds the column's place for a label that read none of the code.
  for (const auto& q : row.byLabel) c.push_back(q ? Number(*q) : "");
  if (book_) {
    c.push_back(row.expected ? Number(*row.expected) : "");
    c.push_back(Number(row.Difference()));
  }
  if (costs_) {
    c.push_back(row.cost ? Number(*row.cost) : "");
    c.push_back(row.Value() ? Number(*row.Value()) : "");
  }
  return c;
}

void TableWriter::Row(const ReportRow& row) { Take(Cells(row)); }

// The total row: every label's total, the book's, the net difference and value.
std::vector<std::string> TableWriter::TotalCells(const Summary& s) const {
  std::vector<std::string> c = {"(total)", Number(s.all.total)};
  for (const Totals& t : s.labels) c.push_back(Number(t.total));
  if (book_ && s.book) {
    c.push_back(Number(s.book->total));
    c.push_back(Number(s.book->net));
  }
  if (costs_ && s.book) {
    // Unit costs have no meaningful sum; the blank keeps the net value under "value".
    c.push_back("");
    c.push_back(Number(s.book->netValue));
  }
  return c;
}

void TableWriter::End(const Summary& summary) { Take(TotalCells(summary)); }

}  // namespace receiver
