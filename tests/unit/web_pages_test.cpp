// The web view's pages, JSON and chart as text (receiver/web_pages.h,
// web_query.h, web_chart.h, web_json.h): what a hostile code, label or
// book line becomes on every page, and the differences page's kinds,
// filter, sort and length.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "receiver/web_chart.h"
#include "receiver/web_html.h"
#include "receiver/web_pages.h"
#include "receiver/web_query.h"
#include "tests/unit/web_support.h"

namespace {

using receiver::DifferencesQuery;
using receiver::Kind;
using receiver::QueryParams;
using receiver::Snapshot;
using receiver::SortKey;

// Opens a read-only connection for the length of this call and fills a snapshot as version 1. The
// connection is gone on return, so the tests work only from what the snapshot holds. A null book
// gives a snapshot with nothing to compare against.
std::shared_ptr<Snapshot> Build(test::StockFixture& f, const receiver::Book* book) {
  std::string e;
  auto db = receiver::StockDatabase::Open(f.Path(), receiver::StockDatabase::Mode::ReadOnly, &e);
  EXPECT_TRUE(db) << e;
  auto s = std::make_shared<Snapshot>();
  EXPECT_TRUE(receiver::BuildSnapshot(*db, f.Path(), book, 1, s.get(), &e)) << e;
  return s;
}

// The tags of a page, in order: what markup it holds, whatever its text.
std::vector<std::string> Tags(const std::string& html) {
  std::vector<std::string> tags;
  // A name starting with a letter, a slash or an exclamation mark counts, so closing tags are
  // listed too, as "/td" for example. Escaped text begins with "&lt;" and never matches, which is
  // why a new name in the list means that outside text became markup.
  static const std::regex tag("<([a-zA-Z/!][a-zA-Z0-9]*)");
  for (std::sregex_iterator i(html.begin(), html.end(), tag), end; i != end; ++i) tags.push_back((*i)[1]);
  return tags;
}

TEST(WebPages, OutsideTextIsShownAsTextOnEveryPage) {
  // Each text aims at another place: this one at element text and links, the label's leading quote
  // and bracket at an attribute's end, and the book code at text that already looks escaped, whose
  // "&" must be escaped once more.
  const std::string code = "<img src=x onerror=alert(1)>";
  const std::string label = "\"><script>alert(2)</script>";
  const std::string bookCode = "'&amp;<b>";
  test::StockFixture f;
  f.Record(label, code + ";2\r\nPLAIN;1\r\n");
  receiver::Book book = test::StockFixture::BookOf("\"" + code + "\",1\n\"" + bookCode + "\",3\nPLAIN,1\n");
  const auto snapshot = Build(f, &book);
  const Snapshot& s = *snapshot;
  test::StockFixture g;
  g.Record("T", "PLAIN;1\r\n");
  // The same book serves both snapshots, so both sets of pages have the same sections and columns;
  // what differs is the label and the codes recorded.
  const auto harmless = Build(g, &book);
  const Snapshot& plain = *harmless;
  std::vector<receiver::CodeTransfer> transfers;
  std::string e;
  // One transfer recorded one line with this code, so exactly one row is due, and the code page
  // below is built from it.
  ASSERT_TRUE(receiver::ReadCode(f.Db(), code, &transfers, &e)) << e;
  ASSERT_EQ(transfers.size(), 1u);
  int status = 0;
  // Only q survives parsing: the unknown sort and kind fall back to their defaults, so "<" reaches
  // the page as the filter text.
  QueryParams hostile = {{"q", "<"}, {"sort", "\"><svg onload=alert(3)>"}, {"kind", "<x>"}};
  const struct {
    const char* what;
    std::string page, same;  // the page, and the same page made from harmless data
  } pages[] = {
      {"overview", receiver::OverviewPage(s, "<db>.db"), receiver::OverviewPage(plain, "db.db")},
      {"differences", receiver::DifferencesPage(s, receiver::ParseDifferencesQuery(hostile), "<db>.db"),
       receiver::DifferencesPage(plain, receiver::ParseDifferencesQuery({}), "db.db")},
      {"transfers", receiver::TransfersPage(s, "<db>.db"), receiver::TransfersPage(plain, "db.db")},
      {"code", receiver::CodePage(s, code, transfers, &book, "<db>.db", &status), ""},
  };
  for (const auto& p : pages) {
    for (const std::string& raw : {code, label, bookCode, std::string("<db>")})
      EXPECT_EQ(p.page.find(raw), std::string::npos) << p.what << " holds " << raw;
    // Catches text escaped by half: had only "<" been replaced, the bare ">" after the call would
    // still be here.
    EXPECT_EQ(p.page.find("onerror=alert(1)>"), std::string::npos) << p.what;
    // A script tag without attributes is taken as foreign, so the pages' own script tags must
    // carry an attribute such as src.
    EXPECT_EQ(p.page.find("<script>"), std::string::npos) << p.what;
    // The same markup as with harmless data: outside text added no tag.
    if (!p.same.empty()) {
      std::vector<std::string> a = Tags(p.page), b = Tags(p.same);
      // The number of tags may grow with the number of rows, hence the slack of 40. The sets below
      // are compared exactly: one unescaped label would put "script" and "/script" where the plain
      // page has no such difference to match.
      EXPECT_LE(a.size(), b.size() + 40) << p.what;  // rows differ, kinds of tags do not
      std::set<std::string> ka(a.begin(), a.end()), kb(b.begin(), b.end());
      EXPECT_EQ(ka, kb) << p.what;
    }
  }
  // The absence checks would also pass if the text were dropped, so these three demand that it is
  // shown, escaped for its place: as text on the overview and code pages, percent-encoded inside
  // the link on the differences page.
  EXPECT_NE(pages[0].page.find("&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(pages[3].page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(pages[1].page.find("/code?c=%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E"), std::string::npos);
}

TEST(WebPages, EscapedText) {
  // A control byte comes out as four visible characters, a backslash, an x and two hex digits,
  // instead of reaching the browser raw.
  EXPECT_EQ(receiver::Escape("a<b>&\"'\x07"), "a&lt;b&gt;&amp;&quot;&#39;\\x07");
  // Works byte by byte, so the two UTF-8 bytes of the accented letter give two escapes. A space
  // becomes %20 and not a plus, and the slash is encoded too.
  EXPECT_EQ(receiver::UrlEncode("a b/<é"), "a%20b%2F%3C%C3%A9");
}

// Bad input is never an error here: each field falls back to its default on its own, so a bogus
// sort does not disturb a good kind.
TEST(WebQuery, ParametersAndTheirDefaults) {
  const struct {
    QueryParams params;
    // Of two q parameters the first counts. The text is cut at 200 bytes but not inside a
    // character: 199 letters and a two-byte one make 201 bytes, so the last character goes whole
    // and 199 remain.
    std::string filter;
    Kind kind;
    SortKey sort;
    // The default direction depends on the column: descending by size, ascending by code. Only an
    // order that is understood overrides it; "up" is ignored.
    bool descending;
    // Zero, negative, non-numeric and nine-digit values give the default of 500, while the
    // seven-digit 9999999 is read as a number and held to the maximum of 5000.
    size_t limit;
  } cases[] = {
      {{}, "", Kind::Differing, SortKey::Size, true, 500},
      {{{"kind", "over"}, {"sort", "code"}}, "", Kind::Over, SortKey::Code, false, 500},
      {{{"kind", "not-counted"}, {"sort", "counted"}, {"order", "asc"}}, "", Kind::NotCounted, SortKey::Counted, false,
       500},
      {{{"kind", "OVER"}, {"sort", "bogus"}, {"order", "up"}}, "", Kind::Differing, SortKey::Size, true, 500},
      {{{"limit", "20"}}, "", Kind::Differing, SortKey::Size, true, 20},
      {{{"limit", "999999999"}}, "", Kind::Differing, SortKey::Size, true, 500},
      {{{"limit", "9999999"}}, "", Kind::Differing, SortKey::Size, true, 5000},
      {{{"limit", "0"}}, "", Kind::Differing, SortKey::Size, true, 500},
      {{{"limit", "-1"}}, "", Kind::Differing, SortKey::Size, true, 500},
      {{{"limit", "all"}}, "", Kind::Differing, SortKey::Size, true, 500},
      {{{"q", "80"}, {"q", "90"}}, "80", Kind::Differing, SortKey::Size, true, 500},
      {{{"q", std::string(300, 'x')}}, std::string(200, 'x'), Kind::Differing, SortKey::Size, true, 500},
      {{{"q", std::string(199, 'x') + "\xC3\xA9"}}, std::string(199, 'x'), Kind::Differing, SortKey::Size, true, 500},
  };
  for (const auto& c : cases) {
    const DifferencesQuery q = receiver::ParseDifferencesQuery(c.params);
    EXPECT_EQ(q.filter, c.filter);
    EXPECT_EQ(q.kind, c.kind);
    EXPECT_EQ(q.sort, c.sort);
    EXPECT_EQ(q.descending, c.descending);
    EXPECT_EQ(q.limit, c.limit);
    // The page's own links give the same query back.
    const std::string target = receiver::DifferencesTarget(q);
    QueryParams again;
    // Defaults are left out of the address, so it may have no question mark; the start is then the
    // string's end and the query is empty. The parsing is the HTTP library's own.
    httplib::detail::parse_query_text(target.substr(target.find('?') == std::string::npos ? target.size()
                                                                                          : target.find('?') + 1),
                                      again);
    // The round trip starts from the parsed query, not from the raw parameters: a limit already
    // held to 5000 must come back as 5000.
    const DifferencesQuery r = receiver::ParseDifferencesQuery(again);
    EXPECT_EQ(r.filter, q.filter);
    EXPECT_EQ(r.kind, q.kind);
    EXPECT_EQ(r.sort, q.sort);
    EXPECT_EQ(r.descending, q.descending);
    EXPECT_EQ(r.limit, q.limit);
  }
  EXPECT_EQ(receiver::DifferencesTarget(DifferencesQuery{}), "/differences");
  // The code is handed on exactly as given; escaping is left to the page that shows it. A missing
  // parameter gives an empty code.
  EXPECT_EQ(receiver::ParseCode({{"c", "<x>"}}), "<x>");
  EXPECT_EQ(receiver::ParseCode({}), "");
}

using List = std::vector<std::string>;

// One transfer and one book that between them give each standing: over, under, matching, not
// expected and not counted. The lower-case ab3 is there for the filter's handling of case.
class Differences : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.Record("T1", "A1;5\r\nA2;1\r\nB1;2\r\nab3;7\r\nZ;3\r\n");
    book_ = test::StockFixture::BookOf("A1,3\nA2,4\nB1,2\nab3,7\nN,6\n");
    snapshot_ = Build(f_, &book_);
  }
  // Runs parameters through parsing, matching and sorting, and returns the codes in the order a
  // reader would see them.
  List Codes(const QueryParams& params) {
    const DifferencesQuery q = receiver::ParseDifferencesQuery(params);
    std::vector<std::string> out;
    for (const receiver::DifferingRow* r : receiver::SortedRows(receiver::MatchingRows(*snapshot_, q), q))
      out.push_back(r->code);
    return out;
  }
  test::StockFixture f_;
  receiver::Book book_;
  std::shared_ptr<Snapshot> snapshot_;
};

TEST_F(Differences, KindsFilterSortAndLength) {
  // A1 +2, A2 -3, B1 0, ab3 0, Z +3 (not expected), N -6 (not counted).
  EXPECT_EQ(Codes({}), (List{"N", "A2", "Z", "A1"}));
  // Sizes are A1 2, A2 3, Z 3 and N 6. A2 stays before Z in both directions: the tie is settled by
  // code and is not reversed with the order.
  EXPECT_EQ(Codes({{"order", "asc"}}), (List{"A1", "A2", "Z", "N"}));
  // By signed difference, descending: +3, +2, -3, -6. The default order above goes by size without
  // the sign.
  EXPECT_EQ(Codes({{"sort", "difference"}}), (List{"Z", "A1", "A2", "N"}));
  EXPECT_EQ(Codes({{"sort", "code"}}), (List{"A1", "A2", "N", "Z"}));
  // Z has no expected quantity and comes after 6, 4 and 3.
  EXPECT_EQ(Codes({{"sort", "expected"}}), (List{"N", "A2", "A1", "Z"}));
  EXPECT_EQ(Codes({{"sort", "counted"}, {"order", "asc"}}), (List{"N", "A2", "Z", "A1"}));
  EXPECT_EQ(Codes({{"kind", "over"}}), (List{"A1"}));
  EXPECT_EQ(Codes({{"kind", "under"}}), (List{"A2"}));
  EXPECT_EQ(Codes({{"kind", "not-counted"}}), (List{"N"}));
  EXPECT_EQ(Codes({{"kind", "not-expected"}}), (List{"Z"}));
  EXPECT_EQ(Codes({{"kind", "matching"}, {"sort", "code"}}), (List{"A1", "A2", "N", "Z"}));  // no such kind
  EXPECT_EQ(Codes({{"q", "z"}}), (List{"Z"}));
  EXPECT_EQ(Codes({{"q", "AB"}}), List{});  // ab3 matches the book
  EXPECT_EQ(Codes({{"q", "a"}}), (List{"A2", "A1"}));
  // The limit is applied after sorting, so the one row kept is the larger of the two differences,
  // A2 with 3 against A1 with 2.
  EXPECT_EQ(Codes({{"q", "a"}, {"limit", "1"}}), (List{"A2"}));
  EXPECT_EQ(Codes({{"q", "nothing"}}), List{});

  const Snapshot& s = *snapshot_;
  const std::string page = receiver::DifferencesPage(s, receiver::ParseDifferencesQuery({{"q", "a"}}), "c.db");
  EXPECT_NE(page.find("<span data-figure=\"shown\">2</span> of <span data-figure=\"matched\">2</span>"),
            std::string::npos);
  // The column links sort by their column, the active one the other way.
  EXPECT_NE(page.find("data-sort=\"code\" href=\"/differences?q=a&amp;sort=code\""), std::string::npos) << page;
  EXPECT_NE(page.find("data-sort=\"difference\" href=\"/differences?q=a&amp;sort=difference\""), std::string::npos);
  const std::string byCode = receiver::DifferencesPage(s, receiver::ParseDifferencesQuery({{"sort", "code"}}), "c.db");
  // Code sorts ascending unless told otherwise, so the link that turns it round has to name desc,
  // while a link to an inactive column needs no order.
  EXPECT_NE(byCode.find("aria-sort=\"ascending\"><a data-live data-sort=\"code\" href=\"/differences?sort=code&amp;order=desc\""),
            std::string::npos);
  // Without a book the page says what to do.
  const auto none = Build(f_, nullptr);
  EXPECT_NE(receiver::DifferencesPage(*none, {}, "c.db").find("--expected BOOK.csv"), std::string::npos);
}

TEST_F(Differences, WithUnitCostsTheValueToo) {
  // A semicolon file with decimal commas, so "2,5" is a cost of 2.5. The empty cost of N means no
  // cost, not zero.
  const receiver::Book costs = test::StockFixture::BookOf("code;quantity;cost\nA1;3;2,5\nA2;4;10\nN;6;\n");
  const auto s = Build(f_, &costs);
  ASSERT_TRUE(s->WithCosts());
  // A1 +2 x 2.5, A2 -3 x 10; N has no cost; B1, ab3, Z are not in this book.
  const std::string page = receiver::DifferencesPage(*s, receiver::ParseDifferencesQuery({{"sort", "value"}}), "c.db");
  EXPECT_NE(page.find("<th class=\"num\">cost</th>"), std::string::npos);
  // The row is compared as one string, which fixes the order of the cells: standing, counted,
  // expected, difference, cost and value.
  EXPECT_NE(page.find("<td class=\"code\"><a href=\"/code?c=A1\">A1</a></td><td>over</td><td class=\"num\">5</td>"
                      "<td class=\"num\">3</td><td class=\"num\">+2</td><td class=\"num\">2.5</td>"
                      "<td class=\"num\">+5</td>"),
            std::string::npos)
      << page;
  List order;
  const DifferencesQuery q = receiver::ParseDifferencesQuery({{"sort", "value"}});
  for (const receiver::DifferingRow* r : receiver::SortedRows(receiver::MatchingRows(*s, q), q)) order.push_back(r->code);
  // +5, -30, then the codes with no value (no cost, or not in the book).
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], "A1");
  EXPECT_EQ(order[1], "A2");
  const std::string overview = receiver::OverviewPage(*s, "c.db");
  // Net is 5 - 30 = -25 and absolute is 5 + 30 = 35; codes without a value add to neither.
  EXPECT_NE(overview.find("data-figure=\"net-value\">-25<"), std::string::npos) << overview;
  EXPECT_NE(overview.find("data-figure=\"absolute-value\">35<"), std::string::npos);
}

TEST_F(Differences, TheChartDrawsTheLargestDifferences) {
  const std::vector<const receiver::DifferingRow*> largest = receiver::LargestDifferences(*snapshot_, 3);
  ASSERT_EQ(largest.size(), 3u);
  EXPECT_EQ(largest[0]->code, "N");
  EXPECT_EQ(largest[1]->code, "A2");  // 3 each: by code
  EXPECT_EQ(largest[2]->code, "Z");
  const std::string svg = receiver::DifferencesChart(largest, "Largest");
  EXPECT_EQ(svg.find("<figure class=\"chart\">\n<svg "), 0u);
  EXPECT_NE(svg.find("data-bars=\"3\""), std::string::npos);
  // The lazy match takes the first width after each link, and since a dot does not match a line
  // break, link and bar must share a line. A code not counted is drawn as under, one not expected
  // as over.
  const std::regex bar("<a href=\"/code\\?c=(\\w+)\" class=\"bar (over|under)\">.*?width=\"([0-9.]+)\"");
  std::vector<std::string> seen;
  for (std::sregex_iterator i(svg.begin(), svg.end(), bar), end; i != end; ++i)
    seen.push_back((*i)[1].str() + " " + (*i)[2].str() + " " + (*i)[3].str());
  // The longest bar is the largest difference; the others in proportion.
  EXPECT_EQ(seen, (std::vector<std::string>{"N under 215.0", "A2 under 107.5", "Z over 107.5"}));
  // With nothing to draw the result is empty text, not an empty figure.
  EXPECT_EQ(receiver::DifferencesChart({}, "none"), "");
  EXPECT_NE(receiver::OverviewPage(*snapshot_, "c.db").find("<svg "), std::string::npos);
}

}  // namespace
