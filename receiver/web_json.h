// The JSON answers of the web view for scripts and for the page itself:
// /api/version (the change watch's number, polled by the page) and
// /api/summary (the overview's figures). Quantities are JSON numbers
// written with the exact digits of the sums ("16.5"), as the CSV has them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "receiver/web_snapshot.h"

namespace receiver {

// A JSON string: quotes, backslashes and control characters escaped,
// "</" written "<\/" (so that the text could never end a script element),
// bytes that are not UTF-8 replaced by U+FFFD.
std::string JsonString(std::string_view text);

std::string VersionJson(uint64_t version);
std::string SummaryJson(const Snapshot& snapshot, const std::string& database);

}  // namespace receiver
