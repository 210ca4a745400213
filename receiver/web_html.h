// The HTML of the web view's pages: the frame every page shares (head,
// navigation, live status, footer) and the pieces the pages are made of.
// Every text that comes from outside (codes, labels, the book, file names,
// what the request asked for) goes through Escape; the pages hold no inline
// script, style or event handler (the Content-Security-Policy forbids them),
// only /assets/style.css and /assets/live.js.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "receiver/decimal.h"

namespace receiver {

// Text for HTML content and quoted attribute values: & < > " ' as
// character references; control characters shown as \xHH, as the other
// commands show them.
std::string Escape(std::string_view text);
// A query value for a URL: everything but letters, digits and - . _ ~ as %XX.
std::string UrlEncode(std::string_view text);

// The address of a code's page, escaped for an attribute.
std::string CodeHref(const std::string& code);
// A code as a link to its page.
std::string CodeLink(const std::string& code);

// Quantities as the other commands write them ("16.5"); a difference with
// its sign ("+1", "-5", "0").
std::string Quantity(const Decimal& q);
std::string Signed(const Decimal& q);
// A stored UTC time as local time, "2026-12-22 10:15:03".
std::string When(const std::string& utc);
// A share in whole percent, "80 %" ("" when the whole is 0).
std::string Percent(double part, double whole);
double Approximate(const Decimal& q);

enum class Tab { Overview, Differences, Code, Transfers, Other };

struct PageFrame {
  std::string title;        // plain text, escaped here
  Tab tab = Tab::Other;
  uint64_t version = 0;     // the database's state the page shows
  std::string database;     // its file name
  bool withBook = false;
};
// The whole page: `before` goes between the header and the live part (the
// differences page's filter, which a live update must not replace), `live`
// inside <main id="live">.
std::string Page(const PageFrame& frame, const std::string& live, const std::string& before = "");

// A figure: its value over its name.
std::string Figure(const std::string& value, const std::string& name, const std::string& key);

}  // namespace receiver
