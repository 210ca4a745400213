#include "receiver/report.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <unordered_map>

namespace receiver {

namespace {

// The readings in code order, one row each, with the transfer they belong
// to: the sum is made here (exact, and never an overflow), and the text of
// a quantity is read only where the database has no millionths for it.
// Sorting the readings alone, without the transfers joined, is most of the
// work; the transfer's label is looked up afterwards.
constexpr const char* kReadings =
    "SELECT code, transfer_id, quantity_micro, "
    "CASE WHEN quantity_micro IS NULL THEN quantity END, seq FROM readings ORDER BY code";

// One source's readings, at its current row.
struct Cursor {
  size_t source = 0;
  std::unique_ptr<Statement> rows;
  bool at = false;  // a row is current
  std::string code;

  // Steps to the next row; false on an error.
  bool Step() {
    int rc = rows->Step();
    at = rc == SQLITE_ROW;
    if (at) code.assign(rows->View(0));
    return at || rc == SQLITE_DONE;
  }
};

// A label's sum for the code being read.
struct Cell {
  // Set once the label has a reading of the code, so that a sum of zero differs from no reading at
  // all.
  bool read = false;
  Decimal sum;
};

// A reading left out, kept to be said in storage order.
struct Note {
  size_t source;
  int64_t transfer, seq;
  std::string text;
  bool operator<(const Note& o) const { return std::tie(source, transfer, seq) < std::tie(o.source, o.transfer, o.seq); }
};

}  // namespace

struct ReportReader::State {
  std::vector<ReportSource> sources;
  std::vector<bool> begun;  // a read transaction is open on the source
  const Book* book = nullptr;
  std::vector<std::string> labels;
  // Per source: transfer id -> column.
  std::vector<std::unordered_map<int64_t, size_t>> columnOf;
  std::vector<Cursor> cursors;
  std::map<std::string, Decimal>::const_iterator bookAt;
  receiver::Summary summary, initial;
  std::vector<Cell> cells;
  std::vector<size_t> touched;
  std::vector<Note> notes;
  std::string error;
  bool done = false;

  ~State() {
    cursors.clear();  // the statements go before the transactions end
    for (size_t i = 0; i < sources.size(); ++i)
      if (begun[i]) sources[i].db->Exec("COMMIT", nullptr);
  }

  bool Fail(size_t source) {
    error = sources[source].db->Failure("cannot read");
    return false;
  }
  bool ReadTransfers(std::vector<std::vector<std::tuple<int64_t, std::string, std::string>>>* all);
  void NameColumns(const std::vector<std::vector<std::tuple<int64_t, std::string, std::string>>>& all);
  bool Start();
  bool Add(Cursor& c);
  void Check(const ReportRow& row);
  void Finish();
};

ReportReader::ReportReader() : s_(std::make_unique<State>()) {}
ReportReader::~ReportReader() = default;

const std::vector<std::string>& ReportReader::Labels() const { return s_->labels; }
bool ReportReader::WithBook() const { return s_->book != nullptr; }
bool ReportReader::WithCosts() const { return s_->book && s_->book->withCosts; }
const std::string& ReportReader::Error() const { return s_->error; }
const Summary& ReportReader::Summary() const { return s_->summary; }

// Every transfer of every source: id, label, content hash, oldest first.
bool ReportReader::State::ReadTransfers(
    std::vector<std::vector<std::tuple<int64_t, std::string, std::string>>>* all) {
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!sources[i].db->Exec("BEGIN", &error)) return false;
    begun[i] = true;
    Statement s(sources[i].db->Handle(), "SELECT id, label, sha256 FROM transfers ORDER BY id");
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) (*all)[i].emplace_back(s.Int(0), s.Text(1), s.Text(2));
    if (rc != SQLITE_DONE) return Fail(i);
  }
  return true;
}

// The columns: one per label, by name; a label that more than one source
// has becomes one column per source, named "SOURCE:LABEL". Then the totals
// of each label's transfers, and the transfers whose content came before
// under another label.
void ReportReader::State::NameColumns(
    const std::vector<std::vector<std::tuple<int64_t, std::string, std::string>>>& all) {
  std::map<std::string, std::vector<bool>> in;  // label -> the sources that have it
  for (size_t i = 0; i < all.size(); ++i)
    for (const auto& [id, label, sha] : all[i]) {
      auto& v = in[label];
      v.resize(sources.size());
      v[i] = true;
    }
  auto shown = [&](size_t source, const std::string& label) {
    const auto& v = in[label];
    return std::count(v.begin(), v.end(), true) > 1 ? sources[source].name + ":" + label : label;
  };
  std::map<std::string, size_t> column;
  for (size_t i = 0; i < all.size(); ++i)
    for (const auto& [id, label, sha] : all[i]) column.emplace(shown(i, label), 0);
  for (auto& [name, c] : column) {
    c = labels.size();
    labels.push_back(name);
    Totals t;
    t.label = name;
    summary.labels.push_back(t);
  }
  // The first transfer of each content: source, id, label as shown.
  std::unordered_map<std::string, std::tuple<size_t, int64_t, std::string>> firstOf;
  for (size_t i = 0; i < all.size(); ++i)
    for (const auto& [id, label, sha] : all[i]) {
      const std::string name = shown(i, label);
      const size_t c = column.at(name);
      columnOf[i][id] = c;
      ++summary.labels[c].transfers;
      ++summary.all.transfers;
      auto [first, fresh] = firstOf.try_emplace(sha, i, id, name);
      if (fresh) continue;
      const auto& [fs, fid, flabel] = first->second;
      if (flabel != name)
        summary.sameReadings.push_back({sources[i].db->Path(), id, name, sources[fs].db->Path(), fid, flabel});
    }
}

// The readings' statements, each at its first row.
bool ReportReader::State::Start() {
  cursors.clear();
  for (size_t i = 0; i < sources.size(); ++i) {
    Cursor c;
    c.source = i;
    c.rows = std::make_unique<Statement>(sources[i].db->Handle(), kReadings);
    if (!c.rows->Ok() || !c.Step()) return Fail(i);
    cursors.push_back(std::move(c));
  }
  if (book) bookAt = book->quantities.begin();
  summary = initial;
  notes.clear();
  done = false;
  error.clear();
  return true;
}

bool ReportReader::Open(const std::vector<ReportSource>& sources, const Book* book, std::string* error) {
  State& s = *s_;
  s.sources = sources;
  s.begun.assign(sources.size(), false);
  s.columnOf.resize(sources.size());
  s.book = book;
  std::vector<std::vector<std::tuple<int64_t, std::string, std::string>>> all(sources.size());
  bool ok = s.ReadTransfers(&all);
  if (ok) {
    for (const ReportSource& source : sources) s.summary.databases.push_back(source.db->Path());
    s.NameColumns(all);
    s.cells.resize(s.labels.size());
    if (book) {
      BookCheck check;
      check.codes = book->quantities.size();
      for (const auto& [code, q] : book->quantities) check.total += q;
      check.withCosts = book->withCosts;
      s.summary.book = check;
    }
    s.initial = s.summary;
    ok = s.Start();
  }
  if (!ok) *error = s.error;
  return ok;
}

bool ReportReader::Rewind() {
  for (Cursor& c : s_->cursors) c.rows->Reset();
  return s_->Start();
}

// The reading at the cursor goes into its label's cell.
bool ReportReader::State::Add(Cursor& c) {
  const Statement& r = *c.rows;
  const int64_t transfer = r.Int(1);
  auto at = columnOf[c.source].find(transfer);
  if (at == columnOf[c.source].end()) {
    error = sources[c.source].db->Path() + ": a reading of transfer " + std::to_string(transfer) +
            ", which is not in its transfers";
    return false;
  }
  const size_t column = at->second;
  Cell& cell = cells[column];
  if (!cell.read) {
    cell.read = true;
    touched.push_back(column);
  }
  ++summary.labels[column].readings;
  ++summary.all.readings;
  if (!r.IsNull(2)) {
    cell.sum += Decimal::FromMicro(r.Int(2));
    return true;
  }
  const std::string text = r.Text(3);
  if (std::optional<Decimal> q = Decimal::Parse(text)) {
    cell.sum += *q;
    return true;
  }
  const std::string where = sources.size() > 1 ? sources[c.source].name + " " : "";
  notes.push_back({c.source, transfer, r.Int(4),
                   where + "transfer " + std::to_string(transfer) + " (" + labels[column] + ") record " +
                       std::to_string(r.Int(4)) + ": code " + Shown(c.code) + ", quantity \"" + Shown(text) +
                       "\" is not a number: left out of the totals"});
  return true;
}

// The row against the book.
void ReportReader::State::Check(const ReportRow& row) {
  BookCheck& b = *summary.book;
  const Decimal d = row.Difference();
  b.net += d;
  b.absolute += d.Abs();
  if (b.withCosts) {
    if (std::optional<Decimal> v = row.Value()) {
      b.netValue += *v;
      b.absoluteValue += v->Abs();
    } else if (d.Sign() != 0) {
      ++b.notValued;
    }
  }
  ReportRow brief{row.code, row.total, {}, row.counted, row.expected, row.cost};
  if (!row.expected) {
    b.notExpected.push_back(std::move(brief));
    return;
  }
  if (!row.counted) {
    ++b.notCountedCodes;
    b.notCounted.push_back(std::move(brief));
    return;
  }
  ++b.counted;
  if (d.Sign() > 0) b.over.push_back(std::move(brief));
  else if (d.Sign() < 0) b.under.push_back(std::move(brief));
  else ++b.matching;
}

void ReportReader::State::Finish() {
  done = true;
  std::sort(notes.begin(), notes.end());
  for (const Note& n : notes) summary.notes.push_back(n.text);
  notes.clear();
}

bool ReportReader::Next(ReportRow* row) {
  State& s = *s_;
  if (s.done || !s.error.empty()) return false;
  // The smallest code among the sources and the book.
  const std::string* next = nullptr;
  for (const Cursor& c : s.cursors)
    if (c.at && (!next || c.code < *next)) next = &c.code;
  const bool inBook = s.book && s.bookAt != s.book->quantities.end();
  if (inBook && (!next || s.bookAt->first < *next)) next = &s.bookAt->first;
  if (!next) {
    s.Finish();
    return false;
  }
  row->code = *next;
  for (Cursor& c : s.cursors)
    while (c.at && c.code == row->code)
      if (!s.Add(c) || !c.Step()) {
        if (s.error.empty()) s.Fail(c.source);
        return false;
      }
  row->total = Decimal();
  row->byLabel.resize(s.labels.size());
  for (auto& cell : row->byLabel) cell.reset();
  for (size_t column : s.touched) {
    Cell& cell = s.cells[column];
    row->byLabel[column] = cell.sum;
    row->total += cell.sum;
    Totals& t = s.summary.labels[column];
    ++t.codes;
    t.total += cell.sum;
    cell = Cell{};
  }
  row->counted = !s.touched.empty();
  s.touched.clear();
  s.summary.all.total += row->total;
  if (row->counted) ++s.summary.all.codes;
  row->expected.reset();
  row->cost.reset();
  if (inBook && s.bookAt->first == row->code) {
    row->expected = s.bookAt->second;
    auto cost = s.book->costs.find(row->code);
    if (cost != s.book->costs.end()) row->cost = cost->second;
    ++s.bookAt;
  }
  if (s.book) s.Check(*row);
  return true;
}

std::string Shown(const std::string& code) {
  std::string s;
  // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
  // and be escaped as control characters. A tab becomes \x09.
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

}  // namespace receiver
