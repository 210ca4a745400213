// The pages of the web view, each a function from what it shows to its
// HTML (web_overview.cpp, web_differences.cpp, web_code.cpp,
// web_transfers.cpp); the frame they share is in web_html.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "receiver/database.h"
#include "receiver/book.h"
#include "receiver/web_query.h"
#include "receiver/web_snapshot.h"

namespace receiver {

// The overview: the totals; with a book, how far the count is against it
// (codes and quantity, as numbers and bars), the variances and the chart;
// one row per label with its last transfer and a flag for readings sent
// twice.
std::string OverviewPage(const Snapshot& snapshot, const std::string& database);

// The differences from the book: filter, kinds, sortable columns.
std::string DifferencesPage(const Snapshot& snapshot, const DifferencesQuery& query, const std::string& database);

// The transfers, as `velmo-receive transfers` lists them.
std::string TransfersPage(const Snapshot& snapshot, const std::string& database);

// One code's readings, per transfer, read for the code page.
struct CodeTransfer {
  int64_t id = 0;
  std::string label, receivedAt;
  uint64_t readings = 0, notNumbers = 0;
  Decimal quantity;
};
bool ReadCode(StockDatabase& db, const std::string& code, std::vector<CodeTransfer>* out, std::string* error);

// The code page: its quantity per label and per transfer, and the book's
// (`book` may be null). Its status is 404 when neither a reading nor the
// book has the code.
std::string CodePage(const Snapshot& snapshot, const std::string& code, const std::vector<CodeTransfer>& transfers,
                     const Book* book, const std::string& database, int* status);

// A page that only says something: not found, no book, a failure.
std::string MessagePage(const std::string& title, const std::string& text, uint64_t version,
                        const std::string& database, bool withBook);

}  // namespace receiver
