// The receiver library in this process, no executable started: exact sums,
// the content hash, readings and CSV, the stock-take database and its
// report, progress lines, and the frame and raw sessions on virtual time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <random>

#include "tests/unit/database_support.h"
#include "tests/unit/session_support.h"
#include "receiver/decimal.h"
#include "receiver/receive.h"
#include "receiver/report_output.h"
#include "receiver/session.h"
#include "receiver/sha256.h"
#include "tests/frame_support.h"

namespace {

using test::Frame;
using test::MemoryLine;

using receiver::Decimal;

// Turns a literal into a Decimal for the tests below. A text that Parse refuses is reported as a
// failure, and zero stands in for it, so that the empty optional is not dereferenced and the test
// can go on to its other checks.
Decimal D(const char* text) {
  auto d = Decimal::Parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal());
}

// Each text goes through Parse and back through Text, which gives one shortest form for a value:
// "007" comes back as "7", "2.500" as "2.5", ".5" as "0.5" and "-0" as plain "0". A comma, a
// leading space or an exponent is refused here; the readings and book parsers deal with those
// forms themselves.
TEST(Decimal, ParsesWhatTheTerminalStoresAndNothingElse) {
  struct Case {
    const char* text;
    const char* shown;  // nullptr: refused
  } cases[] = {
      {"3", "3"},          {"2.5", "2.5"},     {"0.125", "0.125"},   {".5", "0.5"},
      {"5.", "5"},         {"007", "7"},       {"2.500", "2.5"},     {"-1.50", "-1.5"},
      {"+4", "4"},         {"-0", "0"},        {"0.000", "0"},       {"12345678901234567890.123456789", "12345678901234567890.123456789"},
      {"", nullptr},       {".", nullptr},     {"-", nullptr},       {"1,5", nullptr},
      {" 1", nullptr},     {"1e3", nullptr},   {"1.2.3", nullptr},   {"abc", nullptr},
  };
  for (const Case& c : cases) {
    auto d = Decimal::Parse(c.text);
    if (!c.shown) {
      EXPECT_FALSE(d) << c.text;
      continue;
    }
    // Fatal, because the next line reads through the optional.
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->Text(), c.shown) << c.text;
  }
}

// Checks that sums are decimal and exact, that values are compared and not their spelling, and
// that the conversion to whole millionths gives nothing where the value does not fit.
TEST(Decimal, SumsExactly) {
  EXPECT_EQ((D("0.1") + D("0.2")).Text(), "0.3");
  Decimal sum;
  // 0.001 has no exact binary form, so a sum kept in a double would drift over a thousand
  // additions; the decimal one must end at exactly 1.
  for (int i = 0; i < 1000; ++i) sum += D("0.001");
  EXPECT_EQ(sum.Text(), "1");
  EXPECT_EQ((D("5") - D("7.25")).Text(), "-2.25");
  EXPECT_EQ((D("-2.25") + D("2.25")).Text(), "0");
  EXPECT_EQ((D("99999999999999999999") + D("1")).Text(), "100000000000000000000");
  // The scale plays no part in a comparison: one decimal or two, the value is the same.
  EXPECT_EQ(D("1.5").Compare(D("1.50")), 0);
  EXPECT_LT(D("-3").Compare(D("2")), 0);
  EXPECT_GT(D("0.0001").Sign(), 0);
  // Millionths: the database's integer column.
  EXPECT_EQ(D("2.5").Micro(), 2500000);
  EXPECT_EQ(D("-0.000001").Micro(), -1);
  // Micro gives an empty optional here instead of rounding to 0; a rounded value would be lost
  // from the sums without a sign.
  EXPECT_FALSE(D("0.0000001").Micro());              // a seventh decimal
  EXPECT_FALSE(D("9223372036854.775808").Micro());   // beyond 64 bits
  // INT64_MAX is 9223372036854775807, so this is the last value that fits; the line above is one
  // millionth more.
  EXPECT_EQ(D("9223372036854.775807").Micro(), INT64_MAX);
  // The magnitude of INT64_MIN does not fit in a signed 64-bit integer, so FromMicro cannot simply
  // negate its argument before it writes the digits.
  EXPECT_EQ(Decimal::FromMicro(INT64_MIN).Text(), "-9223372036854.775808");
  EXPECT_EQ(Decimal::FromMicro(1500000).Text(), "1.5");
}

// Sums, differences and products of random values, small and beyond 64 bits of
// millionths, against the same sums made on 128-bit integers.
TEST(Decimal, AgreesWithIntegerArithmetic) {
  using I = __int128;
  auto text = [](I v, int scale) {  // v / 10^scale as the shortest decimal text
    bool neg = v < 0;
    // Negating after the cast to unsigned is defined for the whole range, where negating the
    // lowest signed value would overflow.
    unsigned __int128 m = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
    // A do loop, so that zero still gives one digit.
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      m /= 10;
    } while (m > 0);
    while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
    // The zeros put in front leave at least one digit before the point. For v = 5 and scale = 3
    // the digits become "0005", which are cut into "0" and "005" and give "0.005".
    std::string s = digits.substr(0, digits.size() - scale);
    std::string f = digits.substr(digits.size() - scale);
    while (!f.empty() && f.back() == '0') f.pop_back();
    if (!f.empty()) s += "." + f;
    return (neg && s != "0" ? "-" : "") + s;
  };
  // A fixed seed: the same pairs are drawn on each run, so a failure can be reproduced.
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    // Up to 25 digits and up to 9 decimals, often near the edge of 64 bits.
    auto pick = [&](I* v, int* scale) {
      *scale = static_cast<int>(random() % 10);
      // The shift by 0 to 63 bits spreads the values over all lengths. Without it nearly all of
      // them would have 19 or 20 digits, and short numbers would hardly be tried.
      I m = static_cast<I>(random() >> (random() % 64));
      // One value in three gets six more digits and reaches about 1.8e25. Even scaled up by 10^9
      // below, that is about 1.8e34, and the sum of two such values stays well inside a signed
      // 128-bit integer (about 1.7e38).
      if (random() % 3 == 0) m = m * 1000000 + static_cast<I>(random() % 1000000);
      if (random() % 2) m = -m;
      *v = m;
    };
    I a, b;
    int sa, sb;
    pick(&a, &sa);
    pick(&b, &sb);
    // Both operands are brought to the larger scale before the integers are added. 1.5 is 15 at
    // scale 1 and 0.25 is 25 at scale 2; at scale 2 they are 150 and 25, and their sum 175 reads
    // as 1.75.
    int scale = std::max(sa, sb);
    I pa = a, pb = b;
    for (int k = sa; k < scale; ++k) pa *= 10;
    for (int k = sb; k < scale; ++k) pb *= 10;
    Decimal da = D(text(a, sa).c_str()), db = D(text(b, sb).c_str());
    ASSERT_EQ((da + db).Text(), text(pa + pb, scale)) << text(a, sa) << " + " << text(b, sb);
    ASSERT_EQ((da - db).Text(), text(pa - pb, scale)) << text(a, sa) << " - " << text(b, sb);
    ASSERT_EQ(da.Compare(db), pa < pb ? -1 : pa > pb ? 1 : 0) << text(a, sa) << " vs " << text(b, sb);
    // Adding a value and taking it away again must give back an equal Decimal, whatever scale the
    // steps in between needed.
    ASSERT_EQ(da + db - db, da) << text(a, sa);
    // Products, of factors cut to 60 bits so that theirs fits in 128.
    I ma = a % (I(1) << 60), mb = b % (I(1) << 60);
    Decimal fa = D(text(ma, sa).c_str()), fb = D(text(mb, sb).c_str());
    // The scales of a product add up: 25 at scale 1 times 199 at scale 2 is 4975 at scale 3, which
    // is 4.975. Cut to 60 bits each, the factors give at most 120 bits.
    ASSERT_EQ((fa * fb).Text(), text(ma * mb, sa + sb)) << text(ma, sa) << " x " << text(mb, sb);
  }
  EXPECT_EQ((D("2.5") * D("1.99")).Text(), "4.975");
  EXPECT_EQ((D("-3") * D("0.1")).Text(), "-0.3");
  EXPECT_EQ((D("0.000001") * D("0.000001")).Text(), "0.000000000001");
  // The first factor is the largest value that millionths in 64 bits hold, so the product has to
  // be right beyond that range.
  EXPECT_EQ((D("9223372036854.775807") * D("10")).Text(), "92233720368547.75807");
  // Zero times a negative value has no sign, so no "-0" can come out of a product.
  EXPECT_EQ((D("0") * D("-5")).Sign(), 0);
  EXPECT_EQ(D("-2.5").Abs().Text(), "2.5");
}

// The test vectors of FIPS 180-2: "abc", the empty message, the 56-byte
// message of two blocks, and a million 'a' (given in pieces of 997 bytes).
TEST(Sha256, KnownDigestsInAnyPieces) {
  receiver::Sha256 h;
  h.Add(reinterpret_cast<const uint8_t*>("abc"), 3);
  EXPECT_EQ(h.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Each message needs a Reset before it, or its bytes would join those of the message before. The
  // digest read straight after a Reset is the one of the empty message.
  h.Reset();
  EXPECT_EQ(h.Hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 56 bytes plus the padding byte and the eight bytes of the length make 65, one more than a
  // block holds, so the padding has to run over into a second block.
  std::string abc = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  h.Reset();
  h.Add(reinterpret_cast<const uint8_t*>(abc.data()), abc.size());
  EXPECT_EQ(h.Hex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  std::string million(1000000, 'a');
  h.Reset();
  // 997 is 15 blocks of 64 bytes and 37 more, so the pieces end at changing places inside a block
  // and the hash must carry the remainder over. The last piece is shorter: 1003 pieces make 999991
  // bytes and leave 9.
  for (size_t i = 0; i < million.size(); i += 997)
    h.Add(reinterpret_cast<const uint8_t*>(million.data() + i), std::min<size_t>(997, million.size() - i));
  EXPECT_EQ(h.Hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Feeds `data` to a parser in one call and collects the readings. Finish is needed for a last
// record that has no separator after it, and is left out when Feed has failed. On an error the
// readings found before it are still returned; `error`, if given, is empty on success.
std::vector<receiver::Reading> Parse(const std::string& data, uint8_t separator, std::string* error = nullptr) {
  std::vector<receiver::Reading> v;
  receiver::ReadingsParser p(separator);
  auto sink = [&](const receiver::Reading& r) {
    v.push_back(r);
    return true;
  };
  bool ok = p.Feed(reinterpret_cast<const uint8_t*>(data.data()), data.size(), sink) && p.Finish(sink);
  if (error) *error = ok ? "" : p.Error();
  return v;
}

TEST(Readings, FromFramesAndRawCaptures) {
  // Four records of which the empty one gives no reading; the last has no line end and comes from
  // Finish. The decimal comma of "2,5" becomes a point, and the byte 0x81 in a code becomes ü.
  auto v = Parse("A;1\r\nB;2,5\r\n\r\nC\x81;3", '\n');
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[1].code, "B");
  EXPECT_EQ(v[1].quantity, "2.5");
  EXPECT_EQ(v[2].code, "Cü");
  // A raw capture ends records with its end byte; the Tools send the
  // readings file itself.
  v = Parse("A;1\rB;2\r", '\r');
  ASSERT_EQ(v.size(), 2u);
  // The other form of a record, with the code in brackets and the quantity after them. The point
  // in "X.1" belongs to the code and must not be taken for a part of the number.
  v = Parse("[X.1]2.5\n[Y]1\n", '\n');
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].code, "X.1");
  EXPECT_EQ(v[0].quantity, "2.5");
  std::string error;
  // Records are counted from 1, so the long second line is reported as record 2 although the one
  // before it was good.
  v = Parse("A;1\n" + std::string(5000, 'x') + ";1\n", '\n', &error);
  EXPECT_NE(error.find("record 2 is longer than 4096 bytes"), std::string::npos) << error;
}

// Collects the rows a CsvReader gives. The callback's second argument is not needed here. Feeding
// stops at the first failure, and Finish is called only if there was none: it gives a last row
// without a line end and finds a quote left open.
std::vector<std::vector<std::string>> Csv(const std::string& text, std::string* error = nullptr) {
  std::vector<std::vector<std::string>> rows;
  receiver::CsvReader r;
  auto row = [&](const std::vector<std::string>& f, uint64_t) {
    rows.push_back(f);
    return true;
  };
  // Fed in pieces of three bytes, so that nothing depends on where a block ends.
  bool ok = true;
  for (size_t i = 0; ok && i < text.size(); i += 3) ok = r.Feed(text.data() + i, std::min<size_t>(3, text.size() - i), row);
  ok = ok && r.Finish(row);
  if (error) *error = ok ? "" : r.Error();
  return rows;
}

TEST(Csv, ReadsRfc4180) {
  using Rows = std::vector<std::vector<std::string>>;
  // The byte order mark is dropped and does not become part of the first field. A doubled quote
  // inside quotes is one quote, an empty line is no row, and the last row needs no line end. The
  // literal is split after \xBF because the "c" of "code" would otherwise be read as another hex
  // digit.
  EXPECT_EQ(Csv("\xEF\xBB\xBF" "code,quantity\r\nA,1\r\n\"B,\"\"x\"\"\",2\n\nC,3"),
            (Rows{{"code", "quantity"}, {"A", "1"}, {"B,\"x\"", "2"}, {"C", "3"}}));
  EXPECT_EQ(Csv("\"multi\nline\",1\n"), (Rows{{"multi\nline", "1"}}));
  // Empty fields count, also the one after the last comma, so two commas make three fields.
  EXPECT_EQ(Csv("a,,\n"), (Rows{{"a", "", ""}}));
  std::string error;
  Csv("A,1\n\"open,2\n", &error);
  // The error names the line where the quote was opened, not the end of the text where its absence
  // is noticed.
  EXPECT_NE(error.find("line 2: a quoted field is not closed"), std::string::npos) << error;
}

// Reads a whole book from `text`. On failure the reader's message is put into `error`, with the
// name BOOK.csv given here in front of it; on success `error` is left as it was.
bool Book(const std::string& text, receiver::Book* book, std::string* error) {
  receiver::BookReader r("BOOK.csv");
  if (!r.Feed(text.data(), text.size()) || !r.Finish(book)) {
    *error = r.Error();
    return false;
  }
  return true;
}

TEST(Book, HeaderOptionalErrorsNamed) {
  receiver::Book b;
  std::string e;
  ASSERT_TRUE(Book("code,quantity\nA,3\nB,0.5,extra column\nA,1\n", &b, &e)) << e;
  // The size is checked before the codes are looked up with [], which would add an entry for a
  // code that is not there.
  EXPECT_EQ(b.quantities.size(), 2u);
  EXPECT_EQ(b.quantities["A"].Text(), "4");
  ASSERT_EQ(b.notes.size(), 1u);
  EXPECT_NE(b.notes[0].find("line 4: code A is listed again (first on line 2)"), std::string::npos);
  ASSERT_TRUE(Book("A,3\n", &b, &e)) << e;  // no header
  // The same Book object is filled again. The 4 from the book before must be gone, otherwise this
  // would be 7.
  EXPECT_EQ(b.quantities["A"].Text(), "3");
  // The first row is skipped as a header, but a later row whose quantity is no number is an error,
  // or a miswritten line would go missing from the book.
  EXPECT_FALSE(Book("code,quantity\nA,3\nB,lots\n", &b, &e));
  EXPECT_EQ(e, "BOOK.csv line 3: quantity \"lots\" is not a number");
  EXPECT_FALSE(Book("A\n", &b, &e));
  EXPECT_EQ(e, "BOOK.csv line 1: expected code,quantity");
  EXPECT_FALSE(Book("code;quantity\nA\n", &b, &e));
  // The message shows the separator that was found in the first line, so that the user sees which
  // dialect the file was taken for.
  EXPECT_EQ(e, "BOOK.csv line 2: expected code;quantity");
}

// Both dialects, told apart by the first line; a header only when the
// first row's quantity is no number (and has no digit); unit costs in a
// third column of numbers.
TEST(Book, DialectsHeaderAndCosts) {
  // The last refusals show why the digit matters to the header rule: "3x" is no number but has a
  // digit, so "8001,3x" is reported as a bad first row. Were it skipped as a header, one article
  // would be missing from the book.
  struct Case {
    const char* text;
    const char* quantities;  // "code=quantity@cost ...", or nullptr: refused
    const char* error;       // the message, when refused
  } cases[] = {
      {"code;quantity\r\n8001;3,5\r\n8002;2\r\n", "8001=3.5 8002=2", ""},
      {"8001;3,5\n", "8001=3.5", ""},  // the terminal's own export, no header
      {"8001234567890,1e3\n8001234567891,2\n", "8001234567890=1000 8001234567891=2", ""},
      {"A;2,5E-1\n", "A=0.25", ""},
      {"codice;quantità\nA;1\n", "A=1", ""},
      {"\"a;b\",3\n", "a;b=3", ""},  // a ';' inside quotes keeps ','
      {"code,quantity,cost\nA,2,1.99\nB,1,\n", "A=2@1.99 B=1", ""},
      {"A;2;0,5\n", "A=2@0.5", ""},
      {"code,quantity,description\nA,2,blue box\n", "A=2", ""},
      {"8001;1.5\n", nullptr,
       "BOOK.csv line 1: quantity \"1.5\" is not a number (a book whose fields are separated by ';' writes a "
       "decimal comma: 1,5)"},
      {"8001,\"3,5\"\n", nullptr,
       "BOOK.csv line 1: quantity \"3,5\" is not a number (a book whose fields are separated by ',' writes a "
       "decimal point: 3.5)"},
      {"8001,3x\n", nullptr, "BOOK.csv line 1: quantity \"3x\" is not a number"},
      {"code,quantity,cost\nA,2,1.99\nB,1,cheap\n", nullptr, "BOOK.csv line 3: unit cost \"cheap\" is not a number"},
  };
  for (const Case& c : cases) {
    // A fresh book for each case, so that nothing of the case before can show in the listing.
    receiver::Book b;
    std::string e;
    bool ok = Book(c.text, &b, &e);
    if (!c.quantities) {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_EQ(e, c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(ok) << c.text << ": " << e;
    std::string got;
    for (const auto& [code, q] : b.quantities) {
      got += (got.empty() ? "" : " ") + code + "=" + q.Text();
      if (b.costs.count(code)) got.append("@").append(b.costs.at(code).Text());
    }
    EXPECT_EQ(got, c.quantities) << c.text;
    // One cost in the book is enough for withCosts, even if other codes have none. A third column
    // of descriptions does not set it.
    EXPECT_EQ(b.withCosts, std::string(c.quantities).find('@') != std::string::npos) << c.text;
  }
}

// ---- the database

class Database : public ::testing::Test {
 protected:
  // Each test starts on a new, empty database in a scratch directory of its own. The assertion is
  // fatal, and googletest then does not run the test body, which uses db_ without checking it.
  void SetUp() override {
    std::string e;
    db_ = receiver::StockDatabase::Open(dir_.File("count.db"), receiver::StockDatabase::Mode::Create, &e);
    ASSERT_TRUE(db_) << e;
  }
  // Records `readings` ("CODE;QTY" lines) under `label`; the id, or 0 when
  // the same content was there (*earlier then says which).
  int64_t Record(const std::string& label, const std::string& readings, int64_t* earlier = nullptr,
                 receiver::StockDatabase* db = nullptr) {
    return test::Record(db ? *db : *db_, label, readings, earlier).id;
  }
  // The report's CSV and its summary, as velmo-receive report makes them.
  struct Made {
    std::string csv;
    // A copy, because the reader that made the summary ends with Report.
    receiver::Summary summary;
  };
  // Opens a reader on the fixture's database, writes all rows as CSV and then takes the summary.
  // With no book the columns for expected and difference are left out. The checks are EXPECTs
  // because a fatal assertion cannot be used in a function that returns a value.
  Made Report(const receiver::Book* book = nullptr) {
    receiver::ReportReader reader;
    std::string e;
    EXPECT_TRUE(reader.Open({{db_.get(), "count.db"}}, book, &e)) << e;
    std::ostringstream csv;
    receiver::CsvReportWriter writer(csv);
    EXPECT_TRUE(receiver::WriteReport(reader, {&writer}, &e)) << e;
    return {csv.str(), reader.Summary()};
  }
  test::ScratchDir dir_;
  // Declared after dir_, so it is destroyed first: the database is closed while its directory
  // object still exists.
  std::unique_ptr<receiver::StockDatabase> db_;
};

TEST_F(Database, RecordsOnceReportsExactSumsDropsOne) {
  int64_t a = Record("T1", "A;1\nB;0,1\nC;2\n");
  int64_t b = Record("T2", "A;2,5\nB;0,2\n");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, a);
  // The same content again under the same label: recorded once.
  int64_t earlier = 0;
  // 0 is not an id: it says that nothing was recorded, and `earlier` gives the transfer that
  // already holds this content.
  EXPECT_EQ(Record("T1", "A;1\nB;0,1\nC;2\n", &earlier), 0);
  EXPECT_EQ(earlier, a);
  // Under another label it is another terminal's count.
  int64_t c = Record("T3", "A;1\nB;0,1\nC;2\n");
  ASSERT_GT(c, b);
  Made r = Report();
  EXPECT_EQ(r.summary.all.transfers, 3u);
  // T1 and T3 have 3.1 each and T2 has 2.7, together 8.9. T3 counts in full although its readings
  // equal those of T1.
  EXPECT_EQ(r.summary.all.total.Text(), "8.9");
  // T2 did not count C, and its cell is empty, not 0: a zero would say that the terminal had
  // counted none.
  EXPECT_EQ(r.csv,
            "code,total,T1,T2,T3\r\n"
            "A,4.5,1,2.5,1\r\n"
            "B,0.4,0.1,0.2,0.1\r\n"
            "C,4,2,,2\r\n");
  std::vector<receiver::Transfer> all;
  std::string e;
  ASSERT_TRUE(db_->Transfers(&all, &e)) << e;
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].records, 3u);
  EXPECT_EQ(all[0].total, "3.1");
  EXPECT_EQ(all[0].sha256.size(), 64u);
  receiver::Transfer dropped;
  ASSERT_TRUE(db_->Drop(c, &dropped, &e)) << e;
  EXPECT_EQ(dropped.label, "T3");
  // A second drop of the same id must fail with a message, not report success for something that
  // did nothing.
  EXPECT_FALSE(db_->Drop(c, &dropped, &e));
  EXPECT_NE(e.find("there is no transfer " + std::to_string(c)), std::string::npos) << e;
  // The readings go with their transfer. T3's column is gone and the totals fall by its share, A
  // from 4.5 to 3.5, B from 0.4 to 0.3 and C from 4 to 2.
  EXPECT_EQ(Report().csv, "code,total,T1,T2\r\nA,3.5,1,2.5\r\nB,0.3,0.1,0.2\r\nC,2,2,\r\n");
  EXPECT_EQ(db_->IntegrityCheck(), "ok");
}

TEST_F(Database, ARecordingNotCommittedLeavesNoTrace) {
  Record("T1", "A;1\n");
  {
    receiver::Transfer t;
    t.label = "T2";
    t.method = "raw";
    t.line = "test";
    t.sha256 = "x";
    std::optional<receiver::Transfer> before;
    std::string e;
    auto r = db_->Begin(t, &before, &e);
    ASSERT_TRUE(r) << e;
    // The reading is written but no commit follows. The closing brace destroys the recording, and
    // that alone must undo both the transfer and its reading.
    ASSERT_TRUE(r->Add({"B", "5"}));
  }  // dropped: rolled back
  EXPECT_EQ(Report().csv, "code,total,T1\r\nA,1,1\r\n");
  // Another connection sees the same.
  std::string e;
  // Opened beside the fixture's own connection, so that the check rests on what the database file
  // holds and not on what one connection remembers.
  auto other = receiver::StockDatabase::Open(dir_.File("count.db"), receiver::StockDatabase::Mode::Existing, &e);
  ASSERT_TRUE(other) << e;
  std::vector<receiver::Transfer> all;
  ASSERT_TRUE(other->Transfers(&all, &e));
  EXPECT_EQ(all.size(), 1u);
}

TEST_F(Database, HugeAndOddQuantities) {
  // Beyond what millionths in 64 bits hold, more than six decimals, not a
  // number: summed from their text, or left out with a note.
  Record("T1", "A;9223372036854,775807\nA;1\nB;0,0000001\nB;0,0000002\nC;lots\nC;2\n");
  Record("T2", "A;9223372036854,775807\n");
  Made r = Report();
  // T1's two readings of A already pass 64 bits of millionths: 9223372036854.775807 is the largest
  // value there, and 1 is added to it. B's sum has seven decimals. For C only the 2 counts; "lots"
  // is left out.
  EXPECT_EQ(r.csv,
            "code,total,T1,T2\r\n"
            "A,18446744073710.551614,9223372036855.775807,9223372036854.775807\r\n"
            "B,0.0000003,0.0000003,\r\n"
            "C,2,2,\r\n");
  // One note for the one quantity that was left out, naming the code and the text so that it can
  // be found and counted again.
  ASSERT_EQ(r.summary.notes.size(), 1u);
  EXPECT_NE(r.summary.notes[0].find("code C, quantity \"lots\" is not a number"), std::string::npos)
      << r.summary.notes[0];
}

TEST_F(Database, AgainstTheBook) {
  Record("T1", "A;5\nB;1\nE;2\nF;1,5\n");
  Record("T2", "A;1\n");
  receiver::Book book;
  std::string e;
  ASSERT_TRUE(Book("code,quantity\nA,3\nB,2\nD,4\nF,1.50\n", &book, &e)) << e;
  Made r = Report(&book);
  // The rows are the union of both sides. D is only in the book: total 0, an empty cell for each
  // label and a difference of -4. E was only counted: expected stays empty and its whole quantity
  // is the difference. F's 1.5 equals the book's 1.50.
  EXPECT_EQ(r.csv,
            "code,total,T1,T2,expected,difference\r\n"
            "A,6,5,1,3,3\r\n"
            "B,1,1,,2,-1\r\n"
            "D,0,,,4,-4\r\n"
            "E,2,2,,,2\r\n"
            "F,1.5,1.5,,1.5,0\r\n");
  std::ostringstream out;
  receiver::WriteSummaryText(r.summary, out);
  // The net variance is 0 because 10.5 were counted and the book has 10.5, but the differences +3,
  // -1, -4 and +2 add up to 10 without their signs. This is why both are shown. D is among the
  // book's codes but not among the four distinct codes counted.
  EXPECT_EQ(out.str(),
            "transfers: 2\n"
            "labels: 2 (T1, T2)\n"
            "distinct codes: 4\n"
            "readings: 5\n"
            "total quantity: 10.5\n"
            "per label:\n"
            "  label  transfers  codes  readings  total\n"
            "  T1             1      4         4    9.5\n"
            "  T2             1      1         1      1\n"
            "  (all)          2      4         5   10.5\n"
            "book: 4 codes, total 10.5; 3 counted, 1 not counted\n"
            "variance: net 0, absolute 10\n"
            "matching: 1\n"
            "counted over: 1\n"
            "  A: counted 6, expected 3 (+3)\n"
            "counted under: 1\n"
            "  B: counted 1, expected 2 (-1)\n"
            "not counted: 1\n"
            "  D: expected 4\n"
            "not expected: 1\n"
            "  E: counted 2\n");
}

// Unit costs give each difference its value; formulas in codes are
// neutralised in the CSV, numbers never; the JSON holds the same rows and
// the summary.
TEST_F(Database, CostsValuesFormulasAndJson) {
  Record("T1", "=1+1;2\n@X;1\nA;5\nB;1,5\n");
  receiver::Book book;
  std::string e;
  ASSERT_TRUE(Book("code;quantity;cost\nA;3;2,5\nB;4;0,1\nC;1;10\n", &book, &e)) << e;
  Made r = Report(&book);
  // The value is the difference times the unit cost: A is 2 x 2.5 = 5, B is -2.5 x 0.1 = -0.25 and
  // C is -1 x 10 = -10. The two codes that are not in the book have no cost, so cost and value
  // stay empty.
  EXPECT_EQ(r.csv,
            "code,total,T1,expected,difference,cost,value\r\n"
            "\"'=1+1\",2,2,,2,,\r\n"
            "\"'@X\",1,1,,1,,\r\n"
            "A,5,5,3,2,2.5,5\r\n"
            "B,1.5,1.5,4,-2.5,0.1,-0.25\r\n"
            "C,0,,1,-1,10,-10\r\n");
  const receiver::BookCheck& b = *r.summary.book;
  EXPECT_EQ(b.net.Text(), "1.5");  // 9.5 counted, 8 in the book
  EXPECT_EQ(b.absolute.Text(), "8.5");
  // 5 - 0.25 - 10 is -5.25; without signs the same three make 15.25.
  EXPECT_EQ(b.netValue.Text(), "-5.25");
  EXPECT_EQ(b.absoluteValue.Text(), "15.25");
  // The two formula codes differ from the book but have no cost. They are counted here, so that
  // the value does not pass for complete.
  EXPECT_EQ(b.notValued, 2u);
  std::ostringstream text;
  receiver::WriteSummaryText(r.summary, text);
  EXPECT_NE(text.str().find("variance: net +1.5, absolute 8.5\n"
                            "variance value: net -5.25, absolute 15.25 (2 codes with a difference and no unit "
                            "cost, not valued)\n"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("  B: counted 1.5, expected 4 (-2.5), value -0.25\n"), std::string::npos) << text.str();

  // Report hands out only its results, so a reader is opened here to feed two writers in one pass
  // over the rows.
  receiver::ReportReader reader;
  ASSERT_TRUE(reader.Open({{db_.get(), "count.db"}}, &book, &e)) << e;
  std::ostringstream json, csv;
  receiver::JsonReportWriter j(json);
  // A ';' between fields, a decimal comma, and formulas left as they are: "=1+1" appears bare,
  // while 2.5 is written "2,5" and needs no quotes because the comma does not separate fields
  // here.
  receiver::CsvReportWriter c(csv, {';', true, false});
  ASSERT_TRUE(receiver::WriteReport(reader, {&j, &c}, &e)) << e;
  EXPECT_EQ(csv.str(),
            "code;total;T1;expected;difference;cost;value\r\n"
            "=1+1;2;2;;2;;\r\n"
            "@X;1;1;;1;;\r\n"
            "A;5;5;3;2;2,5;5\r\n"
            "B;1,5;1,5;4;-2,5;0,1;-0,25\r\n"
            "C;0;;1;-1;10;-10\r\n");
  // The summary lists a database by its path, not by the short name given to Open.
  const std::string d = dir_.File("count.db");
  // JSON writes numbers with a point and null where a value does not exist: a label that did not
  // count the code, no expected quantity, no cost. Codes are not changed here, as the guard
  // against formulas belongs to the CSV.
  EXPECT_EQ(json.str(),
            "{\"labels\":[\"T1\"],\"book\":true,\"costs\":true,\"rows\":[\n"
            "{\"code\":\"=1+1\",\"total\":2,\"by_label\":[2],\"expected\":null,\"difference\":2,\"cost\":null,\"value\":null},\n"
            "{\"code\":\"@X\",\"total\":1,\"by_label\":[1],\"expected\":null,\"difference\":1,\"cost\":null,\"value\":null},\n"
            "{\"code\":\"A\",\"total\":5,\"by_label\":[5],\"expected\":3,\"difference\":2,\"cost\":2.5,\"value\":5},\n"
            "{\"code\":\"B\",\"total\":1.5,\"by_label\":[1.5],\"expected\":4,\"difference\":-2.5,\"cost\":0.1,\"value\":-0.25},\n"
            "{\"code\":\"C\",\"total\":0,\"by_label\":[null],\"expected\":1,\"difference\":-1,\"cost\":10,\"value\":-10}\n"
            "],\"summary\":{\"databases\":[\"" + d + "\"],\"transfers\":1,\"codes\":4,\"readings\":4,\"total\":9.5,"
            "\"labels\":[{\"label\":\"T1\",\"transfers\":1,\"codes\":4,\"readings\":4,\"total\":9.5}],"
            "\"same_readings\":[],\"book\":{\"codes\":3,\"total\":8,\"codes_counted\":2,\"codes_not_counted\":1,"
            "\"matching\":0,\"net_variance\":1.5,\"absolute_variance\":8.5,\"costs\":true,\"net_value\":-5.25,"
            "\"absolute_value\":15.25,\"codes_not_valued\":2,"
            "\"counted_over\":[{\"code\":\"A\",\"counted\":5,\"expected\":3,\"difference\":2,\"cost\":2.5,\"value\":5}],"
            "\"counted_under\":[{\"code\":\"B\",\"counted\":1.5,\"expected\":4,\"difference\":-2.5,\"cost\":0.1,\"value\":-0.25}],"
            "\"not_counted\":[{\"code\":\"C\",\"counted\":0,\"expected\":1,\"difference\":-1,\"cost\":10,\"value\":-10}],"
            "\"not_expected\":[{\"code\":\"=1+1\",\"counted\":2,\"expected\":null,\"difference\":2,\"cost\":null,\"value\":null},"
            "{\"code\":\"@X\",\"counted\":1,\"expected\":null,\"difference\":1,\"cost\":null,\"value\":null}]},"
            "\"notes\":[]}}\n");
}

// Several databases make one report: a label that two of them have stays
// apart as one column each, "NAME:LABEL"; the rows merge in code order;
// the same readings under another label are flagged, also across them.
TEST_F(Database, SeveralDatabasesOneReport) {
  std::string e;
  auto other = receiver::StockDatabase::Open(dir_.File("site2.db"), receiver::StockDatabase::Mode::Create, &e);
  ASSERT_TRUE(other) << e;
  Record("T1", "A;1\nC;2\n");
  Record("T2", "B;1\n");
  // T1 exists in both databases with different readings: two counts, so they must not fall into
  // one column.
  Record("T1", "A;4\nD;1\n", nullptr, other.get());
  Record("T3", "B;1\n", nullptr, other.get());  // as site1's T2
  receiver::ReportReader reader;
  // The names given here become the prefixes of the columns and need not be the names of the
  // files; the first file is count.db.
  ASSERT_TRUE(reader.Open({{db_.get(), "site1.db"}, {other.get(), "site2.db"}}, nullptr, &e)) << e;
  std::ostringstream csv;
  receiver::CsvReportWriter writer(csv);
  ASSERT_TRUE(receiver::WriteReport(reader, {&writer}, &e)) << e;
  // Labels used once keep their plain name, and only T1 gets a prefix. A is in both databases and
  // makes one row with the total 1 + 4; C and D come from one database each.
  EXPECT_EQ(csv.str(),
            "code,total,T2,T3,site1.db:T1,site2.db:T1\r\n"
            "A,5,,,1,4\r\n"
            "B,2,1,1,,\r\n"
            "C,2,,,2,\r\n"
            "D,1,,,,1\r\n");
  const receiver::Summary& s = reader.Summary();
  EXPECT_EQ(s.all.transfers, 4u);
  EXPECT_EQ(s.all.codes, 4u);
  // The two T1 transfers differ in content and are not flagged. T3 in the second database has the
  // readings of T2 in the first, and the one in the later database is reported as the repeat.
  ASSERT_EQ(s.sameReadings.size(), 1u);
  EXPECT_EQ(s.sameReadings[0].label, "T3");
  EXPECT_EQ(s.sameReadings[0].earlierLabel, "T2");
  EXPECT_EQ(s.sameReadings[0].database, dir_.File("site2.db"));
  std::ostringstream text;
  receiver::WriteSummaryText(s, text);
  EXPECT_EQ(text.str().substr(0, text.str().find("per label:")),
            "databases: 2 (" + dir_.File("count.db") + ", " + dir_.File("site2.db") + ")\n"
            "transfers: 4\nlabels: 4 (T2, T3, site1.db:T1, site2.db:T1)\ndistinct codes: 4\nreadings: 6\n"
            "total quantity: 10\n");
  EXPECT_NE(text.str().find("  site1.db:T1          1      2         2      3\n"), std::string::npos) << text.str();
  // Ids are counted in each database by itself, and both transfers here have id 2. The text
  // therefore gives the file with each id, and the drop command names the database it is meant
  // for.
  EXPECT_NE(text.str().find(dir_.File("site2.db") + " transfer 2 (T3) as " + dir_.File("count.db") +
                            " transfer 2 (T2): `velmo-receive drop --db " + dir_.File("site2.db") + " 2`"),
            std::string::npos)
      << text.str();
}

TEST(Csv, WritesEitherDialectAndNeutralisesFormulas) {
  struct Case {
    const char* field;
    // In order: the separator, whether decimals take a comma, and whether formulas are
    // neutralised. Empty braces give the default, a comma between fields with neutralising on. A
    // neutralised field gets an apostrophe in front and is put in quotes.
    receiver::CsvDialect dialect;
    const char* written;
  } cases[] = {
      {"8001234567890", {}, "8001234567890"},
      {"=HYPERLINK(\"x\")", {}, "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", {}, "\"'+1\""},
      {"-2", {}, "\"'-2\""},
      {"@SUM(A1)", {}, "\"'@SUM(A1)\""},
      {"\tx", {}, "\"'\tx\""},
      {"\rx", {}, "\"'\rx\""},
      {"\nx", {}, "\"'\nx\""},
      {"\xEF\xBC\x9D" "1+1", {}, "\"'\xEF\xBC\x9D" "1+1\""},  // full-width =
      {"\xEF\xBC\xA0" "x", {}, "\"'\xEF\xBC\xA0" "x\""},      // full-width @
      {"a=b", {}, "a=b"},
      {"a,b", {}, "\"a,b\""},
      {"a,b", {';', false, true}, "a,b"},
      {"a;b", {';', false, true}, "\"a;b\""},
      {"=1", {',', false, false}, "=1"},  // --raw-csv
  };
  for (const Case& c : cases) {
    std::string out;
    receiver::AppendCsvText(out, c.field, c.dialect);
    EXPECT_EQ(out, c.written) << c.field;
  }
  // Both functions append to the string they are given, hence the clear before each further
  // number.
  std::string n;
  receiver::AppendCsvNumber(n, D("-3"));
  EXPECT_EQ(n, "-3");  // a number, never neutralised
  n.clear();
  receiver::AppendCsvNumber(n, D("-3.5"), {';', true, true});
  EXPECT_EQ(n, "-3,5");
  n.clear();
  receiver::AppendCsvNumber(n, D("3.5"), {',', true, true});
  // With the comma as separator and as decimal sign, the number itself has to be quoted, or it
  // would be read as two fields.
  EXPECT_EQ(n, "\"3,5\"");
}

TEST(Json, StringsAreEscapedAndUtf8) {
  std::string out;
  // The control character becomes an escape and the valid ü stays. 0xFF cannot occur in UTF-8, and
  // E2 82 is a sequence of three bytes cut short. Each of these three bytes becomes one U+FFFD, so
  // that the output is valid UTF-8 whatever the input was.
  receiver::AppendJsonString(out, "a\"b\\c\x01\xC3\xBC\xFF\xE2\x82");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\u0001\xC3\xBC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// The schema as today's velmo-receive makes it, written out here so that
// the test keeps meaning "a database made by the version before".
constexpr const char* kSchemaVersion1 = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE transfers (
  id          INTEGER PRIMARY KEY,
  label       TEXT NOT NULL,
  received_at TEXT NOT NULL,
  method      TEXT NOT NULL CHECK (method IN ('frame', 'raw')),
  line        TEXT NOT NULL,
  bytes       INTEGER NOT NULL,
  records     INTEGER NOT NULL,
  total       TEXT NOT NULL,
  sha256      TEXT NOT NULL,
  UNIQUE (label, sha256)
);
CREATE TABLE readings (
  transfer_id    INTEGER NOT NULL REFERENCES transfers(id) ON DELETE CASCADE,
  seq            INTEGER NOT NULL,
  code           TEXT NOT NULL,
  quantity       TEXT NOT NULL,
  quantity_micro INTEGER,
  PRIMARY KEY (transfer_id, seq)
) WITHOUT ROWID;
PRAGMA application_id = 1447382093;
PRAGMA user_version = 1;
INSERT INTO transfers VALUES (1, 'shelf-A', '2026-12-23T12:00:00Z', 'frame', 'pty', 4, 1, '1', 'c0ffee');
INSERT INTO transfers VALUES (2, 'shelf-B', '2026-12-23T12:01:00Z', 'frame', 'pty', 4, 1, '1', 'c0ffee');
INSERT INTO readings VALUES (1, 1, 'A', '1', 1000000), (2, 1, 'A', '1', 1000000);
)sql";

// The same readings under another label are recorded (they may be a real
// second count) and flagged: at once, in the list of transfers and in the
// report; also in a database made by the schema before, which opens as it
// is; the flag follows a drop.
TEST_F(Database, SameReadingsUnderAnotherLabelAreRecordedAndFlagged) {
  const std::string data = "A;1\nB;2\n";
  int64_t a = Record("T1", data);
  // Calls the support function itself because the fixture's Record gives only the id, and the flag
  // in the returned transfer is checked here.
  receiver::Transfer b = test::Record(*db_, "T2", data);
  std::string e;
  EXPECT_EQ(b.sameAs, a);
  EXPECT_EQ(b.sameAsLabel, "T1");
  int64_t c = Record("T3", data);
  std::vector<receiver::Transfer> all;
  ASSERT_TRUE(db_->Transfers(&all, &e)) << e;
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].sameAs, 0);
  EXPECT_EQ(all[1].sameAs, a);
  // The third transfer points to the earliest one with these readings, not to the one just before
  // it.
  EXPECT_EQ(all[2].sameAs, a);
  Made m = Report();
  EXPECT_EQ(m.summary.all.total.Text(), "9");  // all three counted
  // Two entries for three equal transfers: the earliest is not a repeat of anything.
  ASSERT_EQ(m.summary.sameReadings.size(), 2u);
  EXPECT_EQ(m.summary.sameReadings[1].transfer, c);
  EXPECT_EQ(m.summary.sameReadings[1].earlier, a);
  receiver::Transfer gone;
  ASSERT_TRUE(db_->Drop(a, &gone, &e)) << e;
  all.clear();
  ASSERT_TRUE(db_->Transfers(&all, &e)) << e;
  // With the earliest transfer dropped, T2 takes its place: it is no longer flagged, and T3 now
  // points to it. A reference fixed at the time of recording would point to a transfer that is
  // gone.
  EXPECT_EQ(all[0].sameAs, 0);
  EXPECT_EQ(all[1].sameAs, b.id);

  // A database of the schema before: opened, read and recorded into as it is.
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("old.db").c_str(), &old), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(old, kSchemaVersion1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(old);
  // Closed before StockDatabase opens the file. As the last connection it also brings the
  // write-ahead log back into the database file.
  sqlite3_close(old);
  auto opened = receiver::StockDatabase::Open(dir_.File("old.db"), receiver::StockDatabase::Mode::Existing, &e);
  ASSERT_TRUE(opened) << e;
  all.clear();
  ASSERT_TRUE(opened->Transfers(&all, &e)) << e;
  ASSERT_EQ(all.size(), 2u);
  // The old tables have no column for the flag, so it has to be worked out from the stored
  // transfers when they are listed. The two rows have the same content and hash under different
  // labels.
  EXPECT_EQ(all[1].sameAs, 1);
  EXPECT_EQ(all[1].sameAsLabel, "shelf-A");
  EXPECT_GT(Record("shelf-C", "Z;1\n", nullptr, opened.get()), 0);
  EXPECT_EQ(opened->IntegrityCheck(), "ok");
}

TEST(DatabaseFile, RefusesWhatIsNotAStockTake) {
  test::ScratchDir dir;
  std::string e;
  using Mode = receiver::StockDatabase::Mode;
  // Mode::Existing must not make the file: a mistyped path would otherwise give a new, empty
  // stock-take.
  EXPECT_FALSE(receiver::StockDatabase::Open(dir.File("missing.db"), Mode::Existing, &e));
  EXPECT_NE(e.find("there is no database"), std::string::npos) << e;
  dir.Write("text.db", "not a database at all, but long enough to have a header.....................");
  // Even Mode::Create only makes a file where there is none. One that is there with other content
  // is refused, not replaced.
  EXPECT_FALSE(receiver::StockDatabase::Open(dir.File("text.db"), Mode::Create, &e));
  EXPECT_NE(e.find("is not a velmo-receive stock-take database"), std::string::npos) << e;
  // Another program's SQLite file, and a newer schema of ours.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("other.db").c_str(), &other), SQLITE_OK);
  // A table is created because SQLite writes no header until there is something to store; without
  // it the file would be empty and not a database of another program.
  sqlite3_exec(other, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_FALSE(receiver::StockDatabase::Open(dir.File("other.db"), Mode::Create, &e));
  EXPECT_NE(e.find("is not a velmo-receive stock-take database"), std::string::npos) << e;
  // The opened database is a temporary that ends with this statement, so the file is closed before
  // it is changed through plain SQLite below.
  ASSERT_TRUE(receiver::StockDatabase::Open(dir.File("ours.db"), Mode::Create, &e)) << e;
  ASSERT_EQ(sqlite3_open(dir.File("ours.db").c_str(), &other), SQLITE_OK);
  // Only the version number is raised. The tables are still the known ones, so the refusal must
  // come from the number alone.
  sqlite3_exec(other, "PRAGMA user_version = 2", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_FALSE(receiver::StockDatabase::Open(dir.File("ours.db"), Mode::Existing, &e));
  EXPECT_NE(e.find("has schema version 2; this velmo-receive knows version 1"), std::string::npos) << e;
}

// ---- progress

TEST(Progress, PlainLinesAtMostOnceASecondAndOnlyOnceTheCountCame) {
  std::string out;
  receiver::Progress p([&](const std::string& s) { out += s; }, false, "velmo-receive: ");
  int slot = p.Add("");
  p.Begin(slot, 100, 83000);
  // Half a second after Begin nothing is printed yet.
  p.Update(slot, 100.5, 2000);
  EXPECT_EQ(out, "");
  p.Update(slot, 101.0, 5760);
  p.Update(slot, 101.5, 8640);
  p.Update(slot, 102.0, 11520);
  // 5760 bytes in one second are 5.6 KiB/s, and the 77240 bytes left need 13.4 s, shown as 14: the
  // time is rounded up, the percentage down (6.9 to 6). The update at 101.5 gives no line because
  // the last one was half a second before.
  EXPECT_EQ(out,
            "velmo-receive: receiving 5760 of 83000 bytes (6%), 5.6 KiB/s, 14 s left\n"
            "velmo-receive: receiving 11520 of 83000 bytes (13%), 5.6 KiB/s, 13 s left\n");
  p.End(slot);
  out.clear();
  p.Update(slot, 110, 83000);
  // After End the slot is silent, although more than a second has passed and the update has a new
  // count.
  EXPECT_EQ(out, "");
  EXPECT_EQ(receiver::Progress::TimeLeft(125), "2 min 05 s");
  // 7300 s are 2 h 1 min 40 s; from an hour on the seconds are dropped.
  EXPECT_EQ(receiver::Progress::TimeLeft(7300), "2 h 01 min");
  // The third argument is the total. With 0 it is not known, so there is no percentage and no time
  // left, but the records and the mean rate, 300 bytes in 2 s.
  EXPECT_EQ(receiver::Progress::Text(2, 300, 0, 4), "received 300 bytes, 4 records, 150 B/s");
}

TEST(Progress, OnATerminalOneLineRedrawnAndMessagesKeptClear) {
  std::string out;
  receiver::Progress p([&](const std::string& s) { out += s; }, true, "");
  int a = p.Add("T1"), b = p.Add("T2");
  p.Begin(a, 0, 100);
  // On a terminal Begin draws at once. The \r goes back to the start of the line, and the escape
  // sequence after the text erases what a longer line drawn before would leave behind.
  EXPECT_EQ(out, "\rT1: receiving 0 of 100 bytes (0%)\x1b[K");
  out.clear();
  p.Update(a, 0.05, 10);  // too soon to redraw
  EXPECT_EQ(out, "");
  p.Begin(b, 0.2, 50);
  // The second Begin draws the whole line again. T1 shows 10 bytes: the update that came too soon
  // for a redraw was still kept.
  EXPECT_EQ(out, "\rT1: receiving 10 of 100 bytes (10%)  |  T2: receiving 0 of 50 bytes (0%)\x1b[K");
  out.clear();
  p.Say("a message");
  // The status line is erased first, then the message gets a line of its own, and the status is
  // drawn again below it. Printed without this, a message would run into the status text.
  EXPECT_EQ(out, "\r\x1b[Ka message\n\rT1: receiving 10 of 100 bytes (10%)  |  T2: receiving 0 of 50 bytes (0%)\x1b[K");
  out.clear();
  p.End(a);
  p.End(b);
  // Ending the first transfer redraws the line with the other one; ending the last only erases it,
  // so that nothing is left in front of the shell's prompt.
  EXPECT_EQ(out, "\rT2: receiving 0 of 50 bytes (0%)\x1b[K\r\x1b[K");
}

// Many lines at once: the status line keeps within the terminal's width,
// in shorter forms, then naming how many more there are; away from a
// terminal one plain line a second holds them all.
TEST(Progress, ManyLinesWithinTheWidthAndOnePlainLineASecond) {
  // The progress object gets this by reference through a function, so the test can change the
  // width later as a resized window would.
  size_t width = 200;
  std::string out;
  receiver::Progress p([&](const std::string& s) { out += s; }, true, "velmo-receive: ", 1.0, [&] { return width; });
  std::vector<int> slots;
  for (int i = 0; i < 16; ++i) slots.push_back(p.Add("shelf-" + std::to_string(i + 1)));
  p.Begin(slots[0], 0, 83000);
  p.Update(slots[0], 2, 11520);
  EXPECT_EQ(p.StatusLine(200), "velmo-receive: shelf-1: receiving 11520 of 83000 bytes (13%), 5.6 KiB/s, 13 s left");
  // The long form does not fit into 60 columns. The short one drops the prefix, the words and the
  // time left, and keeps the figures. The other fifteen slots were added but have not begun, so
  // they are not shown.
  EXPECT_EQ(p.StatusLine(60), "shelf-1 11520/83000 13% 5.6 KiB/s");
  for (int i = 1; i < 16; ++i) {
    p.Begin(slots[i], 1, 83000);
    p.Update(slots[i], 2, 5760);
  }
  for (size_t w : {200u, 100u, 80u, 40u, 10u}) {
    const std::string line = p.StatusLine(w);
    // Shorter than the width, not equal to it: a line that fills the last column can make a
    // terminal wrap, and \r would then return to the wrong row.
    EXPECT_LT(line.size(), w) << line;
    // The space after the 1 keeps shelf-10 to shelf-16 from passing for shelf-1.
    EXPECT_NE(line.find("shelf-1 "), std::string::npos) << line;
  }
  // Five names and "+11 more" account for all 16 lines.
  EXPECT_EQ(p.StatusLine(80), "shelf-1 13% | shelf-2 6% | shelf-3 6% | shelf-4 6% | shelf-5 6% +11 more");
  // Each redraw as the terminal is now.
  width = 40;
  out.clear();
  p.End(slots[1]);
  // The new width of 40 is used without any further call. Without shelf-2 there are 15 lines: two
  // are named and 13 are counted.
  EXPECT_EQ(out, "\rshelf-1 13% | shelf-3 6% +13 more\x1b[K");

  std::string plain;
  receiver::Progress q([&](const std::string& s) { plain += s; }, false, "velmo-receive: ");
  int a = q.Add("A"), b = q.Add("B");
  q.Begin(a, 0, 1000);
  q.Begin(b, 0.5, 1000);
  for (int k = 1; k <= 30; ++k) {  // every 0.1 s for 3 s (B's line as it was before its update)
    q.Update(a, k / 10.0, static_cast<uint64_t>(k * 10));
    q.Update(b, k / 10.0, static_cast<uint64_t>(k * 5));
  }
  // B is missing at 1.0 s because it began only half a second before. At 2.0 s A's update triggers
  // the line while B still stands at 95 bytes from 1.9 s: 95 bytes in the 1.4 s since its Begin
  // are 68 B/s, and the 905 left need 13.3 s, shown as 14.
  EXPECT_EQ(plain,
            "velmo-receive: A: receiving 100 of 1000 bytes (10%), 100 B/s, 9 s left\n"
            "velmo-receive: A: receiving 200 of 1000 bytes (20%), 100 B/s, 8 s left  |  "
            "B: receiving 95 of 1000 bytes (9%), 68 B/s, 14 s left\n"
            "velmo-receive: A: receiving 300 of 1000 bytes (30%), 100 B/s, 7 s left  |  "
            "B: receiving 145 of 1000 bytes (14%), 60 B/s, 15 s left\n");
}

// ---- sessions on virtual time

class Session : public ::testing::Test {
 protected:
  // Sets up a recorder that writes to a new database under label T1. The recorder gets a plain
  // pointer to the database, which the fixture keeps owning.
  void SetUp() override {
    std::string e;
    db_ = receiver::StockDatabase::Open(dir_.File("count.db"), receiver::StockDatabase::Mode::Create, &e);
    ASSERT_TRUE(db_) << e;
    receiver::RecorderSettings rs;
    rs.db = db_.get();
    rs.label = "T1";
    rs.line = "memory";
    ASSERT_TRUE(recorder_.Open(rs, &e)) << e;
  }
  // Makes a session on the fixture's memory line with a progress slot of its own. Its answers to
  // the terminal collect in line_.sent and its messages, one a line, in said_.
  std::unique_ptr<receiver::FrameSession> Start(receiver::FrameSettings fs = {}) {
    return std::make_unique<receiver::FrameSession>(line_, recorder_, fs, progress_, progress_.Add(""),
                                                    [this](const std::string& m) { said_ += m + "\n"; });
  }
  // `now` is the time in seconds as the test chooses it. No real clock is read, so timeouts of
  // many seconds are tested without waiting and with exact results.
  void Send(receiver::FrameSession& s, const std::string& bytes, double now) {
    s.Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
  }
  // Runs the session's clock on to `until`, waking it when it asks.
  void RunTo(receiver::FrameSession& s, double& now, double until) {
    // Ticks at the very moments the session asks for, so a limit is met exactly and not at the
    // next step of a fixed grid. A Tick has to move Wake on or end the session, or this loop would
    // not finish.
    while (s.End() == receiver::SessionEnd::None && s.Wake() <= until) {
      // Wake may lie before `now`; the clock must not run backwards.
      now = std::max(now, s.Wake());
      s.Tick(now);
    }
    now = std::max(now, until);
  }
  std::vector<receiver::Transfer> Transfers() {
    std::vector<receiver::Transfer> all;
    std::string e;
    EXPECT_TRUE(db_->Transfers(&all, &e)) << e;
    return all;
  }

  test::ScratchDir dir_;
  std::unique_ptr<receiver::StockDatabase> db_;
  // Declared after db_, so it is destroyed before the database it points to.
  receiver::Recorder recorder_;
  MemoryLine line_;
  std::string progressOut_, said_;
  // Declared after progressOut_, which its output function appends to.
  receiver::Progress progress_{[this](const std::string& s) { progressOut_ += s; }, false, ""};
};

TEST_F(Session, AGoodFrameIsRecordedBeforeItIsAnsweredAndOnceOnly) {
  auto s = Start();
  Send(*s, "\x03", 0);
  EXPECT_EQ(line_.sent, "?");
  Send(*s, Frame("A;1\r\nB;2,5\r\n"), 1);
  // The "o" tells the terminal that its data has arrived, so the transfer has to be in the
  // database by then.
  EXPECT_EQ(line_.sent, "?o");
  EXPECT_EQ(s->End(), receiver::SessionEnd::Accepted);
  ASSERT_EQ(Transfers().size(), 1u);
  EXPECT_EQ(Transfers()[0].total, "3.5");
  EXPECT_NE(said_.find("recorded as transfer 1 under \"T1\""), std::string::npos) << said_;
  // The same readings again (a retried download): "o" again, nothing new.
  s->Reset();
  Send(*s, "\x03" + Frame("A;1\r\nB;2,5\r\n"), 2);
  // The repeat gets "o" and not "k". The terminal has missed the first answer, and a refusal would
  // make it send the same data again and again give up.
  EXPECT_EQ(line_.sent, "?o?o");
  EXPECT_TRUE(s->Result().duplicate);
  EXPECT_EQ(Transfers().size(), 1u);
  EXPECT_NE(said_.find("the same readings came before under \"T1\" as transfer 1"), std::string::npos) << said_;
}

// frame --csv in the terminal's own dialect: ';' and a decimal comma;
// a code that looks like a formula neutralised, a quantity never.
TEST(RecorderCsv, InTheDialectAsked) {
  test::ScratchDir dir;
  receiver::RecorderSettings rs;
  // Only files are set here and no database, so a Recorder works with either kind of output.
  rs.out = dir.File("pc.txt");
  rs.csv = dir.File("pc.csv");
  rs.dialect = {';', true, true};
  receiver::Recorder recorder;
  std::string e;
  ASSERT_TRUE(recorder.Open(rs, &e)) << e;
  MemoryLine line;
  receiver::Progress progress([](const std::string&) {}, false, "");
  receiver::FrameSession s(line, recorder, {}, progress, progress.Add(""), [](const std::string&) {});
  std::string frame = "\x03" + Frame("A;2,5\r\n-7;-3\r\nB;lots\r\n");
  s.Bytes(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), 0);
  EXPECT_EQ(line.sent, "?o");
  // The code "-7" gets the apostrophe and quotes while the quantity -3 stays a number. "lots" is
  // no number, but it is written as it came and the frame is still accepted.
  EXPECT_EQ(dir.Read("pc.csv"), "code;quantity\r\nA;2,5\r\n\"'-7\";-3\r\nB;lots\r\n");
}

TEST_F(Session, ThreeBadFramesAndTheTerminalGivesUp) {
  auto s = Start();
  // The blocks announce 5 data bytes and the checksum 999, then carry "A;1" with CR and LF. The
  // length is right, so each refusal is due to the checksum. The ETX in front of each frame is the
  // ready question and gets the "?".
  for (int i = 0; i < 3; ++i) Send(*s, "\x03\x02@15\x03\x02@3999\x03\x02@2A;1\r\n\x03", i);
  EXPECT_EQ(line_.sent, "?k?k?k");
  // The session ends itself at the third "k", as the terminal makes no fourth attempt.
  EXPECT_EQ(s->End(), receiver::SessionEnd::GaveUp);
  EXPECT_TRUE(Transfers().empty());
}

// One byte every 9 s never lets the silence limit (10 s) run out; the
// frame's deadline still ends it: 10 s after its STX plus the allowance of
// the bytes that came.
TEST_F(Session, ASlowSenderIsCutAtTheDeadline) {
  auto s = Start();
  double now = 0;
  Send(*s, "\x03", now);
  std::string frame = Frame("A;1\r\n");
  double allowance = receiver::FrameByteAllowance(57600);
  EXPECT_NEAR(allowance, 0.0241, 0.0001);
  size_t sent = 0;
  // Sends one byte, then lets the clock run the 9 s to the next one, waking the session when it
  // asks. Once the "k" follows the "?", `now` stays at the moment of the cut, which is checked
  // below.
  while (line_.sent.size() == 1 && sent < frame.size()) {
    Send(*s, frame.substr(sent++, 1), now);
    double next = now + 9;
    while (line_.sent.size() == 1 && s->Wake() <= next) s->Tick(now = s->Wake());
    if (line_.sent.size() == 1) now = next;
  }
  EXPECT_EQ(line_.sent, "?k");
  EXPECT_EQ(sent, 2u);  // cut after its second byte, at 10 s + 2 allowances
  // The STX comes at 0 and the second byte at 9, so the cut falls at about 10.05 s. The silence
  // limit would have run only until 19 s, which shows that the deadline ended the frame.
  EXPECT_DOUBLE_EQ(now, 10 + 2 * allowance);
  EXPECT_NE(said_.find("frame too slow: 2 bytes in 10.0 s"), std::string::npos) << said_;
  EXPECT_TRUE(Transfers().empty());
  // The rest of that frame is skipped; the next attempt goes through.
  Send(*s, frame.substr(sent), now);
  // The line has to be silent for a while before the session listens again; without this second
  // the new ETX would be skipped with the rest of the old frame.
  RunTo(*s, now, now + 1);
  Send(*s, "\x03" + frame, now);
  EXPECT_EQ(line_.sent, "?k?o");
}

TEST_F(Session, SilenceInsideAFrameAndTheDeadlineOfALargeOne) {
  receiver::FrameSettings fs;
  fs.timeout = 2;
  auto s = Start(fs);
  double now = 0;
  // The count block says 10 data bytes and only "X12" comes. No ready question was sent before, so
  // the one answer is the "k".
  Send(*s, "\x02@110\x03\x02@3467\x03\x02@2X12", now);
  RunTo(*s, now, 5);
  EXPECT_EQ(line_.sent, "k");
  EXPECT_NE(said_.find("frame incomplete: 3 of 10 data bytes came (no byte for 2.0 s)"), std::string::npos) << said_;
  // A large frame at the terminal's slowest pace keeps within its deadline.
  line_.sent.clear();
  std::string data;
  for (int i = 0; i < 2000; ++i) data += "X" + std::to_string(i) + ";1\r\n";
  std::string frame = Frame(data);
  now = 10;
  for (size_t i = 0; i < frame.size(); ++i) {
    Send(*s, frame.substr(i, 1), now);
    // The data is 16890 bytes, which at this pace takes about 201 s, far more than the 2 s
    // timeout. It is accepted only because the deadline grows by some 24 ms with each byte that
    // comes.
    now += 0.0119;  // 11.9 ms a byte
    s->Tick(now);
  }
  EXPECT_EQ(line_.sent, "o") << said_;
}

TEST_F(Session, ProgressOnlyOnceTheCountHasCome) {
  auto s = Start();
  std::string data;
  for (int i = 0; i < 1000; ++i) data += "a;1\r\n";
  std::string frame = Frame(data);
  // The count block arrives in pieces; then the data, 1000 bytes a second.
  Send(*s, frame.substr(0, 4), 0);
  // The count block for 5000 bytes, STX, @15000 and ETX, is eight bytes long. After these two
  // pieces its ETX is still missing, so the total is not known and no progress may be shown,
  // although 2 s have gone by.
  Send(*s, frame.substr(4, 3), 2);
  EXPECT_EQ(progressOut_, "");
  for (size_t i = 7, t = 5; i < frame.size(); i += 500, ++t) Send(*s, frame.substr(i, 500), static_cast<double>(t) / 2);
  EXPECT_EQ(progressOut_.find("receiving 0 of"), std::string::npos) << progressOut_;
  EXPECT_NE(progressOut_.find("of 5000 bytes ("), std::string::npos) << progressOut_;
  EXPECT_NE(progressOut_.find(" left\n"), std::string::npos) << progressOut_;
}

TEST_F(Session, WhatCannotBeRecordedStopsTheTerminal) {
  auto s = Start();
  // A record far longer than any reading: the frame checks out, but these
  // are not readings, and the terminal must not clear its data.
  Send(*s, "\x03" + Frame(std::string(5000, 'x') + ";1\r\n"), 0);
  // ESC instead of "k": the same data would fail again on each attempt, so the terminal is told to
  // stop and not to repeat.
  EXPECT_EQ(line_.sent, "?\x1b");
  EXPECT_EQ(s->End(), receiver::SessionEnd::Failed);
  EXPECT_NE(s->Why().find("not recorded: record 1 is longer than 4096 bytes"), std::string::npos) << s->Why();
  EXPECT_TRUE(Transfers().empty());
}

TEST_F(Session, RawCaptureEndsIdleOrIsCut) {
  // The fixture's recorder is set up for frames. A raw capture needs its own, with the method and
  // the byte that ends a record.
  receiver::RecorderSettings settings;
  settings.db = db_.get();
  settings.label = "T1";
  settings.line = "memory";
  settings.method = "raw";
  settings.separator = '\r';
  receiver::Recorder recorder;
  std::string e;
  ASSERT_TRUE(recorder.Open(settings, &e)) << e;
  receiver::RawSettings rs;
  rs.idle = 5;
  rs.maxBytes = 100;
  rs.maxTime = 60;
  {
    receiver::RawCapture c(recorder, rs, progress_, progress_.Add(""), [this](const std::string& m) { said_ += m + "\n"; });
    std::string a = "A;1\rB;2\r";
    c.Bytes(reinterpret_cast<const uint8_t*>(a.data()), a.size(), 0);
    // The session asks to be woken 5 s after the last byte, and it ends at exactly that time: at
    // 4.9 s it is still open.
    EXPECT_EQ(c.Wake(), 5);
    c.Tick(4.9);
    EXPECT_EQ(c.End(), receiver::SessionEnd::None);
    c.Tick(5);
    EXPECT_EQ(c.End(), receiver::SessionEnd::Done);
    EXPECT_EQ(c.Records(), 2u);
  }
  ASSERT_EQ(Transfers().size(), 1u);
  EXPECT_EQ(Transfers()[0].method, "raw");
  EXPECT_EQ(Transfers()[0].records, 2u);
  {
    // A byte every 4 s never lets the line fall idle: cut at --max-time.
    receiver::RawCapture c(recorder, rs, progress_, progress_.Add(""), [this](const std::string& m) { said_ += m + "\n"; });
    double now = 0;
    // 4 s between bytes is less than the idle limit of 5 s, and about 16 bytes are far below the
    // limit of 100, so only the 60 s can end this capture.
    while (c.End() == receiver::SessionEnd::None) {
      c.Bytes(reinterpret_cast<const uint8_t*>("x"), 1, now);
      now += 4;
      c.Tick(now);
    }
    EXPECT_EQ(c.End(), receiver::SessionEnd::Cut);
    EXPECT_LE(now, 64);
    EXPECT_NE(c.Why().find("took longer than 60.0 s"), std::string::npos) << c.Why();
  }
  {
    receiver::RawCapture c(recorder, rs, progress_, progress_.Add(""), [this](const std::string& m) { said_ += m + "\n"; });
    // One byte more than maxBytes, all in one call: the limit takes effect at once and needs no
    // Tick.
    std::string big(101, 'x');
    c.Bytes(reinterpret_cast<const uint8_t*>(big.data()), big.size(), 0);
    EXPECT_EQ(c.End(), receiver::SessionEnd::Cut);
  }
  // Still only the first capture: one that was cut is not complete and must leave nothing in the
  // database.
  EXPECT_EQ(Transfers().size(), 1u);
}

}  // namespace
