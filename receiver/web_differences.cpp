// The differences page: the codes counted over or under the book, not
// counted and not expected, filtered by part of the code and sorted by any
// column. Sorting and filtering are done here, from the query, so that the
// page works without JavaScript; live.js only fetches the page again in
// place when a column or the filter changes.
#include "receiver/web_chart.h"
#include "receiver/web_html.h"
#include "receiver/web_pages.h"

namespace receiver {

namespace {

// The filter form, outside the part a live update replaces (typing goes on
// undisturbed); the kind and sort of the page go with it.
std::string FilterForm(const DifferencesQuery& q) {
  // The filter is text from the request going back into an attribute, hence the escaping.
  std::string s =
      "<form id=\"filter\" class=\"filter\" action=\"/differences\" method=\"get\" role=\"search\">"
      "<label for=\"filter-text\">Code contains</label> <input id=\"filter-text\" type=\"search\" name=\"q\" value=\"" +
      Escape(q.filter) + "\" maxlength=\"" + std::to_string(kMaxFilter) + "\" autocomplete=\"off\" spellcheck=\"false\">";
  // A GET form drops any query in its action, so the kind and sort have to travel as hidden
  // fields, written only where they differ from the defaults. The limit is left out, so a new
  // filter starts from the default number of rows. With the script running, the address is built
  // from the current location instead, so it does not matter that live updates leave these fields
  // as they were.
  DifferencesQuery rest = q;
  rest.filter.clear();
  if (rest.kind != Kind::Differing)
    s += std::string("<input type=\"hidden\" name=\"kind\" value=\"") + KindWord(rest.kind) + "\">";
  if (rest.sort != SortKey::Size)
    s += std::string("<input type=\"hidden\" name=\"sort\" value=\"") + SortWord(rest.sort) + "\">";
  if (rest.descending != StartsDescending(rest.sort))
    s += std::string("<input type=\"hidden\" name=\"order\" value=\"") + (rest.descending ? "desc" : "asc") + "\">";
  return s + " <button type=\"submit\">Filter</button></form>\n";
}

// Needs a snapshot with a book, which DifferencesPage checks before calling. The counts are those
// of the whole snapshot and do not shrink with the filter.
std::string Kinds(const Snapshot& s, const DifferencesQuery& q) {
  const BookFigures& b = *s.book;
  const struct {
    Kind kind;
    const char* name;
    size_t count;
  } kinds[] = {
      {Kind::Differing, "differing", s.differing.size()},
      {Kind::Over, "over", b.over},
      {Kind::Under, "under", b.under},
      {Kind::NotCounted, "not counted", b.notCounted},
      {Kind::NotExpected, "not expected", b.notExpected},
  };
  std::string out = "<ul class=\"kinds\">";
  for (const auto& k : kinds) {
    // Only the kind changes in the copy, so the link takes the rest of the query along.
    DifferencesQuery other = q;
    other.kind = k.kind;
    out += "<li><a data-live href=\"" + Escape(DifferencesTarget(other)) + "\"" +
           (q.kind == k.kind ? " aria-current=\"true\"" : "") + ">" + k.name + " <span class=\"count\">" +
           std::to_string(k.count) + "</span></a></li>";
  }
  return out + "</ul>\n<p class=\"hint\">matching the book: " + std::to_string(b.matching) + " codes</p>\n";
}

// A column's header: a link that sorts by it (again: the other way round).
std::string Header(const DifferencesQuery& q, SortKey key, const char* name, bool number) {
  DifferencesQuery other = q;
  other.sort = key;
  // The current column's link turns its order round, while another column begins in its own
  // starting direction. Sorted by code ascending, the code link asks for descending.
  other.descending = q.sort == key ? !q.descending : StartsDescending(key);
  std::string s = std::string("<th") + (number ? " class=\"num\"" : "");
  if (q.sort == key) s += std::string(" aria-sort=\"") + (q.descending ? "descending" : "ascending") + "\"";
  s += "><a data-live data-sort=\"" + std::string(SortWord(key)) + "\" href=\"" + Escape(DifferencesTarget(other)) +
       "\">" + name + (q.sort == key ? (q.descending ? " ▼" : " ▲") : "") + "</a></th>";
  return s;
}

// The flag costs adds two columns to the header and again to each row; both places must agree or
// the cells slip under the wrong headings.
std::string Table(const std::vector<const DifferingRow*>& rows, const DifferencesQuery& q, bool costs) {
  std::string s = "<table class=\"differences\">\n<thead><tr>" + Header(q, SortKey::Code, "code", false) +
                  "<th>standing</th>" + Header(q, SortKey::Counted, "counted", true) +
                  Header(q, SortKey::Expected, "expected", true) + Header(q, SortKey::Difference, "difference", true);
  if (costs) s += "<th class=\"num\">cost</th>" + Header(q, SortKey::Value, "value", true);
  s += "</tr></thead>\n<tbody>\n";
  // 220 bytes a row is an estimate that spares repeated growing: 1000 rows reserve 220000 bytes.
  // Longer rows only cost another allocation.
  s.reserve(s.size() + rows.size() * 220);
  for (const DifferingRow* d : rows) {
    const DifferingRow& r = *d;
    const char* standing = StandingName(d->standing);
    const std::optional<Decimal> expected = r.Expected();
    // A code that was not counted gets an empty counted cell rather than 0, and one without an
    // expected quantity an empty expected cell, so a missing figure can be told from a real zero.
    s += "<tr data-standing=\"";
    s += standing;
    s += "\"><td class=\"code\">" + CodeLink(r.code) + "</td><td>" + standing + "</td><td class=\"num\">" +
         (r.counted ? r.Total().Text() : std::string()) + "</td><td class=\"num\">" +
         (expected ? expected->Text() : std::string()) + "</td><td class=\"num\">" + Signed(r.Difference()) +
         "</td>";
    if (costs) {
      const std::optional<Decimal> value = r.Value(), cost = r.Cost();
      s += "<td class=\"num\">" + (cost ? cost->Text() : std::string()) + "</td><td class=\"num\">" +
           (value ? Signed(*value) : std::string()) + "</td>";
    }
    s += "</tr>\n";
  }
  return s + "</tbody>\n</table>\n";
}

}  // namespace

std::string DifferencesPage(const Snapshot& s, const DifferencesQuery& q, const std::string& database) {
  // Has to come first, because Kinds dereferences the book.
  if (!s.WithBook())
    return MessagePage("Differences", "No book: start the view with --expected BOOK.csv to compare the count with it.",
                       s.version, database, false);
  std::vector<const DifferingRow*> matching = MatchingRows(s, q);
  // Taken now because the vector is moved away below, and the page still needs the full number to
  // tell whether rows were cut.
  const size_t matched = matching.size();
  std::string live = "<h1>Differences from the book</h1>\n" + Kinds(s, q);
  // Drawn from all the matching rows before the move, so the chart shows the largest differences
  // even when the table is sorted by code and cut short.
  std::string chart = DifferencesChart(LargestDifferences(matching), "The largest differences shown here");
  std::vector<const DifferingRow*> rows = SortedRows(std::move(matching), q);
  DifferencesQuery largest = q;
  largest.sort = SortKey::Size;
  largest.descending = true;
  live += "<p class=\"shown\"><span data-figure=\"shown\">" + std::to_string(rows.size()) + "</span> of <span " +
          "data-figure=\"matched\">" + std::to_string(matched) + "</span> codes";
  if (!q.filter.empty()) live += " whose code holds “" + Escape(q.filter) + "”";
  if (q.sort != SortKey::Size || !q.descending)
    live += " · <a data-live href=\"" + Escape(DifferencesTarget(largest)) + "\">largest differences first</a>";
  // Offered only while a higher limit could show more. At kMostRows the link goes, and the report
  // CSV is the way to the remaining codes.
  if (rows.size() < matched && q.limit < kMostRows) {
    DifferencesQuery more = q;
    more.limit = kMostRows;
    live += " · <a data-live href=\"" + Escape(DifferencesTarget(more)) + "\">show up to " +
            std::to_string(kMostRows) + "</a>";
  }
  if (rows.size() < matched) live += " · every code is in the <a href=\"/report.csv\" download>report CSV</a>";
  live += "</p>\n";
  // A single bar would always fill its half of the chart and compare with nothing, so one row gets
  // no chart.
  if (!chart.empty() && rows.size() > 1) live += chart;
  live += Table(rows, q, s.WithCosts());
  // The form is passed apart from the live part, so an update does not replace the field being
  // typed in.
  return Page(PageFrame{"Differences", Tab::Differences, s.version, database, true}, live, FilterForm(q));
}

}  // namespace receiver
