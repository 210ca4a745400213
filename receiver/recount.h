// The recount list: the codes whose difference from the book is beyond a
// threshold, an absolute quantity ("2") or a share of the book's quantity
// ("10%"), largest first, for the stock-take lead to hand to the counters.
// "Largest" is the magnitude of the difference's value where the book has
// unit costs (codes without a cost after those with one), of the difference
// otherwise. A code the book does not list is beyond any percentage once it
// was counted; one the book lists with 0 is beyond it with any difference.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "receiver/report_output.h"

namespace receiver {

struct RecountThreshold {
  Decimal amount;
  bool percent = false;
  std::string text;  // as given
};
// "2", "0.5", "10%"; false when it is none of these or is negative.
bool ParseRecountThreshold(const std::string& text, RecountThreshold* threshold);
// Whether the row's difference is beyond the threshold.
bool BeyondThreshold(const ReportRow& row, const RecountThreshold& threshold);

// Keeps the rows beyond the threshold (their cells as given, so memory goes
// with what is kept, not with codes x labels) and gives them back sorted.
class RecountList : public RowSink {
 public:
  explicit RecountList(RecountThreshold threshold) : threshold_(std::move(threshold)) {}
  void Begin(const ReportReader& reader) override;
  void Row(const ReportRow& row) override;
  // The rows kept, largest first, each with its cell per label again.
  std::vector<ReportRow> Sorted() const;

 private:
  struct Kept {
    ReportRow row;                                   // byLabel left empty
    std::vector<std::pair<uint32_t, Decimal>> cells;  // the labels that read it
  };
  RecountThreshold threshold_;
  size_t labels_ = 0;
  bool costs_ = false;
  std::vector<Kept> kept_;
};

// The list for people, after the summary: each code, what was counted and
// expected, the difference (and its share of the book, its value).
void WriteRecountText(const RecountThreshold& threshold, const std::vector<ReportRow>& rows, bool costs,
                      std::ostream& out);

}  // namespace receiver
