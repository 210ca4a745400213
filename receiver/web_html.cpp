/*
 * Turns plain values into pieces of HTML and joins them into a whole page. Escape and UrlEncode
 * are the base: one makes text fit for HTML, the other for a query value, and CodeLink uses both
 * for one code. Page then wraps finished markup in the shared frame. No state is kept between
 * calls, so the one thing callers must track is whether a string is still plain text or already
 * HTML.
 */
#include "receiver/web_html.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "receiver/database.h"
#include "receiver/report.h"

namespace receiver {

// Shown runs first, so what it writes for control characters is escaped along with the rest. Give
// it plain text once: a second pass would turn "&lt;" into "&amp;lt;".
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : Shown(std::string(text))) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UrlEncode(std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned, for isalnum and for the index c >> 4. Each byte is encoded on its
  // own: a space becomes %20 and a two-byte UTF-8 letter C3 A9 becomes %C3%A9.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string CodeHref(const std::string& code) { return "/code?c=" + UrlEncode(code); }

std::string CodeLink(const std::string& code) {
  return "<a href=\"" + CodeHref(code) + "\">" + Escape(code) + "</a>";
}

std::string Quantity(const Decimal& q) { return q.Text(); }

std::string Signed(const Decimal& q) { return (q.Sign() > 0 ? "+" : "") + q.Text(); }

std::string When(const std::string& utc) { return utc.empty() ? "" : LocalTime(utc); }

double Approximate(const Decimal& q) { return std::strtod(q.Text().c_str(), nullptr); }

std::string Percent(double part, double whole) {
  // Written as a negation so that a NaN whole gives "" too, as zero and negative ones do.
  if (!(whole > 0)) return "";
  // Rounded down, so an unfinished count does not read as complete: 199 of 200 is 99.5 and shows
  // "99 %".
  return std::to_string(static_cast<long long>(std::floor(100 * part / whole))) + " %";
}

// Escapes its three arguments itself, so callers pass plain text.
std::string Figure(const std::string& value, const std::string& name, const std::string& key) {
  return "<div class=\"figure\"><span class=\"value\" data-figure=\"" + Escape(key) + "\">" + Escape(value) +
         "</span><span class=\"name\">" + Escape(name) + "</span></div>";
}

// `live` and `before` go in as they are: the caller must have escaped the outside text in them.
// The frame's title and database are escaped here.
std::string Page(const PageFrame& frame, const std::string& live, const std::string& before) {
  auto tab = [&](Tab t, const char* href, const char* name) {
    return std::string("<a href=\"") + href + "\"" + (frame.tab == t ? " aria-current=\"page\"" : "") + ">" + name +
           "</a>";
  };
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" + Escape(frame.title) + " · " + Escape(std::filesystem::path(frame.database).filename().string()) +
      "</title>\n"
      "<link rel=\"stylesheet\" href=\"/assets/style.css\">\n"
      "<link rel=\"icon\" href=\"/assets/icon.svg\" type=\"image/svg+xml\">\n"
      "<script src=\"/assets/live.js\" defer></script>\n"
      "</head>\n<body data-version=\"" + std::to_string(frame.version) + "\">\n"
      "<header>\n<p class=\"brand\">Stock-take <span class=\"database\" title=\"" + Escape(frame.database) + "\">" +
      Escape(std::filesystem::path(frame.database).filename().string()) + "</span></p>\n"
      "<nav>" + tab(Tab::Overview, "/", "Overview") +
      (frame.withBook ? tab(Tab::Differences, "/differences", "Differences") : "") +
      tab(Tab::Transfers, "/transfers", "Transfers") +
      "<a href=\"/report.csv\" download>Report CSV</a><a href=\"/report.json\" download>Report JSON</a></nav>\n"
      "<p id=\"live-status\" class=\"status\" data-state=\"static\">read-only</p>\n</header>\n" +
      before + "<main id=\"live\">\n" + live + "</main>\n<footer>A read-only view: nothing here changes the database. The page follows it as "
      "transfers come.</footer>\n</body>\n</html>\n";
  return s;
}

}  // namespace receiver
