// What the web view itself reads from a request, from any input: the query
// (split by the HTTP library's own parser, then read for the differences
// page's filter, kind, sort and length and the code page's code), the
// Cookie, Host and Authorization headers and the request-target the guard
// looks at. The input is five lines: query, Cookie, Host, Authorization,
// target.
//
// After each input:
// - the query is within its bounds, and the page's own address for it
//   gives the same query back;
// - the differences page and the code page made from it, over a stock-take
//   whose codes and labels hold markup, are markup of the view alone: every
//   "<" opens a tag the view writes, every attribute is one it writes, each
//   value in quotes (what came from outside is all escaped text);
// - the guard passes exactly the requests that name the view and carry its
//   token, and a redirect never leads off this server.
#include <httplib.h>

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/web_guard.h"
#include "receiver/web_pages.h"
#include "receiver/web_query.h"
#include "receiver/web_snapshot.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const std::string kToken = "fuzz-token-0123456789";

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_web: %s\n", what);
    std::abort();
  }
}

// A stock-take whose codes, labels and book lines hold markup, read once.
struct Fixture {
  receiver::Book book;
  receiver::Snapshot snapshot;
  std::vector<receiver::CodeTransfer> transfers;
};

void Record(receiver::StockDatabase& db, const std::string& label, const std::vector<receiver::Reading>& readings) {
  receiver::Transfer t;
  t.label = label;
  t.method = "frame";
  t.line = "fuzz";
  t.sha256 = std::to_string(readings.size()) + label;
  std::optional<receiver::Transfer> earlier;
  std::string error;
  auto r = db.Begin(t, &earlier, &error);
  Check(r != nullptr, "cannot record the fixture");
  for (const auto& reading : readings) r->Add(reading);
  receiver::Transfer done;
  Check(r->Commit(&done, &error), "cannot commit the fixture");
}

const Fixture& Stock() {
  static const Fixture* f = [] {
    auto* x = new Fixture;
    const std::string path = fuzz::Dirs().dir + "/web.db";
    std::string error;
    auto db = receiver::StockDatabase::Open(path, receiver::StockDatabase::Mode::Create, &error);
    Check(db != nullptr, "cannot make the fixture");
    Record(*db, "<b>\"shelf'&", {{"<img src=x onerror=alert(1)>", "2"}, {"8001", "3"}, {"a\"b'c&d", "1.5"}});
    Record(*db, "T2", {{"8001", "1"}, {"\x01\x7f", "x"}, {"</td><script>", "4"}});
    receiver::Book& book = x->book;
    book.quantities["8001"] = *receiver::Decimal::Parse("5");
    book.quantities["<svg onload=x>"] = *receiver::Decimal::Parse("7");
    book.quantities["a\"b'c&d"] = *receiver::Decimal::Parse("1.5");
    book.quantities["</td><script>"] = *receiver::Decimal::Parse("1");
    book.withCosts = true;
    book.costs["8001"] = *receiver::Decimal::Parse("2.5");
    book.costs["<svg onload=x>"] = *receiver::Decimal::Parse("0.1");
    Check(receiver::BuildSnapshot(*db, path, &book, 1, &x->snapshot, &error), "cannot read the fixture");
    Check(receiver::ReadCode(*db, "8001", &x->transfers, &error), "cannot read a code");
    return x;
  }();
  return *f;
}

// The view's own markup: its tags and attributes.
const std::set<std::string, std::less<>>& Tags() {
  static const std::set<std::string, std::less<>> tags = {
      "!DOCTYPE", "html", "head", "meta", "title", "link", "script", "body", "header", "p", "span", "nav", "a",
      "main", "h1", "h2", "ul", "li", "section", "div", "progress", "figure", "svg", "line", "text", "rect",
      "figcaption", "table", "thead", "tbody", "tr", "th", "td", "form", "label", "input", "button", "footer",
      "code"};
  return tags;
}
const std::set<std::string, std::less<>>& Attributes() {
  static const std::set<std::string, std::less<>> names = {
      "html", "lang", "charset", "name", "content", "rel", "href", "type", "src", "defer", "data-version", "class",
      "title", "aria-current", "id", "data-state", "data-figure", "action", "method", "role", "for", "value",
      "maxlength", "autocomplete", "spellcheck", "data-live", "data-sort", "aria-sort", "data-standing",
      "data-bars", "viewBox", "aria-labelledby", "aria-label", "x", "y", "x1", "y1", "x2", "y2", "width", "height",
      "text-anchor", "download", "max", "data-flag", "data-transfer"};
  return names;
}

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '!'; }

// Every "<" opens one of the view's tags, whose attributes are the view's,
// each value quoted; between tags, no ">" that is not text's own.
void CheckMarkup(const std::string& html) {
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string::npos) {
    ++i;
    if (i < html.size() && html[i] == '/') ++i;
    size_t start = i;
    while (i < html.size() && NameChar(html[i])) ++i;
    Check(Tags().count(std::string_view(html).substr(start, i - start)) == 1, "a tag the view does not write");
    for (;;) {
      while (i < html.size() && (html[i] == ' ' || html[i] == '\n')) ++i;
      Check(i < html.size(), "a tag without its end");
      if (html[i] == '>') break;
      if (html[i] == '/' && i + 1 < html.size() && html[i + 1] == '>') break;
      start = i;
      while (i < html.size() && NameChar(html[i])) ++i;
      Check(i > start, "a tag with what is not an attribute");
      const std::string_view name = std::string_view(html).substr(start, i - start);
      Check(Attributes().count(name) == 1, "an attribute the view does not write");
      if (i < html.size() && html[i] == '=') {
        Check(i + 1 < html.size() && html[i + 1] == '"', "an attribute value without quotes");
        const size_t close = html.find('"', i + 2);
        Check(close != std::string::npos, "an attribute value without its end");
        const std::string_view value = std::string_view(html).substr(i + 2, close - i - 2);
        Check(value.find('<') == std::string_view::npos && value.find('>') == std::string_view::npos,
              "markup inside an attribute value");
        i = close + 1;
      }
    }
  }
}

std::vector<std::string> Lines(const uint8_t* data, size_t n, size_t count) {
  std::vector<std::string> lines(count);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    if (data[i] == '\n' && k + 1 < count) {
      ++k;
      continue;
    }
    lines[k] += static_cast<char>(data[i]);
  }
  return lines;
}

void Query(const std::string& text) {
  receiver::QueryParams params;
  httplib::detail::parse_query_text(text, params);
  const receiver::DifferencesQuery q = receiver::ParseDifferencesQuery(params);
  Check(q.filter.size() <= receiver::kMaxFilter, "a filter beyond its bound");
  Check(q.limit >= 1 && q.limit <= receiver::kMostRows, "a length beyond its bounds");
  const std::string target = receiver::DifferencesTarget(q);
  Check(target.rfind("/differences", 0) == 0, "the page's address is not its own");
  receiver::QueryParams again;
  const size_t mark = target.find('?');
  if (mark != std::string::npos) httplib::detail::parse_query_text(target.substr(mark + 1), again);
  const receiver::DifferencesQuery r = receiver::ParseDifferencesQuery(again);
  Check(r.filter == q.filter && r.kind == q.kind && r.sort == q.sort && r.descending == q.descending &&
            r.limit == q.limit,
        "the page's address gives another query");
  const Fixture& f = Stock();
  CheckMarkup(receiver::DifferencesPage(f.snapshot, q, "<db>\"'.db"));
  int status = 0;
  const std::string code = receiver::ParseCode(params);
  CheckMarkup(receiver::CodePage(f.snapshot, code, code == "8001" ? f.transfers : std::vector<receiver::CodeTransfer>{},
                                 &f.book, "db", &status));
  Check(status == 200 || status == 404, "a code page with another status");
}

void Guard(const std::vector<std::string>& l) {
  const std::string& cookie = l[1];
  const std::string& host = l[2];
  const std::string& authorization = l[3];
  const std::string& target = l[4];
  if (std::optional<std::string> v = receiver::CookieValue(cookie, "velmo_token_8630"))
    Check(v->find(';') == std::string::npos && cookie.find(*v) != std::string::npos, "a cookie not in its header");

  receiver::GuardSettings g;
  g.hosts = receiver::LoopbackHosts("127.0.0.1", 8630);
  g.token = kToken;
  g.cookie = receiver::CookieName(8630);
  receiver::RequestFacts r;
  r.method = "GET";
  r.host = host;
  r.cookie = cookie;
  r.authorization = authorization;
  r.target = target;
  std::string lower = host;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool named = lower == "127.0.0.1:8630" || lower == "localhost:8630";
  const std::optional<std::string> carried = receiver::CookieValue(cookie, g.cookie);
  const std::optional<std::string_view> bearer = receiver::BearerToken(authorization);
  const bool token = (carried && *carried == kToken) || (bearer && *bearer == kToken);
  const receiver::Admission a = receiver::Admit(g, r);
  Check((a.status == 0) == (named && token), "the guard passed what it must not, or refused what it must pass");
  if (!named) Check(a.status == 421, "another name was not refused with 421");

  const std::string to = receiver::WithoutToken(target);
  Check(!to.empty() && to[0] == '/' && (to.size() == 1 || (to[1] != '/' && to[1] != '\\')),
        "a redirect off this server");
  for (unsigned char c : to) Check(c > 0x20 && c < 0x7F, "a redirect with a control character");
  receiver::QueryParams left;
  if (to.find('?') != std::string::npos) httplib::detail::parse_query_text(to.substr(to.find('?') + 1), left);
  Check(left.count("token") == 0, "a redirect that keeps the token");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  if (n > 4096) return 0;
  const std::vector<std::string> l = Lines(data, n, 5);
  Query(l[0]);
  Guard(l);
  return 0;
}
