// What the web view shows, read from the stock-take database in one read
// transaction (so that the figures belong together) and kept while the
// database does not change: the transfers, the figures per label, and one
// row per code with its count and, with a book, what the book expects.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "receiver/database.h"
#include "receiver/decimal.h"
#include "receiver/report.h"
#include "receiver/web_amount.h"
#include "receiver/web_readers.h"
#include "receiver/web_watch.h"

namespace receiver {

struct TransferRow {
  Transfer transfer;
  // An earlier transfer with the same readings under another label (sent
  // twice from two cradles?): its id, or 0.
  int64_t sameAs = 0;
};

struct LabelFigures {
  std::string label;
  uint64_t transfers = 0, codes = 0, readings = 0;
  Decimal quantity;
  std::string lastReceivedAt;  // UTC, as stored
  uint64_t sameReadings = 0;   // its transfers with the same readings as an earlier one
};

// How a code stands against the book.
enum class Standing { Matching, Over, Under, NotCounted, NotExpected };
const char* StandingName(Standing s);  // "matching", "over", "under", "not counted", "not expected"

struct CodeRow {
  std::string code;
  Amount counted, expected;
  bool read = false;    // some transfer holds it
  bool listed = false;  // the book lists it
  Standing standing = Standing::NotExpected;

  Decimal Counted() const { return counted.Value(); }
  // The book's quantity, if the book lists the code.
  std::optional<Decimal> Expected() const { return listed ? std::optional<Decimal>(expected.Value()) : std::nullopt; }
  // Counted - expected (counted where the book is silent).
  Decimal Difference() const { return counted.Value() - expected.Value(); }
};

// The book as the view keeps it: its codes in order, with their quantities.
struct BookList {
  std::vector<std::pair<std::string, Amount>> lines;
};
BookList ListBook(const Book& book);

struct BookFigures {
  uint64_t codes = 0, countedCodes = 0;  // codes in the book; of them, counted
  Decimal total, countedQuantity;        // the book's quantity; counted of its codes
  Decimal net, absolute;                 // counted - book, and the sum of |difference|
  uint64_t matching = 0, over = 0, under = 0, notCounted = 0, notExpected = 0;
};

struct Snapshot {
  uint64_t version = 0;  // the change watch's number it was read at
  std::vector<TransferRow> transfers;  // oldest first
  std::vector<LabelFigures> labels;    // by name
  uint64_t readings = 0, codes = 0;    // codes: distinct codes counted
  Decimal total;
  std::vector<CodeRow> rows;  // by code (bytes of its UTF-8), the book's codes included
  bool withBook = false;
  BookFigures book;
  std::vector<std::string> notes;  // readings left out of the totals
};

bool BuildSnapshot(StockDatabase& db, const BookList* book, uint64_t version, Snapshot* out, std::string* error);
// The row of `code`, or nullptr.
const CodeRow* FindRow(const Snapshot& snapshot, const std::string& code);

// The snapshot of the database as it is now: made again when the change
// watch has moved, by one worker while the others wait for it.
class SnapshotCache {
 public:
  SnapshotCache(ReadPool& readers, ChangeWatch& watch, const BookList* book)
      : readers_(readers), watch_(watch), book_(book) {}
  // nullptr, with *error, when the database cannot be read.
  std::shared_ptr<const Snapshot> Current(std::string* error);

 private:
  ReadPool& readers_;
  ChangeWatch& watch_;
  const BookList* book_;
  std::mutex mutex_;
  std::shared_ptr<const Snapshot> current_;
};

}  // namespace receiver
