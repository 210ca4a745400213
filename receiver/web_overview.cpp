// The overview page.
#include <algorithm>
#include <cstdio>

#include "receiver/web_chart.h"
#include "receiver/web_html.h"
#include "receiver/web_pages.h"

namespace receiver {

namespace {

std::string Progress(const std::string& what, const std::string& key, double part, double whole,
                     const std::string& text) {
  std::string bar;
  if (whole > 0) {
    char v[64], m[64];
    std::snprintf(v, sizeof v, "%.6g", std::max(0.0, std::min(part, whole)));
    std::snprintf(m, sizeof m, "%.6g", whole);
    bar = std::string("<progress value=\"") + v + "\" max=\"" + m + "\"></progress>";
  }
  return "<div class=\"progress\"><span class=\"what\">" + Escape(what) + "</span>" + bar +
         "<span class=\"of\" data-figure=\"" + key + "\">" + Escape(text) + "</span></div>\n";
}

std::string AgainstTheBook(const Snapshot& s) {
  const BookFigures& b = s.book;
  std::string out = "<section class=\"book\">\n<h2>Against the book</h2>\n";
  const double counted = static_cast<double>(b.countedCodes), codes = static_cast<double>(b.codes);
  std::string text = std::to_string(b.countedCodes) + " of " + std::to_string(b.codes);
  if (b.codes) text += " (" + Percent(counted, codes) + ")";
  out += Progress("Codes counted", "codes-of-book", counted, codes, text);
  const double q = Approximate(b.countedQuantity), total = Approximate(b.total);
  text = b.countedQuantity.Text() + " of " + b.total.Text();
  if (total > 0) text += " (" + Percent(q, total) + ")";
  out += Progress("Quantity counted", "quantity-of-book", q, total, text);
  out += "<div class=\"figures\">" + Figure(Signed(b.net), "net variance (counted − book)", "net-variance") +
         Figure(b.absolute.Text(), "absolute variance (Σ |difference|)", "absolute-variance") + "</div>\n";
  auto standing = [](const char* kind, const char* name, uint64_t n) {
    return std::string("<li><a data-live href=\"/differences?kind=") + kind + "\">" + name +
           ": <span data-figure=\"" + kind + "\">" + std::to_string(n) + "</span></a></li>";
  };
  out += "<ul class=\"standings\">" + standing("over", "counted over", b.over) +
         standing("under", "counted under", b.under) + standing("not-counted", "not counted", b.notCounted) +
         standing("not-expected", "not expected", b.notExpected) + standing("matching", "matching", b.matching) +
         "</ul>\n</section>\n";
  std::string chart = DifferencesChart(LargestDifferences(s), "The largest differences from the book");
  if (!chart.empty()) out += "<section>\n<h2>The largest differences</h2>\n" + chart + "</section>\n";
  return out;
}

const TransferRow* FindTransfer(const Snapshot& s, int64_t id) {
  auto it = std::lower_bound(s.transfers.begin(), s.transfers.end(), id,
                             [](const TransferRow& t, int64_t v) { return t.transfer.id < v; });
  return it != s.transfers.end() && it->transfer.id == id ? &*it : nullptr;
}

// What a label's row says about its transfers that repeat another's readings.
std::string SameReadingsNote(const Snapshot& s, const LabelFigures& label) {
  if (!label.sameReadings) return "";
  std::string note;
  for (const TransferRow& t : s.transfers) {
    if (t.transfer.label != label.label || !t.sameAs) continue;
    const TransferRow* first = FindTransfer(s, t.sameAs);
    note += std::string(note.empty() ? "" : "; ") + "transfer " + std::to_string(t.transfer.id) +
            ": the same readings as transfer " + std::to_string(t.sameAs) +
            (first ? " (" + first->transfer.label + ")" : "") + ", drop " + std::to_string(t.transfer.id) +
            " if it was sent twice";
  }
  return "<span class=\"flag\" data-flag=\"same-readings\">" + Escape(note) + "</span>";
}

std::string Labels(const Snapshot& s) {
  std::string out =
      "<section>\n<h2>Terminals</h2>\n<table class=\"labels\">\n<thead><tr><th>label</th><th class=\"num\">transfers</th>"
      "<th class=\"num\">codes</th><th class=\"num\">readings</th><th class=\"num\">quantity</th><th>last transfer</th>"
      "<th>note</th></tr></thead>\n<tbody>\n";
  for (const LabelFigures& l : s.labels)
    out += "<tr><td class=\"label\">" + Escape(l.label) + "</td><td class=\"num\">" + std::to_string(l.transfers) +
           "</td><td class=\"num\">" + std::to_string(l.codes) + "</td><td class=\"num\">" +
           std::to_string(l.readings) + "</td><td class=\"num\">" + Escape(l.quantity.Text()) + "</td><td>" +
           Escape(When(l.lastReceivedAt)) + "</td><td>" + SameReadingsNote(s, l) + "</td></tr>\n";
  return out + "</tbody>\n</table>\n</section>\n";
}

std::string Notes(const Snapshot& s) {
  if (s.notes.empty()) return "";
  std::string out = "<section class=\"notes\">\n<h2>Left out of the totals</h2>\n<ul>\n";
  for (const std::string& n : s.notes) out += "<li>" + Escape(n) + "</li>\n";
  return out + "</ul>\n</section>\n";
}

}  // namespace

std::string OverviewPage(const Snapshot& s, const std::string& database) {
  std::string live = "<h1>Overview</h1>\n<section class=\"figures\" aria-label=\"totals\">" +
                     Figure(std::to_string(s.transfers.size()), "transfers", "transfers") +
                     Figure(std::to_string(s.labels.size()), "labels", "labels") +
                     Figure(std::to_string(s.codes), "distinct codes", "codes") +
                     Figure(std::to_string(s.readings), "readings", "readings") +
                     Figure(s.total.Text(), "total quantity", "total") + "</section>\n";
  if (s.transfers.empty())
    live += "<p class=\"hint\">No transfer yet: each one shows here as soon as it is recorded.</p>\n";
  if (s.withBook)
    live += AgainstTheBook(s);
  else
    live += "<p class=\"hint\">No book: start the view with <code>--expected BOOK.csv</code> to see the count "
            "against it.</p>\n";
  if (!s.labels.empty()) live += Labels(s);
  live += Notes(s);
  return Page(PageFrame{"Overview", Tab::Overview, s.version, database, s.withBook}, live);
}

}  // namespace receiver
