/*
 * Turns one full pass over the stock-take database into a Snapshot that requests share, and keeps
 * it until the database's version changes. SnapshotCache::Current compares versions and, when they
 * differ, takes a connection and has BuildSnapshot fill a new one. BuildSnapshot runs a
 * ReportReader to its end, then takes over the summary and after it the transfers, which are
 * matched to the labels the summary brought.
 */
#include "receiver/web_snapshot.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "receiver/report_output.h"
#include "receiver/web_chart.h"

namespace receiver {

const char* StandingName(Standing s) {
  switch (s) {
    case Standing::Over: return "over";
    case Standing::Under: return "under";
    case Standing::NotCounted: return "not counted";
    case Standing::NotExpected: return "not expected";
  }
  return "";
}

namespace {

// The transfers, and each label's last transfer.
void TakeTransfers(std::vector<Transfer> all, Snapshot* s) {
  // Needs s->labels, so TakeSummary must have run. A transfer whose label is not among them stays
  // in the list but sets no time; a label without transfers keeps an empty one.
  std::map<std::string, size_t> column;
  for (size_t i = 0; i < s->labels.size(); ++i) column[s->labels[i].label] = i;
  s->lastReceivedAt.assign(s->labels.size(), "");
  for (const Transfer& t : all)
    if (auto c = column.find(t.label); c != column.end())
      s->lastReceivedAt[c->second] = std::max(s->lastReceivedAt[c->second], t.receivedAt);
  s->transfers = std::move(all);
}

// The summary's figures, and its lists of differing codes as one list, by
// code, in less room.
void TakeSummary(const Summary& summary, Snapshot* s) {
  s->labels = summary.labels;
  s->all = summary.all;
  s->sameReadings = summary.sameReadings;
  s->notes = summary.notes;
  // Without a book, s->book stays unset and the list of differing codes empty.
  if (!summary.book) return;
  const BookCheck& c = *summary.book;
  BookFigures& b = s->book.emplace();
  b.codes = c.codes;
  b.counted = c.counted;
  b.matching = c.matching;
  b.total = c.total;
  b.net = c.net;
  b.absolute = c.absolute;
  b.withCosts = c.withCosts;
  b.netValue = c.netValue;
  b.absoluteValue = c.absoluteValue;
  b.notValued = c.notValued;
  b.over = c.over.size();
  b.under = c.under.size();
  b.notCounted = c.notCounted.size();
  b.notExpected = c.notExpected.size();
  const struct {
    const std::vector<ReportRow>& rows;
    Standing standing;
  } lists[] = {{c.over, Standing::Over},
               {c.under, Standing::Under},
               {c.notCounted, Standing::NotCounted},
               {c.notExpected, Standing::NotExpected}};
  Decimal notExpected;
  s->differing.reserve(c.over.size() + c.under.size() + c.notCounted.size() + c.notExpected.size());
  for (const auto& l : lists)
    for (const ReportRow& r : l.rows) {
      DifferingRow& d = s->differing.emplace_back();
      d.code = r.code;
      d.total = Amount(r.total);
      d.counted = r.counted;
      d.listed = r.expected.has_value();
      if (r.expected) d.expected = Amount(*r.expected);
      d.costed = r.cost.has_value();
      if (r.cost) d.cost = Amount(*r.cost);
      d.standing = l.standing;
      if (l.standing == Standing::NotExpected) notExpected += r.total;
    }
  std::sort(s->differing.begin(), s->differing.end(),
            [](const DifferingRow& x, const DifferingRow& y) { return x.code < y.code; });
  // Leaves out what was counted of codes the book does not list: 120 in all with 5 not expected
  // gives 115.
  s->countedOfBook = s->all.total - notExpected;
}

}  // namespace

bool BuildSnapshot(StockDatabase& db, const std::string& name, const Book* book, uint64_t version, Snapshot* s,
                   std::string* error) {
  ReportReader reader;
  if (!reader.Open({{&db, name}}, book, error)) return false;
  // Inside the reader's read transaction: the same state of the file.
  std::vector<Transfer> all;
  if (!db.Transfers(&all, error)) return false;
  // The rows themselves are dropped: the pass is made for the summary, read after it. Next also
  // ends the loop on a failure, which only Error tells from the end.
  for (ReportRow row; reader.Next(&row);) {
  }
  if (!reader.Error().empty()) {
    *error = reader.Error();
    return false;
  }
  s->version = version;
  std::ostringstream json;
  WriteSummaryJson(reader.Summary(), json);
  s->summaryJson = std::move(json).str();
  TakeSummary(reader.Summary(), s);
  TakeTransfers(std::move(all), s);
  // The overview's chart, chosen once rather than for every request.
  std::vector<const DifferingRow*> rows;
  // Pointers into s->differing, so it must not grow or be sorted again from here on. What is kept
  // is each row's index: the third row gives 2.
  for (const DifferingRow& d : s->differing) rows.push_back(&d);
  for (const DifferingRow* d : LargestDifferences(rows)) s->largest.push_back(static_cast<size_t>(d - s->differing.data()));
  return true;
}

std::shared_ptr<const Snapshot> SnapshotCache::Current(std::string* error) {
  // Read before the data: a change during the build leaves the snapshot with the older version,
  // and a later call builds again.
  const uint64_t version = watch_.Version();
  // Held through the build, so requests arriving meanwhile wait and can share its result.
  std::lock_guard<std::mutex> lock(mutex_);
  if (current_ && current_->version == version) return current_;
  ReadPool::Lease db = readers_.Take(error);
  if (!db) return nullptr;
  auto fresh = std::make_shared<Snapshot>();
  if (!BuildSnapshot(*db, name_, book_, version, fresh.get(), error)) return nullptr;
  // Replaced only after a complete build; requests still using the former snapshot keep it alive
  // through their own pointer.
  current_ = std::move(fresh);
  return current_;
}

}  // namespace receiver
