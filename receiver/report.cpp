#include "receiver/report.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unordered_map>

namespace receiver {

// ---- the report

namespace {

// One code's sums, one cell per label.
struct Cell {
  bool read = false;
  Decimal sum;
};

// Every code's sums, in the order the codes first came: a row of cells a
// code, one cell a label.
struct Sums {
  explicit Sums(size_t labels) : labels(labels) {}
  // The row of `code`, added when it is new.
  size_t Row(const std::string& code) {
    auto [at, fresh] = index.try_emplace(code, codes.size());
    if (fresh) {
      codes.push_back(code);
      cells.resize(cells.size() + labels);
    }
    return at->second;
  }
  Cell& At(size_t row, size_t label) { return cells[row * labels + label]; }

  const size_t labels;
  std::unordered_map<std::string, size_t> index;
  std::vector<std::string> codes;
  std::vector<Cell> cells;  // codes x labels
};

// The labels in name order, and the column of each transfer.
bool ReadLabels(StockDatabase& db, Report* report, std::unordered_map<int64_t, size_t>* labelOf,
                std::string* error) {
  Statement s(db.Handle(), "SELECT id, label FROM transfers ORDER BY label, id");
  int rc;
  std::map<std::string, size_t> column;
  while ((rc = s.Step()) == SQLITE_ROW) {
    std::string label = s.Text(1);
    auto [at, fresh] = column.emplace(label, report->labels.size());
    if (fresh) report->labels.push_back(label);
    (*labelOf)[s.Int(0)] = at->second;
    ++report->transfers;
  }
  if (rc != SQLITE_DONE) {
    *error = db.Failure("cannot read");
    return false;
  }
  return true;
}

// One pass over the readings, in the order they are stored, summed here:
// quantities in millionths where the database has them, from their text
// otherwise (more than six decimals, beyond 64 bits, or not a number).
bool SumReadings(StockDatabase& db, const std::unordered_map<int64_t, size_t>& labelOf,
                 Report* report, Sums* sums, std::string* error) {
  Statement s(db.Handle(), "SELECT transfer_id, seq, code, quantity_micro, quantity FROM readings");
  int rc;
  std::string code;
  while ((rc = s.Step()) == SQLITE_ROW) {
    ++report->readings;
    code = s.Text(2);
    const size_t row = sums->Row(code);
    size_t label = labelOf.at(s.Int(0));
    Cell& cell = sums->At(row, label);
    cell.read = true;
    if (!s.IsNull(3)) {
      cell.sum += Decimal::FromMicro(s.Int(3));
      continue;
    }
    std::string text = s.Text(4);
    if (std::optional<Decimal> q = Decimal::Parse(text)) {
      cell.sum += *q;
    } else {
      report->notes.push_back("transfer " + std::to_string(s.Int(0)) + " (" + report->labels[label] +
                              ") record " + std::to_string(s.Int(1)) + ": code " + Shown(code) +
                              ", quantity \"" + Shown(text) + "\" is not a number: left out of the totals");
    }
  }
  if (rc != SQLITE_DONE) {
    *error = db.Failure("cannot read");
    return false;
  }
  return true;
}

// The report's rows, in code order, from the sums (and the book).
void MakeRows(Sums& sums, const Book* book, Report* report) {
  const size_t labels = sums.labels;
  std::vector<size_t> order(sums.codes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sums.codes[a] < sums.codes[b]; });
  report->rows.reserve(sums.codes.size());
  for (size_t i : order) {
    ReportRow row;
    row.code = std::move(sums.codes[i]);
    row.byLabel.resize(labels);
    for (size_t l = 0; l < labels; ++l) {
      const Cell& cell = sums.At(i, l);
      if (!cell.read) continue;
      row.total += cell.sum;
      row.byLabel[l] = cell.sum;
    }
    report->total += row.total;
    if (book) {
      auto it = book->quantities.find(row.code);
      if (it != book->quantities.end()) row.expected = it->second;
    }
    report->rows.push_back(std::move(row));
  }
}

}  // namespace

bool BuildReport(StockDatabase& db, const Book* book, Report* report, std::string* error) {
  *report = Report{};
  // One read transaction, so that the figures belong together.
  if (!db.Exec("BEGIN", error)) return false;
  struct End {
    StockDatabase& db;
    ~End() { db.Exec("COMMIT", nullptr); }
  } end{db};
  std::unordered_map<int64_t, size_t> labelOf;  // transfer id -> label column
  if (!ReadLabels(db, report, &labelOf, error)) return false;
  Sums sums(report->labels.size());
  if (!SumReadings(db, labelOf, report, &sums, error)) return false;
  if (book) {
    report->withBook = true;
    for (const auto& [code, q] : book->quantities) {
      report->bookTotal += q;
      sums.Row(code);  // a code the book expects has a row, counted or not
    }
  }
  MakeRows(sums, book, report);
  return true;
}

bool WriteReportCsv(const Report& report, OutputFile& out) {
  std::string s = "code,total";
  for (const std::string& label : report.labels) {
    s += ',';
    AppendCsvText(s, label);
  }
  if (report.withBook) s += ",expected,difference";
  s += "\r\n";
  for (const ReportRow& row : report.rows) {
    AppendCsvText(s, row.code);
    s += ',';
    s += row.total.Text();
    for (const auto& q : row.byLabel) {
      s += ',';
      if (q) s += q->Text();
    }
    if (report.withBook) {
      s += ',';
      Decimal expected = row.expected.value_or(Decimal());
      if (row.expected) s += expected.Text();
      s += ',';
      s += (row.total - expected).Text();
    }
    s += "\r\n";
    if (s.size() > 60000) {
      if (!out.Write(s)) return false;
      s.clear();
    }
  }
  return out.Write(s);
}

std::string Shown(const std::string& code) {
  std::string s;
  for (unsigned char c : code) {
    if (c < 0x20 || c == 0x7F) {
      char t[8];
      std::snprintf(t, sizeof t, "\\x%02X", c);
      s += t;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

void WriteSummary(const Report& r, std::ostream& out) {
  out << "transfers: " << r.transfers << "\n";
  out << "labels: " << r.labels.size();
  for (size_t i = 0; i < r.labels.size(); ++i) out << (i == 0 ? " (" : ", ") << Shown(r.labels[i]);
  out << (r.labels.empty() ? "" : ")") << "\n";
  size_t counted = 0;
  for (const ReportRow& row : r.rows)
    for (const auto& q : row.byLabel)
      if (q) {
        ++counted;
        break;
      }
  out << "distinct codes: " << counted << "\n";
  out << "readings: " << r.readings << "\n";
  out << "total quantity: " << r.total.Text() << "\n";
  for (const std::string& n : r.notes) out << "note: " << n << "\n";
  if (!r.withBook) return;
  std::vector<std::string> over, under, missing, unexpected;
  size_t matching = 0, listed = 0;
  for (const ReportRow& row : r.rows) {
    bool read = std::any_of(row.byLabel.begin(), row.byLabel.end(), [](const auto& q) { return q.has_value(); });
    std::string code = Shown(row.code);
    if (!row.expected) {
      unexpected.push_back(code + ": counted " + row.total.Text());
      continue;
    }
    ++listed;
    if (!read) {
      missing.push_back(code + ": expected " + row.expected->Text());
      continue;
    }
    Decimal d = row.total - *row.expected;
    std::string line = code + ": counted " + row.total.Text() + ", expected " + row.expected->Text() +
                       " (" + (d.Sign() > 0 ? "+" : "") + d.Text() + ")";
    if (d.Sign() > 0) over.push_back(line);
    else if (d.Sign() < 0) under.push_back(line);
    else ++matching;
  }
  out << "book: " << listed << " codes, total " << r.bookTotal.Text() << "\n";
  out << "matching: " << matching << "\n";
  auto list = [&](const char* name, const std::vector<std::string>& v) {
    out << name << ": " << v.size() << "\n";
    for (const std::string& s : v) out << "  " << s << "\n";
  };
  list("counted over", over);
  list("counted under", under);
  list("not counted", missing);
  list("not expected", unexpected);
}

}  // namespace receiver
