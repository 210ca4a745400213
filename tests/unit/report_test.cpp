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
