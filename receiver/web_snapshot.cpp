#include "receiver/web_snapshot.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

namespace receiver {

const char* StandingName(Standing s) {
  switch (s) {
    case Standing::Matching: return "matching";
    case Standing::Over: return "over";
    case Standing::Under: return "under";
    case Standing::NotCounted: return "not counted";
    case Standing::NotExpected: return "not expected";
  }
  return "";
}

namespace {

// Codes to their rows, looked up by the text SQLite hands over.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using CodeIndex = std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>>;

uint32_t RowOf(std::string_view code, CodeIndex& index, std::vector<CodeRow>& rows) {
  auto it = index.find(code);
  if (it != index.end()) return it->second;
  const uint32_t row = static_cast<uint32_t>(rows.size());
  rows.emplace_back().code = code;
  index.emplace(std::string(code), row);
  return row;
}

// The labels in name order, and the label of each transfer; the flag of a
// transfer whose readings an earlier one under another label already had.
void ReadTransfers(std::vector<Transfer> all, Snapshot* s, std::unordered_map<int64_t, uint32_t>* labelOf) {
  std::map<std::string, uint32_t> byName;
  for (const Transfer& t : all) byName.emplace(t.label, 0);
  for (auto& [name, index] : byName) {
    index = static_cast<uint32_t>(s->labels.size());
    s->labels.emplace_back().label = name;
  }
  std::unordered_map<std::string, int64_t> firstWith;  // sha256 -> earliest transfer
  for (Transfer& t : all) {
    const uint32_t l = byName.at(t.label);
    (*labelOf)[t.id] = l;
    LabelFigures& f = s->labels[l];
    ++f.transfers;
    f.lastReceivedAt = std::max(f.lastReceivedAt, t.receivedAt);
    TransferRow row{std::move(t)};
    auto [earlier, fresh] = firstWith.emplace(row.transfer.sha256, row.transfer.id);
    if (!fresh) {
      row.sameAs = earlier->second;
      ++f.sameReadings;
    }
    s->transfers.push_back(std::move(row));
  }
}

// One pass over the readings, summed exactly: in millionths where the
// database has them, from their text otherwise.
bool SumReadings(StockDatabase& db, const std::unordered_map<int64_t, uint32_t>& labelOf, Snapshot* s,
                 CodeIndex* index, std::string* error) {
  Statement r(db.Handle(), "SELECT transfer_id, seq, code, quantity_micro, quantity FROM readings");
  std::vector<uint64_t> pairs;  // row << 32 | label: the codes each label counted
  uint64_t records = 0;
  for (const TransferRow& t : s->transfers) records += t.transfer.records;
  pairs.reserve(records);
  int64_t lastTransfer = -1;
  uint32_t label = 0;
  int rc;
  while ((rc = r.Step()) == SQLITE_ROW) {
    const int64_t transfer = r.Int(0);
    if (transfer != lastTransfer) {
      auto it = labelOf.find(transfer);
      if (it == labelOf.end()) continue;  // cannot be: the foreign key holds
      label = it->second;
      lastTransfer = transfer;
    }
    const std::string code = r.Text(2);
    const uint32_t row = RowOf(code, *index, s->rows);
    CodeRow& c = s->rows[row];
    std::optional<Decimal> q;
    if (!r.IsNull(3)) q = Decimal::FromMicro(r.Int(3));
    else q = Decimal::Parse(r.Text(4));
    ++s->readings;
    ++s->labels[label].readings;
    c.read = true;
    pairs.push_back(static_cast<uint64_t>(row) << 32 | label);
    if (!q) {
      s->notes.push_back("transfer " + std::to_string(transfer) + " (" + Shown(s->labels[label].label) + ") record " +
                         std::to_string(r.Int(1)) + ": code " + Shown(code) + ", quantity \"" + Shown(r.Text(4)) +
                         "\" is not a number: left out of the totals");
      continue;
    }
    c.counted.Add(*q);
    s->labels[label].quantity += *q;
    s->total += *q;
  }
  if (rc != SQLITE_DONE) {
    *error = db.Failure("cannot read");
    return false;
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (uint64_t p : pairs) ++s->labels[static_cast<uint32_t>(p & 0xFFFFFFFFu)].codes;
  return true;
}

// Each row against the book, and the book's figures.
void Compare(const BookList* book, CodeIndex& index, Snapshot* s) {
  if (book) {
    s->withBook = true;
    for (const auto& [code, q] : book->lines) {
      CodeRow& row = s->rows[RowOf(code, index, s->rows)];
      row.expected = q;
      row.listed = true;
      s->book.total += q.Value();
      ++s->book.codes;
    }
  }
  for (CodeRow& c : s->rows) {
    if (c.read) ++s->codes;
    if (!s->withBook) continue;
    BookFigures& b = s->book;
    const Decimal difference = c.Difference();
    if (!c.listed) {
      c.standing = Standing::NotExpected;
      ++b.notExpected;
    } else if (!c.read) {
      c.standing = Standing::NotCounted;
      ++b.notCounted;
    } else {
      ++b.countedCodes;
      b.countedQuantity += c.Counted();
      const int sign = difference.Sign();
      c.standing = sign > 0 ? Standing::Over : sign < 0 ? Standing::Under : Standing::Matching;
      ++(sign > 0 ? b.over : sign < 0 ? b.under : b.matching);
    }
    b.net += difference;
    b.absolute += difference.Sign() < 0 ? Decimal() - difference : difference;
  }
}

}  // namespace

BookList ListBook(const Book& book) {
  BookList list;
  list.lines.reserve(book.quantities.size());
  for (const auto& [code, q] : book.quantities) list.lines.emplace_back(code, Amount(q));
  return list;
}

const CodeRow* FindRow(const Snapshot& snapshot, const std::string& code) {
  auto it = std::lower_bound(snapshot.rows.begin(), snapshot.rows.end(), code,
                             [](const CodeRow& r, const std::string& c) { return r.code < c; });
  return it != snapshot.rows.end() && it->code == code ? &*it : nullptr;
}

bool BuildSnapshot(StockDatabase& db, const BookList* book, uint64_t version, Snapshot* out, std::string* error) {
  Snapshot s;
  s.version = version;
  if (!db.Exec("BEGIN", error)) return false;
  struct End {
    StockDatabase& db;
    ~End() { db.Exec("COMMIT", nullptr); }
  } end{db};
  std::vector<Transfer> all;
  if (!db.Transfers(&all, error)) return false;
  std::unordered_map<int64_t, uint32_t> labelOf;
  ReadTransfers(std::move(all), &s, &labelOf);
  CodeIndex index;
  if (!SumReadings(db, labelOf, &s, &index, error)) return false;
  Compare(book, index, &s);
  index = CodeIndex();
  std::sort(s.rows.begin(), s.rows.end(), [](const CodeRow& a, const CodeRow& b) { return a.code < b.code; });
  *out = std::move(s);
  return true;
}

std::shared_ptr<const Snapshot> SnapshotCache::Current(std::string* error) {
  const uint64_t version = watch_.Version();
  std::lock_guard<std::mutex> lock(mutex_);
  if (current_ && current_->version == version) return current_;
  ReadPool::Lease db = readers_.Take(error);
  if (!db) return nullptr;
  auto fresh = std::make_shared<Snapshot>();
  if (!BuildSnapshot(*db, book_, version, fresh.get(), error)) return nullptr;
  current_ = std::move(fresh);
  return current_;
}

}  // namespace receiver
