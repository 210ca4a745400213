/*
 * Picks the rows that differ most from the book and draws them as SVG text. The selection hands
 * back pointers into rows owned elsewhere, and DifferencesChart scales the bars to the largest of
 * the rows it is given. The quantities stay exact for choosing and labelling; only the bar lengths
 * use floating point.
 */
#include "receiver/web_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "receiver/web_html.h"

namespace receiver {

namespace {

constexpr double kWidth = 760, kBar = 18, kRow = 26, kTop = 8;
constexpr double kCodes = 190;    // the codes' column, right-aligned
constexpr double kAmounts = 70;   // room for the amount beside a bar, each side
// The zero line stands at 190 + 70 + (760 - 190 - 140) / 2 = 475 and a bar is at most 215 long.
// Bars therefore stay between 260 and 690, which leaves 70 on each side for the amounts.
constexpr double kCentre = kCodes + kAmounts + (kWidth - kCodes - 2 * kAmounts) / 2;
constexpr double kHalf = (kWidth - kCodes - 2 * kAmounts) / 2;

std::string Number(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%.1f", v);
  return t;
}

double Size(const Decimal& d) { return std::fabs(Approximate(d)); }

}  // namespace

std::vector<const DifferingRow*> LargestDifferences(const std::vector<const DifferingRow*>& rows, size_t bars) {
  std::vector<const DifferingRow*> out;
  for (const DifferingRow* r : rows)
    if (r->Difference().Sign() != 0) out.push_back(r);
  // Ties fall back to the code, so equal differences keep the same order from one refresh to the
  // next.
  auto larger = [](const DifferingRow* a, const DifferingRow* b) {
    const int c = a->Difference().Abs().Compare(b->Difference().Abs());
    return c != 0 ? c > 0 : a->code < b->code;
  };
  // Capped at the number of rows found, as partial_sort must not be given a middle past the end.
  const size_t n = std::min(bars, out.size());
  std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), larger);
  out.resize(n);
  return out;
}

std::vector<const DifferingRow*> LargestDifferences(const Snapshot& snapshot, size_t bars) {
  std::vector<const DifferingRow*> out;
  // The indexes point into snapshot.differing, so the pointers returned hold only while the
  // snapshot lives unchanged.
  for (size_t i : snapshot.largest)
    if (out.size() < bars) out.push_back(&snapshot.differing[i]);
  return out;
}

std::string DifferencesChart(const std::vector<const DifferingRow*>& rows, const std::string& title) {
  if (rows.empty()) return "";
  double largest = 0;
  for (const DifferingRow* r : rows) largest = std::max(largest, Size(r->Difference()));
  const double height = kTop * 2 + kRow * static_cast<double>(rows.size());
  std::string s = "<figure class=\"chart\">\n<svg viewBox=\"0 0 " + Number(kWidth) + " " + Number(height) +
                  "\" role=\"img\" aria-labelledby=\"chart-title\" data-bars=\"" + std::to_string(rows.size()) +
                  "\">\n<title id=\"chart-title\">" + Escape(title) + "</title>\n";
  s += "<line class=\"axis\" x1=\"" + Number(kCentre) + "\" y1=\"0\" x2=\"" + Number(kCentre) + "\" y2=\"" +
       Number(height) + "\"/>\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const DifferingRow& r = *rows[i];
    const Decimal difference = r.Difference();
    const std::optional<Decimal> expected = r.Expected();
    const bool over = difference.Sign() > 0;
    // With a largest difference of 50, one of -20 gets 215 * 20 / 50 = 86 and starts at x = 475 -
    // 86 = 389. The minimum of 1 keeps a tiny difference visible beside a huge one.
    const double length = largest > 0 ? std::max(1.0, kHalf * Size(difference) / largest) : 1.0;
    const double y = kTop + kRow * static_cast<double>(i);
    const double x = over ? kCentre : kCentre - length;
    // SVG places text by its baseline, so the 4 below the bar's middle centres the 12px letters;
    // the first row gives 8 + 9 + 4 = 21.
    const double middle = y + kBar / 2 + 4;
    std::string tip = r.code + ": counted " + r.Total().Text() +
                      (expected ? ", expected " + expected->Text() : ", not in the book") + " (" +
                      Signed(difference) + ")";
    s += "<a href=\"" + CodeHref(r.code) + "\" class=\"bar " + (over ? "over" : "under") + "\">";
    s += "<title>" + Escape(tip) + "</title>";
    s += "<text class=\"code\" x=\"" + Number(kCodes - 8) + "\" y=\"" + Number(middle) + "\" text-anchor=\"end\">" +
         Escape(r.code) + "</text>";
    s += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(length) + "\" height=\"" +
         Number(kBar) + "\"/>";
    s += "<text class=\"amount\" x=\"" + Number(over ? x + length + 6 : x - 6) + "\" y=\"" + Number(middle) +
         "\" text-anchor=\"" + (over ? "start" : "end") + "\">" + Escape(Signed(difference)) + "</text>";
    s += "</a>\n";
  }
  s += "</svg>\n<figcaption>" + Escape(title) +
       ": over the book to the right, under it to the left; each bar leads to its code.</figcaption>\n</figure>\n";
  return s;
}

}  // namespace receiver
