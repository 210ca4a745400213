// The report written out: its rows as CSV or JSON, and its summary as text
// or JSON, to any output stream, a row at a time as the reader gives them.
//
//   CsvReportWriter csv(std::cout);
//   if (!WriteReport(reader, {&csv}, &error)) ...
//
// gives what `velmo-receive report --csv -` writes; JsonReportWriter what
// `--json -` writes, the summary included.
//
// CSV: a header row, then one row per code: code, total, one column per
// label (empty where that label read none of it), and with a book expected
// and difference (total minus expected), and with unit costs cost and value
// (difference times cost); in the dialect of csv.h, CR LF.
//
// JSON: one object, {"labels": [...], "book": bool, "costs": bool,
// "rows": [...], "summary": {...}}, each row {"code", "total", "by_label"
// (one number or null per label), and with a book "expected" (null when the
// book does not list it), "difference", with costs "cost" and "value"}; the
// summary as WriteSummaryJson writes it. Quantities are JSON numbers with
// their exact decimal digits.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "receiver/csv.h"
#include "receiver/report.h"

namespace receiver {

// Takes the report's rows as they come.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Before the first row: the labels, and whether there are a book and costs.
  virtual void Begin(const ReportReader& reader) { (void)reader; }
  virtual void Row(const ReportRow& row) = 0;
  // After the last row, with the whole summary.
  virtual void End(const Summary& summary) { (void)summary; }
};

// Every row of `reader` to each of `sinks`, in code order, then the summary.
// False with *error when the database could not be read (the output then
// stops short).
bool WriteReport(ReportReader& reader, const std::vector<RowSink*>& sinks, std::string* error);

class CsvReportWriter : public RowSink {
 public:
  explicit CsvReportWriter(std::ostream& out, CsvDialect dialect = {}) : out_(out), dialect_(dialect) {}
  void Begin(const ReportReader& reader) override;
  void Row(const ReportRow& row) override;

 private:
  std::ostream& out_;
  CsvDialect dialect_;
  bool book_ = false, costs_ = false;
  std::string line_;
};

class JsonReportWriter : public RowSink {
 public:
  explicit JsonReportWriter(std::ostream& out) : out_(out) {}
  // The rows are a recount list (recount.h) beyond `threshold`: the document
  // then says so, "recount": "10%", after "costs".
  void SetRecount(const std::string& threshold) { recount_ = threshold; }
  void Begin(const ReportReader& reader) override;
  void Row(const ReportRow& row) override;
  void End(const Summary& summary) override;

 private:
  std::ostream& out_;
  bool book_ = false, costs_ = false, first_ = true;
  std::string recount_, line_;
};

// The summary for people: transfers, labels, codes, readings and total, a
// table of the same per label, transfers whose readings came before under
// another label, and with a book its check (counted, variance, the lists).
void WriteSummaryText(const Summary& summary, std::ostream& out);
// The same as one JSON object (what /api/summary of a web view would give).
void WriteSummaryJson(const Summary& summary, std::ostream& out);

// Appends `text` as a JSON string: quoted, escaped, and with any bytes that
// are not UTF-8 as U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace receiver
