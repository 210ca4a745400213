// What the web view shows, read from the stock-take database once per
// change and kept until the next: the report's own summary (report.h, the
// same figures as `velmo-receive report`, and its JSON as /api/summary
// gives it), the transfers, and the codes the count and the book disagree
// on, for the differences page and the chart. One read transaction, so
// that the figures belong together; what is kept is about 100 bytes a
// differing code, the summary's JSON and the transfers.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "receiver/book.h"
#include "receiver/database.h"
#include "receiver/decimal.h"
#include "receiver/report.h"
#include "receiver/web_amount.h"
#include "receiver/web_readers.h"
#include "receiver/web_watch.h"

namespace receiver {

// How a code the count and the book disagree on stands.
enum class Standing { Over, Under, NotCounted, NotExpected };
const char* StandingName(Standing s);  // "over", "under", "not counted", "not expected"

// One of them, from the report's lists, kept in little room (there may be
// tens of thousands).
struct DifferingRow {
  std::string code;
  Amount total, expected, cost;
  bool counted = false, listed = false, costed = false;
  Standing standing = Standing::NotExpected;

  Decimal Total() const { return total.Value(); }
  std::optional<Decimal> Expected() const { return listed ? std::optional<Decimal>(expected.Value()) : std::nullopt; }
  std::optional<Decimal> Cost() const { return costed ? std::optional<Decimal>(cost.Value()) : std::nullopt; }
  // As the report's rows: total minus the book's quantity, and times the cost.
  Decimal Difference() const { return total.Value() - expected.Value(); }
  std::optional<Decimal> Value() const {
    return costed ? std::optional<Decimal>(Difference() * cost.Value()) : std::nullopt;
  }
};

// The report's check against the book, its lists counted.
struct BookFigures {
  uint64_t codes = 0, counted = 0, matching = 0;
  Decimal total, net, absolute;
  bool withCosts = false;
  Decimal netValue, absoluteValue;
  uint64_t notValued = 0;
  size_t over = 0, under = 0, notCounted = 0, notExpected = 0;
};

struct Snapshot {
  uint64_t version = 0;      // the change watch's number it was read at
  std::string summaryJson;   // the report's summary as JSON: /api/summary
  // The report's figures: every label's, all of them, against the book.
  std::vector<Totals> labels;
  Totals all;
  std::optional<BookFigures> book;
  std::vector<SameReadings> sameReadings;
  std::vector<std::string> notes;

  std::vector<Transfer> transfers;          // oldest first, with their sameAs
  std::vector<std::string> lastReceivedAt;  // per label, UTC as stored
  std::vector<DifferingRow> differing;      // by code
  std::vector<size_t> largest;              // of them, the overview chart's: the largest first
  Decimal countedOfBook;                    // the quantity counted of the codes the book lists

  bool WithBook() const { return book.has_value(); }
  bool WithCosts() const { return book && book->withCosts; }
};

// `name` is the database as the report names it (its path as given).
bool BuildSnapshot(StockDatabase& db, const std::string& name, const Book* book, uint64_t version, Snapshot* out,
                   std::string* error);

// The snapshot of the database as it is now: made again when the change
// watch has moved, by one worker while the others wait for it.
class SnapshotCache {
 public:
  SnapshotCache(ReadPool& readers, ChangeWatch& watch, std::string name, const Book* book)
      : readers_(readers), watch_(watch), name_(std::move(name)), book_(book) {}
  // nullptr, with *error, when the database cannot be read.
  std::shared_ptr<const Snapshot> Current(std::string* error);

 private:
  ReadPool& readers_;
  ChangeWatch& watch_;
  const std::string name_;
  const Book* book_;
  std::mutex mutex_;
  std::shared_ptr<const Snapshot> current_;
};

}  // namespace receiver
