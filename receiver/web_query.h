// What the web view reads from a request's query: the differences page's
// filter, kind, sort key, order and length, and the code of the code page.
// Every value is outside input: a value the view does not know is taken as
// the default, a filter is cut to kMaxFilter bytes, and nothing of it ever
// reaches SQL or the page unescaped.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/web_snapshot.h"

namespace receiver {

// Query parameters, decoded, as the HTTP library hands them over.
using QueryParams = std::multimap<std::string, std::string>;

inline constexpr size_t kMaxFilter = 200;
// Rows a differences page shows: at first, and at most (all of them are in
// the report's CSV). A page of the most is about 1 MB.
inline constexpr size_t kDefaultRows = 500, kMostRows = 5000;

enum class Kind { Differing, Over, Under, NotCounted, NotExpected };
// Value: the difference's value (difference x unit cost), with a book of costs.
enum class SortKey { Size, Difference, Counted, Expected, Code, Value };

struct DifferencesQuery {
  std::string filter;  // part of the code, any letter case
  Kind kind = Kind::Differing;
  SortKey sort = SortKey::Size;
  bool descending = true;
  size_t limit = kDefaultRows;  // rows shown, 1 to kMostRows
};

DifferencesQuery ParseDifferencesQuery(const QueryParams& params);
// The query as the differences page's address: "/differences?kind=over&sort=code&order=asc";
// what is the default is left out.
std::string DifferencesTarget(const DifferencesQuery& query);

// The words of the query: "differing", "over", "under", "not-counted",
// "not-expected"; "size", "difference", "counted", "expected", "code",
// "value".
const char* KindWord(Kind k);
const char* SortWord(SortKey k);
// The order a sort key starts with: codes A to Z, numbers largest first.
bool StartsDescending(SortKey k);

// The rows of the query's kind whose code holds its filter, in code order.
std::vector<const DifferingRow*> MatchingRows(const Snapshot& snapshot, const DifferencesQuery& query);
// Those rows in the query's order (ties by code), at most its limit.
std::vector<const DifferingRow*> SortedRows(std::vector<const DifferingRow*> rows, const DifferencesQuery& query);
bool KindHolds(Kind k, Standing s);

// The code page's code: `c`, as given (empty when missing).
std::string ParseCode(const QueryParams& params);

}  // namespace receiver
