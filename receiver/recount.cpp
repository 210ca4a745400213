/*
 * Picks out the report rows whose difference from the book goes beyond a threshold, then orders
 * and prints them. The parsed threshold goes into a RecountList, which tests each row as it
 * arrives and stores the few it keeps in compact form. Sorted rebuilds full rows from these, and
 * the text writer prints them in the order it is given. Begin has to run before Sorted, which
 * relies on its label count and cost flag.
 */
#include "receiver/recount.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace receiver {

bool ParseRecountThreshold(const std::string& text, RecountThreshold* t) {
  std::string number = text;
  t->percent = !number.empty() && number.back() == '%';
  if (t->percent) number.pop_back();
  std::optional<Decimal> d = Decimal::Parse(number);
  if (!d || d->Sign() < 0) return false;
  t->amount = *d;
  t->text = text;
  return true;
}

bool BeyondThreshold(const ReportRow& row, const RecountThreshold& t) {
  const Decimal d = row.Difference().Abs();
  if (!t.percent) return d.Compare(t.amount) > 0;
  // |difference| > amount% of the book, exactly: 100 |difference| > amount x book.
  const Decimal book = row.expected.value_or(Decimal()).Abs();
  // With 50 in the book and "10%", a difference of 5 gives 500 > 500 and is not beyond; 6 gives
  // 600 > 500 and is. Multiplying instead of dividing also copes with a book quantity of 0.
  return (d * *Decimal::Parse("100")).Compare(t.amount * book) > 0 && d.Sign() > 0;
}

void RecountList::Begin(const ReportReader& reader) {
  labels_ = reader.Labels().size();
  costs_ = reader.WithCosts();
}

void RecountList::Row(const ReportRow& row) {
  if (!BeyondThreshold(row, threshold_)) return;
  Kept k;
  k.row = ReportRow{row.code, row.total, {}, row.counted, row.expected, row.cost};
  for (size_t i = 0; i < row.byLabel.size(); ++i)
    if (row.byLabel[i]) k.cells.emplace_back(static_cast<uint32_t>(i), *row.byLabel[i]);
  kept_.push_back(std::move(k));
}

std::vector<ReportRow> RecountList::Sorted() const {
  std::vector<const Kept*> order;
  for (const Kept& k : kept_) order.push_back(&k);
  const bool costs = costs_;
  std::stable_sort(order.begin(), order.end(), [costs](const Kept* a, const Kept* b) {
    // Past this line both rows have a cost or neither has, so a value is never compared with a
    // plain quantity.
    if (costs && a->row.cost.has_value() != b->row.cost.has_value()) return a->row.cost.has_value();
    const Decimal va = costs && a->row.cost ? a->row.Value()->Abs() : a->row.Difference().Abs();
    const Decimal vb = costs && b->row.cost ? b->row.Value()->Abs() : b->row.Difference().Abs();
    return va.Compare(vb) > 0;  // (in code order where they are equal: they came so)
  });
  std::vector<ReportRow> rows;
  rows.reserve(order.size());
  for (const Kept* k : order) {
    ReportRow r = k->row;
    // Back to one slot per label, so the stored column numbers index safely; labels that did not
    // read the code stay empty.
    r.byLabel.resize(labels_);
    for (const auto& [label, q] : k->cells) r.byLabel[label] = q;
    rows.push_back(std::move(r));
  }
  return rows;
}

void WriteRecountText(const RecountThreshold& t, const std::vector<ReportRow>& rows, bool costs, std::ostream& out) {
  out << "recount (difference beyond " << t.text << (t.percent ? " of the book" : "") << "): " << rows.size()
      << "\n";
  for (const ReportRow& r : rows) {
    const Decimal d = r.Difference();
    std::string line = "  " + Shown(r.code) + ": counted " + r.total.Text() +
                       (r.expected ? ", expected " + r.expected->Text() : ", not in the book") + " (" +
                       (d.Sign() > 0 ? "+" : "") + d.Text();
    if (r.expected && r.expected->Sign() != 0) {
      char share[32];
      // Doubles serve only this display: counted 38 against 40 prints -5.0%. The check above keeps
      // the divisor from being zero.
      std::snprintf(share, sizeof share, ", %+.1f%%", std::strtod(d.Text().c_str(), nullptr) /
                                                 std::strtod(r.expected->Text().c_str(), nullptr) * 100);
      line += share;
    }
    line += ")";
    if (costs && r.Value()) line += ", value " + std::string(r.Value()->Sign() > 0 ? "+" : "") + r.Value()->Text();
    out << line << "\n";
  }
}

}  // namespace receiver
