#include "receiver/report.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace receiver {

// ---- the book

bool BookReader::Row(const std::vector<std::string>& fields, uint64_t line) {
  bool header = first_ && fields.size() >= 2;
  first_ = false;
  std::optional<Decimal> q =
      fields.size() >= 2 ? Decimal::Parse(fields[1]) : std::optional<Decimal>();
  if (!q) {
    if (header) return true;  // a header row: "code,quantity" or the like
    error_ = name_ + " line " + std::to_string(line) + ": " +
             (fields.size() < 2 ? "expected code,quantity"
                                : "quantity \"" + Shown(fields[1]) + "\" is not a number");
    return false;
  }
  const std::string& code = fields[0];
  if (code.empty()) {
    error_ = name_ + " line " + std::to_string(line) + ": the code is empty";
    return false;
  }
  auto [at, fresh] = firstLine_.emplace(code, line);
  if (!fresh)
    book_.notes.push_back(name_ + " line " + std::to_string(line) + ": code " + Shown(code) +
                          " is listed again (first on line " + std::to_string(at->second) +
                          "); the quantities are added");
  book_.quantities[code] += *q;
  return true;
}

bool BookReader::Feed(const char* p, size_t n) {
  if (!error_.empty()) return false;
  bool ok = csv_.Feed(p, n, [this](const std::vector<std::string>& f, uint64_t l) { return Row(f, l); });
  if (!ok && error_.empty()) error_ = name_ + " " + csv_.Error();
  return ok;
}

bool BookReader::Finish(Book* book) {
  if (!error_.empty()) return false;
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

// ---- the report

namespace {

struct Sums {
  std::map<size_t, Decimal> byLabel;
};

bool Collect(StockDatabase& db, bool exact, const std::map<std::string, size_t>& labelIndex,
             std::map<std::string, Sums>* codes, Report* report, std::string* error) {
  // The fast way: SQLite sums the quantities in millionths (an exact integer
  // sum; it stops with "integer overflow" rather than round). Readings
  // without quantity_micro (more than six decimals, huge, or not a number)
  // are added from their text. `exact` does every reading from its text.
  const char* grouped =
      "SELECT r.code, t.label, SUM(r.quantity_micro) FROM readings r "
      "JOIN transfers t ON t.id = r.transfer_id WHERE r.quantity_micro IS NOT NULL "
      "GROUP BY r.code, t.label";
  const char* one =
      exact ? "SELECT r.code, t.label, r.quantity, t.id, r.seq FROM readings r "
              "JOIN transfers t ON t.id = r.transfer_id"
            : "SELECT r.code, t.label, r.quantity, t.id, r.seq FROM readings r "
              "JOIN transfers t ON t.id = r.transfer_id WHERE r.quantity_micro IS NULL";
  if (!exact) {
    Statement s(db.Handle(), grouped);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      Decimal& d = (*codes)[s.Text(0)].byLabel[labelIndex.at(s.Text(1))];
      d += Decimal::FromMicro(s.Int(2));
    }
    if (rc != SQLITE_DONE) {
      *error = db.Failure("cannot read");
      return false;
    }
  }
  Statement s(db.Handle(), one);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    std::string code = s.Text(0);
    Sums& sums = (*codes)[code];
    size_t label = labelIndex.at(s.Text(1));
    std::optional<Decimal> q = Decimal::Parse(s.Text(2));
    if (q) {
      sums.byLabel[label] += *q;
    } else {
      sums.byLabel.try_emplace(label);  // the label read the code, whatever the quantity
      report->notes.push_back("transfer " + std::to_string(s.Int(3)) + " (" + s.Text(1) +
                              ") record " + std::to_string(s.Int(4)) + ": code " + Shown(code) +
                              ", quantity \"" + Shown(s.Text(2)) +
                              "\" is not a number: left out of the totals");
    }
  }
  if (rc != SQLITE_DONE) {
    *error = db.Failure("cannot read");
    return false;
  }
  return true;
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
  {
    Statement s(db.Handle(),
                "SELECT (SELECT count(*) FROM transfers), (SELECT count(*) FROM readings)");
    if (s.Step() != SQLITE_ROW) {
      *error = db.Failure("cannot read");
      return false;
    }
    report->transfers = static_cast<uint64_t>(s.Int(0));
    report->readings = static_cast<uint64_t>(s.Int(1));
  }
  std::map<std::string, size_t> labelIndex;
  {
    Statement s(db.Handle(), "SELECT DISTINCT label FROM transfers ORDER BY label");
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      labelIndex[s.Text(0)] = report->labels.size();
      report->labels.push_back(s.Text(0));
    }
    if (rc != SQLITE_DONE) {
      *error = db.Failure("cannot read");
      return false;
    }
  }
  std::map<std::string, Sums> codes;
  if (!Collect(db, false, labelIndex, &codes, report, error)) {
    // A sum beyond 64 bits: every reading from its text instead.
    if (error->find("integer overflow") == std::string::npos) return false;
    codes.clear();
    report->notes.clear();
    if (!Collect(db, true, labelIndex, &codes, report, error)) return false;
  }
  if (book) {
    report->withBook = true;
    for (const auto& [code, q] : book->quantities) {
      codes.try_emplace(code);
      report->bookTotal += q;
    }
  }
  report->rows.reserve(codes.size());
  for (auto& [code, sums] : codes) {
    ReportRow row;
    row.code = code;
    row.byLabel.resize(report->labels.size());
    for (auto& [label, sum] : sums.byLabel) {
      row.total += sum;
      row.byLabel[label] = sum;
    }
    report->total += row.total;
    if (book) {
      auto it = book->quantities.find(code);
      if (it != book->quantities.end()) row.expected = it->second;
    }
    report->rows.push_back(std::move(row));
  }
  return true;
}

bool WriteReportCsv(const Report& report, OutputFile& out) {
  std::string s = "code,total";
  for (const std::string& label : report.labels) {
    s += ',';
    AppendCsvField(s, label);
  }
  if (report.withBook) s += ",expected,difference";
  s += "\r\n";
  for (const ReportRow& row : report.rows) {
    AppendCsvField(s, row.code);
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
