// The one chart of the web view: the largest differences from the book as
// horizontal bars either side of a zero line (counted over to the right,
// under to the left), drawn by the server as inline SVG. Each bar names its
// code, links to the code's page and carries the figures as its tooltip.
#pragma once
#include <string>
#include <vector>

#include "receiver/web_snapshot.h"

namespace receiver {

inline constexpr size_t kChartBars = 15;

// The rows with a difference other than 0, the largest first (ties by
// code), at most `bars` of them.
std::vector<const DifferingRow*> LargestDifferences(const std::vector<const DifferingRow*>& rows,
                                                    size_t bars = kChartBars);
// The snapshot's, as chosen when it was read (at most kChartBars).
std::vector<const DifferingRow*> LargestDifferences(const Snapshot& snapshot, size_t bars = kChartBars);

// The chart of `rows` (in the order given) as a <figure> holding the <svg>;
// "" when there are none.
std::string DifferencesChart(const std::vector<const DifferingRow*>& rows, const std::string& title);

}  // namespace receiver
