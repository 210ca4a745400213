/*
 * Writes the JSON answers by hand, appending to one string. Text goes through JsonString, which
 * walks the input one UTF-8 sequence at a time with the help of Utf8Length; counts and quantities
 * are appended as bare digits. SummaryJson writes the totals, then one object per label, then the
 * book or null, and each return closes the brackets still open at that point.
 */
#include "receiver/web_json.h"

#include <cstdio>

namespace receiver {

namespace {

// The length of the UTF-8 sequence at `p` (of `n` bytes left), or 0 when
// it is not one.
size_t Utf8Length(const unsigned char* p, size_t n) {
  // Reads a byte at once, so `n` must be at least 1; the loop in JsonString sees to that.
  const unsigned char c = p[0];
  // The leading bits give the length: C3 announces 2 bytes, E2 announces 3. A continuation byte
  // (80 to BF) cannot start a sequence and gives 0.
  size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (len == 0 || len > n) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (len == 2 && c < 0xC2) return 0;                                  // overlong
  if (len == 3 && c == 0xE0 && p[1] < 0xA0) return 0;                  // overlong
  if (len == 3 && c == 0xED && p[1] >= 0xA0) return 0;                 // surrogate
  // Four bytes must stand for U+10000 to U+10FFFF: F0 8F would be overlong, and F4 90 would
  // already be U+110000.
  if (len == 4 && (c > 0xF4 || (c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) return 0;
  return len;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = p[i];
    const size_t len = Utf8Length(p + i, text.size() - i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the next is judged afresh: in C3 followed by a quote, the C3
      // is replaced and the quote is still escaped.
      ++i;
      continue;
    }
    // Testing the first byte is enough, since a valid longer sequence starts at C2 or above.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '/' && i > 0 && p[i - 1] == '<') {
      out += "\\/";
    } else if (c < 0x20 || c == 0x7F) {
      char t[8];
      std::snprintf(t, sizeof t, "\\u%04x", c);
      out += t;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out + "\"";
}

std::string VersionJson(uint64_t version) { return "{\"version\":" + std::to_string(version) + "}\n"; }

std::string SummaryJson(const Snapshot& s, const std::string& database) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  std::string out = "{\"database\":" + JsonString(database) + ",\"version\":" + n(s.version) +
                    ",\"transfers\":" + n(s.transfers.size()) + ",\"labels\":" + n(s.labels.size()) +
                    ",\"codes\":" + n(s.codes) + ",\"readings\":" + n(s.readings) + ",\"total\":" + s.total.Text() +
                    ",\"per_label\":[";
  for (size_t i = 0; i < s.labels.size(); ++i) {
    const LabelFigures& l = s.labels[i];
    // The comma goes before each entry but the first, so an empty list stays "[]".
    out += std::string(i ? "," : "") + "{\"label\":" + JsonString(l.label) + ",\"transfers\":" + n(l.transfers) +
           ",\"codes\":" + n(l.codes) + ",\"readings\":" + n(l.readings) + ",\"quantity\":" + l.quantity.Text() +
           ",\"last_received_at\":" + JsonString(l.lastReceivedAt) + ",\"same_readings\":" + n(l.sameReadings) + "}";
  }
  out += "],\"book\":";
  // Without a book the key is still there, as null, and the object is closed here.
  if (!s.withBook) return out + "null}\n";
  const BookFigures& b = s.book;
  return out + "{\"codes\":" + n(b.codes) + ",\"total\":" + b.total.Text() + ",\"counted_codes\":" +
         n(b.countedCodes) + ",\"counted_quantity\":" + b.countedQuantity.Text() + ",\"net_variance\":" +
         b.net.Text() + ",\"absolute_variance\":" + b.absolute.Text() + ",\"matching\":" + n(b.matching) +
         ",\"over\":" + n(b.over) + ",\"under\":" + n(b.under) + ",\"not_counted\":" + n(b.notCounted) +
         ",\"not_expected\":" + n(b.notExpected) + "}}\n";
}

}  // namespace receiver
