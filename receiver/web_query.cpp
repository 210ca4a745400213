/*
 * Turns a request's query into a DifferencesQuery, turns that back into an address, and picks and
 * orders the rows it asks for. Parsing starts from the defaults and overwrites only what it
 * recognises, while DifferencesTarget leaves those same defaults out, so the two must agree on
 * them. For the rows, MatchingRows filters first and SortedRows then orders and cuts the result;
 * both pass pointers into the snapshot, which must outlive them.
 */
#include "receiver/web_query.h"

#include <algorithm>
#include <cctype>

#include "receiver/web_html.h"

namespace receiver {

namespace {

// The parser tries just the values listed here, so a new Kind or SortKey must be added to its list
// as well as to the switches below.
constexpr Kind kKinds[] = {Kind::Differing, Kind::Over, Kind::Under, Kind::NotCounted, Kind::NotExpected};
constexpr SortKey kSortKeys[] = {SortKey::Size, SortKey::Difference, SortKey::Counted, SortKey::Expected,
                                 SortKey::Code, SortKey::Value};

// The first value of `name`, or nothing.
const std::string* First(const QueryParams& params, const char* name) {
  auto it = params.find(name);
  return it == params.end() ? nullptr : &it->second;
}

// At most `most` bytes of `text`, not ending inside a UTF-8 sequence.
std::string Cut(const std::string& text, size_t most) {
  if (text.size() <= most) return text;
  // Steps back while the first byte left out continues a sequence. With `most` 200 and a two-byte
  // letter at 199 and 200, `end` moves to 199 and the letter is dropped whole.
  size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool ContainsFolded(std::string_view text, std::string_view part) {
  // Needed for an empty text: std::search would return its begin, which equals its end, and read
  // as not found.
  if (part.empty()) return true;
  auto fold = [](char a, char b) {
    // Compares byte by byte; tolower needs the unsigned cast because a negative char is outside
    // its range.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(text.begin(), text.end(), part.begin(), part.end(), fold) != text.end();
}

// -1, 0 or 1; what is missing sorts below every number.
int CompareMaybe(const std::optional<Decimal>& a, const std::optional<Decimal>& b) {
  // Two missing values compare equal and leave the order to the code. In descending order the
  // missing ones come last.
  if (a.has_value() != b.has_value()) return a ? 1 : -1;
  return a ? a->Compare(*b) : 0;
}

int CompareBy(SortKey key, const DifferingRow& a, const DifferingRow& b) {
  switch (key) {
    // Size ignores the sign: -5 ranks above +3, whereas by Difference +3 ranks above -5.
    case SortKey::Size: return a.Difference().Abs().Compare(b.Difference().Abs());
    case SortKey::Difference: return a.Difference().Compare(b.Difference());
    case SortKey::Counted: return a.Total().Compare(b.Total());
    case SortKey::Expected: return CompareMaybe(a.Expected(), b.Expected());
    case SortKey::Code: return a.code.compare(b.code) < 0 ? -1 : a.code == b.code ? 0 : 1;
    case SortKey::Value: return CompareMaybe(a.Value(), b.Value());
  }
  return 0;
}

}  // namespace

const char* KindWord(Kind k) {
  switch (k) {
    case Kind::Differing: return "differing";
    case Kind::Over: return "over";
    case Kind::Under: return "under";
    case Kind::NotCounted: return "not-counted";
    case Kind::NotExpected: return "not-expected";
  }
  return "";
}

const char* SortWord(SortKey k) {
  switch (k) {
    case SortKey::Size: return "size";
    case SortKey::Difference: return "difference";
    case SortKey::Counted: return "counted";
    case SortKey::Expected: return "expected";
    case SortKey::Code: return "code";
    case SortKey::Value: return "value";
  }
  return "";
}

bool StartsDescending(SortKey k) { return k != SortKey::Code; }

bool KindHolds(Kind k, Standing s) {
  switch (k) {
    case Kind::Differing: return true;
    case Kind::Over: return s == Standing::Over;
    case Kind::Under: return s == Standing::Under;
    case Kind::NotCounted: return s == Standing::NotCounted;
    case Kind::NotExpected: return s == Standing::NotExpected;
  }
  return false;
}

DifferencesQuery ParseDifferencesQuery(const QueryParams& params) {
  DifferencesQuery q;
  if (const std::string* v = First(params, "q")) q.filter = Cut(*v, kMaxFilter);
  if (const std::string* v = First(params, "kind"))
    for (Kind k : kKinds)
      if (*v == KindWord(k)) q.kind = k;
  if (const std::string* v = First(params, "sort"))
    for (SortKey k : kSortKeys)
      if (*v == SortWord(k)) q.sort = k;
  // Must stand between reading the sort key and reading the order: the key sets the direction, and
  // an explicit order then overrides it.
  q.descending = StartsDescending(q.sort);
  if (const std::string* v = First(params, "order")) {
    if (*v == "asc") q.descending = false;
    if (*v == "desc") q.descending = true;
  }
  if (const std::string* v = First(params, "limit")) {
    // Seven digits at most, so stoul can neither throw nor overflow. "9999999" is brought down to
    // 5000, while "0" and an eight-digit number leave the default of 500.
    if (!v->empty() && v->size() <= 7 && v->find_first_not_of("0123456789") == std::string::npos) {
      const size_t n = std::stoul(*v);
      if (n >= 1) q.limit = std::min(n, kMostRows);
    }
  }
  return q;
}

std::string DifferencesTarget(const DifferencesQuery& query) {
  std::vector<std::string> parts;
  if (!query.filter.empty()) parts.push_back("q=" + UrlEncode(query.filter));
  if (query.kind != Kind::Differing) parts.push_back(std::string("kind=") + KindWord(query.kind));
  if (query.sort != SortKey::Size) parts.push_back(std::string("sort=") + SortWord(query.sort));
  // The order is compared with the sort key's own start, not with a fixed default: codes from Z to
  // A need "order=desc", sizes from the largest need nothing.
  if (query.descending != StartsDescending(query.sort)) parts.push_back(query.descending ? "order=desc" : "order=asc");
  if (query.limit != kDefaultRows) parts.push_back("limit=" + std::to_string(query.limit));
  std::string target = "/differences";
  for (size_t i = 0; i < parts.size(); ++i) target += (i ? "&" : "?") + parts[i];
  return target;
}

std::vector<const DifferingRow*> MatchingRows(const Snapshot& snapshot, const DifferencesQuery& query) {
  std::vector<const DifferingRow*> rows;
  // Keeps the snapshot's order, so the rows come out in code order only if `differing` is in that
  // order.
  for (const DifferingRow& r : snapshot.differing)
    if (KindHolds(query.kind, r.standing) && ContainsFolded(r.code, query.filter)) rows.push_back(&r);
  return rows;
}

std::vector<const DifferingRow*> SortedRows(std::vector<const DifferingRow*> rows, const DifferencesQuery& query) {
  auto before = [&](const DifferingRow* a, const DifferingRow* b) {
    const int c = CompareBy(query.sort, *a, *b);
    if (c != 0) return query.descending ? c > 0 : c < 0;
    // Ties go by ascending code even when the key descends. partial_sort is not stable, so without
    // this equal rows could change places between page loads.
    return a->code < b->code;
  };
  // Keeps the middle iterator within the rows when there are fewer than the limit. Only the rows
  // shown are sorted; the rest are dropped.
  const size_t shown = std::min(rows.size(), query.limit);
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown), rows.end(), before);
  rows.resize(shown);
  return rows;
}

std::string ParseCode(const QueryParams& params) {
  // Unlike the filter, the code is not cut. A missing `c` and an empty one both give "".
  const std::string* v = First(params, "c");
  return v ? *v : std::string();
}

}  // namespace receiver
