// velmo-receive report through the executable, on databases made here:
// where its outputs go, and what they hold.
#include <gtest/gtest.h>

#include <sstream>

#include "receiver/report_output.h"
#include "tests/unit/database_support.h"
#include "tests/unit/process_support.h"

namespace {

const std::string kReceive = std::string(VELMO_BUILD_DIR) + "/velmo-receive";

test::Outcome Report(const test::ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {kReceive, "report"});
  return test::Run(args, dir.Path());
}

class ReportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::NewDatabase(dir_.File("count.db"));
    ASSERT_TRUE(db_);
    test::RecordTransfer(*db_, "T1", "A;1\nB;2,5\n");
    test::RecordTransfer(*db_, "T2", "A;3\n");
  }
  // What the library's writers make of the database.
  std::string Written(bool json) {
    receiver::ReportReader reader;
    std::string e;
    EXPECT_TRUE(reader.Open({{db_.get(), "count.db"}}, nullptr, &e)) << e;
    std::ostringstream out;
    receiver::CsvReportWriter csv(out);
    receiver::JsonReportWriter js(out);
    EXPECT_TRUE(receiver::WriteReport(reader, {json ? static_cast<receiver::RowSink*>(&js) : &csv}, &e)) << e;
    return out.str();
  }
  test::ScratchDir dir_;
  std::unique_ptr<receiver::StockDatabase> db_;
};

// "-" is standard output, never a file named "-": standard output then
// holds the CSV or the JSON alone, the very bytes of the library's writers,
// and the summary goes to standard error.
TEST_F(ReportCommand, DashIsStandardOutputAndTheSummaryMovesToStandardError) {
  auto csv = Report(dir_, {"--db", "count.db", "--csv", "-"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "code,total,T1,T2\r\nA,4,1,3\r\nB,2.5,2.5,\r\n");
  EXPECT_EQ(csv.out, Written(false));
  EXPECT_EQ(csv.err.rfind("transfers: 2\nlabels: 2 (T1, T2)\ndistinct codes: 2\n", 0), 0u) << csv.err;
  EXPECT_FALSE(dir_.Exists("-"));

  auto json = Report(dir_, {"--db", dir_.File("count.db"), "--json", "-"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, Written(true));
  EXPECT_EQ(json.out.rfind("{\"labels\":[\"T1\",\"T2\"],\"book\":false,\"costs\":false,\"rows\":[\n"
                           "{\"code\":\"A\",\"total\":4,\"by_label\":[1,3]},\n",
                           0),
            0u)
      << json.out;
  EXPECT_NE(json.err.find("total quantity: 6.5\n"), std::string::npos) << json.err;
  EXPECT_FALSE(dir_.Exists("-"));

  // To files, the summary stays on standard output.
  auto files = Report(dir_, {"--db", dir_.File("count.db"), "--csv", "r.csv", "--json", "r.json"});
  ASSERT_EQ(files.status, 0) << files.err;
  EXPECT_EQ(dir_.Read("r.csv"), csv.out);
  EXPECT_EQ(dir_.Read("r.json"), json.out);
  EXPECT_EQ(files.out, csv.err);
  EXPECT_NE(files.err.find("wrote r.csv (2 codes, 2 labels)"), std::string::npos) << files.err;

  auto both = Report(dir_, {"--db", "count.db", "--csv", "-", "--json", "-"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("--csv - and --json - cannot both write to standard output"), std::string::npos) << both.err;
}

}  // namespace

namespace {

// A head office's report of two shops: the label both have stays apart as
// one column each, named by the file; the others keep their names.
TEST(ReportCommands, SeveralDatabasesMakeOneReport) {
  test::ScratchDir dir;
  auto a = test::NewDatabase(dir.File("site1.db")), b = test::NewDatabase(dir.File("site2.db"));
  test::RecordTransfer(*a, "T1", "A;1\nB;2\n");
  test::RecordTransfer(*a, "T2", "C;1\n");
  test::RecordTransfer(*b, "T1", "A;5\n");
  a.reset();
  b.reset();
  auto r = Report(dir, {"--db", "site1.db", "--db", dir.File("site2.db"), "--csv", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "code,total,T2,site1.db:T1,site2.db:T1\r\nA,6,,1,5\r\nB,2,,2,\r\nC,1,1,,\r\n");
  EXPECT_NE(r.err.find("databases: 2 (site1.db, " + dir.File("site2.db") + ")\ntransfers: 3\n"), std::string::npos)
      << r.err;
  auto twice = Report(dir, {"--db", "site1.db", "--db", dir.File("site1.db")});
  EXPECT_EQ(twice.status, 2);
  EXPECT_NE(twice.err.find("are the same database: it would be counted twice"), std::string::npos) << twice.err;
}

// The lead's desk: the recount list beyond a threshold, largest value
// first; the aligned table; the CSV in the terminal's own dialect, formulas
// neutralised unless --raw-csv.
class LeadsDesk : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = test::NewDatabase(dir_.File("count.db"));
    ASSERT_TRUE(db);
    test::RecordTransfer(*db, "shelf-A", "8001;12\n8002;3,5\n=HYPERLINK(x);1\n");
    test::RecordTransfer(*db, "shelf-B", "8001;8\n8003;40\n");
    dir_.Write("book.csv", "codice;quantità;costo\n8001;20;1,5\n8002;10;2\n8003;41;100\n8004;1;3\n");
  }
  test::ScratchDir dir_;
};

TEST_F(LeadsDesk, RecountListLargestValueFirst) {
  auto r = Report(dir_, {"--db", "count.db", "--expected", "book.csv", "--recount", "2%", "--csv", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 8003: -1 (2.4% of 41) worth -100; 8002: -6.5 worth -13; 8004 -1 worth -3;
  // the code the book does not list has no cost: last. 8001 matches.
  EXPECT_EQ(r.out,
            "code,total,shelf-A,shelf-B,expected,difference,cost,value\r\n"
            "8003,40,,40,41,-1,100,-100\r\n"
            "8002,3.5,3.5,,10,-6.5,2,-13\r\n"
            "8004,0,,,1,-1,3,-3\r\n"
            "\"'=HYPERLINK(x)\",1,1,,,1,,\r\n");
  EXPECT_NE(r.err.find("recount (difference beyond 2% of the book): 4\n"
                       "  8003: counted 40, expected 41 (-1, -2.4%), value -100\n"
                       "  8002: counted 3.5, expected 10 (-6.5, -65.0%), value -13\n"
                       "  8004: counted 0, expected 1 (-1, -100.0%), value -3\n"
                       "  =HYPERLINK(x): counted 1, not in the book (+1)\n"),
            std::string::npos)
      << r.err;
  auto abs = Report(dir_, {"--db", "count.db", "--expected", "book.csv", "--recount", "1", "--json", "-"});
  ASSERT_EQ(abs.status, 0) << abs.err;
  EXPECT_EQ(abs.out.rfind("{\"labels\":[\"shelf-A\",\"shelf-B\"],\"book\":true,\"costs\":true,\"recount\":\"1\",\"rows\":[\n"
                          "{\"code\":\"8002\",",
                          0),
            0u)
      << abs.out;
  const std::string rows = abs.out.substr(0, abs.out.find("],\"summary\":"));
  EXPECT_EQ(rows.find("\"code\":\"8003\""), std::string::npos) << rows;  // -1 is not beyond 1
  auto bad = Report(dir_, {"--db", "count.db", "--recount", "2%"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--recount compares with the book: it needs --expected"), std::string::npos) << bad.err;
}

TEST_F(LeadsDesk, AlignedTableWithATotalRow) {
  auto r = Report(dir_, {"--db", "count.db", "--expected", "book.csv", "--table", "--decimal-comma"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 1),
            "code           total  shelf-A  shelf-B  expected  difference  cost  value\n"
            "8001              20       12        8        20           0   1,5      0\n"
            "8002             3,5      3,5                 10        -6,5     2    -13\n"
            "8003              40                40        41          -1   100   -100\n"
            "8004               0                           1          -1     3     -3\n"
            "=HYPERLINK(x)      1        1                              1\n"
            "(total)         64,5     16,5       48        72        -7,5         -116\n");
  EXPECT_NE(r.out.find("\n\ntransfers: 2\n"), std::string::npos) << r.out;
  auto both = Report(dir_, {"--db", "count.db", "--table", "--json", "-"});
  EXPECT_EQ(both.status, 2);
}

TEST_F(LeadsDesk, TheTerminalsDialectAndFormulas) {
  auto r = Report(dir_, {"--db", "count.db", "--csv", "-", "--delimiter", ";", "--decimal-comma"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "code;total;shelf-A;shelf-B\r\n"
            "8001;20;12;8\r\n"
            "8002;3,5;3,5;\r\n"
            "8003;40;;40\r\n"
            "\"'=HYPERLINK(x)\";1;1;\r\n");
  auto raw = Report(dir_, {"--db", "count.db", "--csv", "-", "--raw-csv"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_NE(raw.out.find("\r\n=HYPERLINK(x),1,1,\r\n"), std::string::npos) << raw.out;
  auto bad = Report(dir_, {"--db", "count.db", "--csv", "-", "--delimiter", "|"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--delimiter"), std::string::npos) << bad.err;
}

}  // namespace

namespace {

// Under valgrind and in the sanitizer build memory is the tools'.
const bool kUnderTools = std::getenv("VELMO_VALGRIND") != nullptr || std::getenv("VELMO_SANITIZED") != nullptr;

// `labels` transfers of the same `codes` codes.
void Fill(const std::string& path, int labels, int codes) {
  auto db = test::NewDatabase(path);
  ASSERT_TRUE(db);
  for (int l = 0; l < labels; ++l) {
    std::string data;
    char line[40];
    for (int c = 0; c < codes; ++c) data.append(line, std::snprintf(line, sizeof line, "80%011d;%d\n", c * 7919, c % 9 + l));
    test::RecordTransfer(*db, std::string("T").append(std::to_string(l + 1)), data);
  }
}

// velmo-receive report's peak resident memory, in KB (tests/peak_memory.cpp).
long ReportPeakKb(const test::ScratchDir& dir, const std::string& db) {
  auto r = test::Run({VELMO_PEAK_MEMORY, kReceive, "report", "--db", dir.File(db), "--csv", dir.File(db + ".csv")});
  long peak = 0;
  int status = -1;
  // Its last line, after the report's summary.
  const size_t last = r.out.find_last_of('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
  const std::string line = last == std::string::npos ? r.out : r.out.substr(last + 1);
  EXPECT_EQ(std::sscanf(line.c_str(), "%ld %d", &peak, &status), 2) << r.out << r.err;
  EXPECT_EQ(status, 0) << r.err;
  return peak;
}

// The rows are streamed: the report of 60 labels x 8000 codes (480 000
// cells) needs hardly more memory than that of 3 labels x 8000 codes.
TEST(ReportMemory, DoesNotGrowWithCodesTimesLabels) {
  if (kUnderTools) GTEST_SKIP() << "memory is the tools' here";
  test::ScratchDir dir;
  Fill(dir.File("few.db"), 3, 8000);
  Fill(dir.File("many.db"), 60, 8000);
  const long few = ReportPeakKb(dir, "few.db"), many = ReportPeakKb(dir, "many.db");
  std::printf("[ report   ] peak RSS: 3 labels %ld KiB, 60 labels %ld KiB\n", few, many);
  EXPECT_LT(many, 16 * 1024);
  // (SQLite's page cache and sorter, about 2 MB each, fill up on the larger one.)
  EXPECT_LT(many - few, 4 * 1024);
  EXPECT_EQ(dir.Read("many.db.csv").size() > 8000 * 60 * 2, true);
}

}  // namespace
