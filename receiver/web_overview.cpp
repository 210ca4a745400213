// The overview page: the report's summary as figures, bars and a table.
#include <algorithm>
#include <cstdio>

#include "receiver/web_chart.h"
#include "receiver/web_html.h"
#include "receiver/web_pages.h"

namespace receiver {

namespace {

// Builds one line with a name, a bar and a text. `what` and `text` are escaped here, while `key`
// goes into the attribute as it is, so it must be a plain word such as "codes-of-book".
std::string Progress(const std::string& what, const std::string& key, double part, double whole,
                     const std::string& text) {
  std::string bar;
  // Without a positive whole there is nothing to measure against, so the bar is left out and the
  // text stands alone.
  if (whole > 0) {
    char v[64], m[64];
    // The bar is held between 0 and the whole, while the text keeps the real figures: 120 of 100
    // draws a full bar and still says "120 %".
    std::snprintf(v, sizeof v, "%.6g", std::max(0.0, std::min(part, whole)));
    std::snprintf(m, sizeof m, "%.6g", whole);
    bar = std::string("<progress value=\"") + v + "\" max=\"" + m + "\"></progress>";
  }
  return "<div class=\"progress\"><span class=\"what\">" + Escape(what) + "</span>" + bar +
         "<span class=\"of\" data-figure=\"" + key + "\">" + Escape(text) + "</span></div>\n";
}

// Needs a snapshot with a book, since it dereferences it at once; OverviewPage asks WithBook()
// first.
std::string AgainstTheBook(const Snapshot& s) {
  const BookFigures& b = *s.book;
  std::string out = "<section class=\"book\">\n<h2>Against the book</h2>\n";
  const double counted = static_cast<double>(b.counted), codes = static_cast<double>(b.codes);
  std::string text = std::to_string(b.counted) + " of " + std::to_string(b.codes);
  // A book with no codes reads "0 of 0"; Percent would return "" and leave empty brackets behind.
  if (b.codes) text += " (" + Percent(counted, codes) + ")";
  out += Progress("Codes counted", "codes-of-book", counted, codes, text);
  // The doubles serve only the bar and the percentage; the text beside them is written from the
  // decimals, with their exact digits.
  const double q = Approximate(s.countedOfBook), total = Approximate(b.total);
  text = s.countedOfBook.Text() + " of " + b.total.Text();
  if (total > 0) text += " (" + Percent(q, total) + ")";
  out += Progress("Quantity counted", "quantity-of-book", q, total, text);
  // Both variances are shown because differences cancel in the net one: +5 on one code and -5 on
  // another give net 0 but absolute 10. Only the net one can have a sign, so only it goes through
  // Signed.
  out += "<div class=\"figures\">" + Figure(Signed(b.net), "net variance (counted − book)", "net-variance") +
         Figure(b.absolute.Text(), "absolute variance (Σ |difference|)", "absolute-variance");
  if (b.withCosts)
    out += Figure(Signed(b.netValue), "net variance in value", "net-value") +
           Figure(b.absoluteValue.Text(), "absolute variance in value", "absolute-value");
  out += "</div>\n";
  // `kind` is both the link's query word and the figure's key. It must be a word KindWord returns,
  // or ParseDifferencesQuery falls back to all differing rows.
  auto standing = [](const char* kind, const char* name, size_t n) {
    return std::string("<li><a href=\"/differences?kind=") + kind + "\">" + name + ": <span data-figure=\"" +
           kind + "\">" + std::to_string(n) + "</span></a></li>";
  };
  // Matching codes get no link, as there is no Kind that would list them.
  out += "<ul class=\"standings\">" + standing("over", "counted over", b.over) +
         standing("under", "counted under", b.under) +
         standing("not-counted", "not counted", b.notCounted) +
         standing("not-expected", "not expected", b.notExpected) +
         "<li>matching: <span data-figure=\"matching\">" + std::to_string(b.matching) + "</span></li></ul>\n";
  if (b.withCosts && b.notValued)
    out += "<p class=\"hint\">" + std::to_string(b.notValued) +
           " differing codes have no unit cost in the book and are left out of the value.</p>\n";
  out += "</section>\n";
  std::string chart = DifferencesChart(LargestDifferences(s), "The largest differences from the book");
  // With no chart to draw, the heading goes too, so that it never stands over an empty section.
  if (!chart.empty()) out += "<section>\n<h2>The largest differences</h2>\n" + chart + "</section>\n";
  return out;
}

// What a label's row says about its transfers that repeat another's readings.
std::string SameReadingsNote(const Snapshot& s, const std::string& label) {
  // Gathered as plain text and escaped once at the end, because the earlier transfer's label comes
  // from outside. If transfer 7 repeats transfer 3, the row suggests dropping 7, and further
  // repeats follow after "; ".
  std::string note;
  for (const SameReadings& d : s.sameReadings) {
    if (d.label != label) continue;
    note += std::string(note.empty() ? "" : "; ") + "transfer " + std::to_string(d.transfer) +
            ": the same readings as transfer " + std::to_string(d.earlier) + " (" + d.earlierLabel + "), drop " +
            std::to_string(d.transfer) + " if it was sent twice";
  }
  return note.empty() ? "" : "<span class=\"flag\" data-flag=\"same-readings\">" + Escape(note) + "</span>";
}

std::string Labels(const Snapshot& s) {
  std::string out =
      "<section>\n<h2>Terminals</h2>\n<table class=\"labels\">\n<thead><tr><th>label</th><th class=\"num\">transfers</th>"
      "<th class=\"num\">codes</th><th class=\"num\">readings</th><th class=\"num\">quantity</th><th>last transfer</th>"
      "<th>note</th></tr></thead>\n<tbody>\n";
  // The index ties two lists together: lastReceivedAt[i] belongs to labels[i], so both must have
  // the same order and length.
  for (size_t i = 0; i < s.labels.size(); ++i) {
    const Totals& l = s.labels[i];
    // The note is put in without Escape because SameReadingsNote returns finished HTML.
    out += "<tr><td class=\"label\">" + Escape(l.label) + "</td><td class=\"num\">" + std::to_string(l.transfers) +
           "</td><td class=\"num\">" + std::to_string(l.codes) + "</td><td class=\"num\">" +
           std::to_string(l.readings) + "</td><td class=\"num\">" + Escape(l.total.Text()) + "</td><td>" +
           Escape(When(s.lastReceivedAt[i])) + "</td><td>" + SameReadingsNote(s, l.label) + "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n</section>\n";
}

// Returns nothing at all when there are no notes, so OverviewPage can append the result without
// asking.
std::string Notes(const Snapshot& s) {
  if (s.notes.empty()) return "";
  std::string out = "<section class=\"notes\">\n<h2>Left out of the totals</h2>\n<ul>\n";
  for (const std::string& n : s.notes) out += "<li>" + Escape(n) + "</li>\n";
  return out + "</ul>\n</section>\n";
}

}  // namespace

// Builds the live part from top to bottom and hands it to Page. Everything comes from the one
// snapshot, and its version goes into the frame, so the number the page carries matches the
// figures it shows.
std::string OverviewPage(const Snapshot& s, const std::string& database) {
  const Totals& all = s.all;
  std::string live = "<h1>Overview</h1>\n<section class=\"figures\" aria-label=\"totals\">" +
                     Figure(std::to_string(all.transfers), "transfers", "transfers") +
                     Figure(std::to_string(s.labels.size()), "labels", "labels") +
                     Figure(std::to_string(all.codes), "distinct codes", "codes") +
                     Figure(std::to_string(all.readings), "readings", "readings") +
                     Figure(all.total.Text(), "total quantity", "total") + "</section>\n";
  // An empty database still gets a full page: the zero figures, this hint and, with a book, the
  // comparison.
  if (s.transfers.empty())
    live += "<p class=\"hint\">No transfer yet: each one shows here as soon as it is recorded.</p>\n";
  if (s.WithBook())
    live += AgainstTheBook(s);
  else
    live += "<p class=\"hint\">No book: start the view with <code>--expected BOOK.csv</code> to see the count "
            "against it.</p>\n";
  if (!s.labels.empty()) live += Labels(s);
  live += Notes(s);
  return Page(PageFrame{"Overview", Tab::Overview, s.version, database, s.WithBook()}, live);
}

}  // namespace receiver
