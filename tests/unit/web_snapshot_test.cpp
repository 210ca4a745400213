// What the web view reads from the stock-take database (receiver/
// web_snapshot.h, web_watch.h, web_readers.h): the same figures as
// `report`, the flag of readings sent twice, the change watch, and that a
// view reading the file never changes it nor holds up the writer.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <sstream>

#include "receiver/report.h"
#include "receiver/report_output.h"
#include "receiver/web_snapshot.h"
#include "tests/unit/web_support.h"

namespace {

using receiver::Snapshot;
using receiver::StockDatabase;

// Gives null and sets the error when the file is missing or holds no stock-take; it creates
// nothing.
std::unique_ptr<StockDatabase> ReadOnly(const std::string& path, std::string* error) {
  return StockDatabase::Open(path, StockDatabase::Mode::ReadOnly, error);
}

std::shared_ptr<Snapshot> Build(const std::string& path, const receiver::Book* book) {
  std::string e;
  auto db = ReadOnly(path, &e);
  EXPECT_TRUE(db) << e;
  auto s = std::make_shared<Snapshot>();
  // The version 7 is an arbitrary number, there to show that the caller's version is carried into
  // the snapshot unchanged.
  EXPECT_TRUE(receiver::BuildSnapshot(*db, path, book, 7, s.get(), &e)) << e;
  return s;
}

// Four transfers under three labels, received in another order than recorded, with decimal commas,
// a quantity that is no number, and codes on only one side of the comparison.
TEST(WebSnapshot, TheReportsSummaryAndWhatTheViewAddsToIt) {
  test::StockFixture f;
  f.Record("shelf-A", "8001;12\r\n8002;3,5\r\n8009;1\r\n", "2026-12-23T13:33:10Z");
  f.Record("shelf-B", "8001;8\r\n8003;40\r\n", "2026-12-23T13:33:12Z");
  // The quantity "x" cannot be read as a number: 8006 is still listed as a code, with a quantity
  // of 0.
  f.Record("back-room", "8002;0,5\r\n8003;2\r\n8005;6\r\n8006;x\r\n", "2026-12-23T13:33:11Z");
  // A second transfer under the same label adds to the first: 8001 is now 12 + 8 + 0.25 = 20.25.
  f.Record("shelf-A", "8001;0,25\r\n", "2026-12-23T13:40:00Z");
  const receiver::Book book = test::StockFixture::BookOf("code,quantity\n8001,20\n8002,3\n8003,42\n8007,5\n8009,1\n");
  const auto s = Build(f.Path(), &book);
  EXPECT_EQ(s->version, 7u);
  // /api/summary's bytes: the report's own summary of the same state.
  receiver::ReportReader reader;
  std::string e;
  ASSERT_TRUE(reader.Open({{&f.Db(), f.Path()}}, &book, &e)) << e;
  // Reads every row before the summary is asked for, since its totals cover them all.
  for (receiver::ReportRow row; reader.Next(&row);) {
  }
  std::ostringstream json;
  receiver::WriteSummaryJson(reader.Summary(), json);
  EXPECT_EQ(s->summaryJson, json.str());
  EXPECT_EQ(s->all.total.Text(), "73.25");
  EXPECT_EQ(s->all.transfers, 4u);
  // Each label's last transfer, in the summary's column order.
  ASSERT_EQ(s->labels.size(), 3u);
  EXPECT_EQ(s->labels[1].label, "shelf-A");
  // 8001, 8002 and 8009: a code sent in both of the label's transfers counts once. The label
  // stands second because back-room sorts before it.
  EXPECT_EQ(s->labels[1].codes, 3u);
  EXPECT_EQ(s->lastReceivedAt, (std::vector<std::string>{"2026-12-23T13:33:11Z", "2026-12-23T13:40:00Z",
                                                          "2026-12-23T13:33:12Z"}));
  // Against the book: 8001 counted 20.25 of 20, 8002 4 of 3, 8003 42 of 42,
  // 8009 1 of 1, 8007 not counted, 8005 and 8006 not expected: the
  // quantity counted of the book's codes is 20.25 + 4 + 42 + 1.
  EXPECT_EQ(s->countedOfBook.Text(), "67.25");
  std::vector<std::string> differing;
  for (const receiver::DifferingRow& d : s->differing)
    differing.push_back(d.code + " " + receiver::StandingName(d.standing) + " " + d.Difference().Text());
  // 8003 and 8009 match the book and are left out. A code not counted stands at minus its expected
  // quantity, 0 - 5 = -5.
  EXPECT_EQ(differing, (std::vector<std::string>{"8001 over 0.25", "8002 over 1", "8005 not expected 6",
                                                 "8006 not expected 0", "8007 not counted -5"}));
  EXPECT_TRUE(s->WithBook());
  EXPECT_FALSE(s->WithCosts());
  EXPECT_EQ(s->book->over, 2u);
  EXPECT_EQ(s->book->notExpected, 2u);
  EXPECT_EQ(s->book->counted, 4u);
  // Codes not expected count in the net as well: 0.25 + 1 + 6 + 0 - 5 = 2.25.
  EXPECT_EQ(s->book->net.Text(), "2.25");
  const auto none = Build(f.Path(), nullptr);
  EXPECT_FALSE(none->WithBook());
  EXPECT_TRUE(none->differing.empty());
}

// The same readings are accepted under a new label and then flagged; under their old label they
// are not recorded a second time.
TEST(WebSnapshot, ReadingsSentAgainUnderAnotherLabelAreFlagged) {
  test::StockFixture f;
  const int64_t first = f.Record("T1", "A;1\r\nB;2\r\n");
  f.Record("T2", "C;1\r\n");
  const int64_t again = f.Record("T3", "A;1\r\nB;2\r\n");
  const auto s = Build(f.Path(), nullptr);
  ASSERT_EQ(s->transfers.size(), 3u);
  // Zero means no earlier twin. Only the later transfer is flagged, pointing back at the first
  // one's id, and T2 in between shows that not just neighbours are compared.
  EXPECT_EQ(s->transfers[0].sameAs, 0);
  EXPECT_EQ(s->transfers[1].sameAs, 0);
  EXPECT_EQ(s->transfers[2].id, again);
  EXPECT_EQ(s->transfers[2].sameAs, first);
  EXPECT_EQ(s->transfers[2].sameAsLabel, "T1");
}

TEST(WebSnapshot, ExactBeyondMillionthsAndSixtyFourBits) {
  test::StockFixture f;
  // The first quantity is smaller than a millionth. The second just fits a signed 64-bit integer
  // when counted in millionths, and the sum of two of them does not, so rounding or overflow would
  // show in the totals.
  f.Record("T1", "A;0,0000001\r\nB;9223372036854\r\n");
  f.Record("T2", "A;0,0000002\r\nB;9223372036854\r\n");
  const receiver::Book book = test::StockFixture::BookOf("A,0\nB,1\n");
  const auto s = Build(f.Path(), &book);
  ASSERT_EQ(s->differing.size(), 2u);
  EXPECT_EQ(s->differing[0].Total().Text(), "0.0000003");
  EXPECT_EQ(s->differing[1].Difference().Text(), "18446744073707");
  EXPECT_EQ(s->all.total.Text(), "18446744073708.0000003");
}

TEST(WebSnapshot, TheWatchMovesOnlyWhenAnotherConnectionCommits) {
  test::StockFixture f;
  std::string e;
  // The watch has a connection of its own, apart from the one the fixture writes through. It
  // starts at 1, and asking again without a commit does not move it.
  receiver::ChangeWatch watch(ReadOnly(f.Path(), &e));
  EXPECT_EQ(watch.Version(), 1u);
  EXPECT_EQ(watch.Version(), 1u);
  const int64_t id = f.Record("T1", "A;1\r\n");
  EXPECT_EQ(watch.Version(), 2u);
  EXPECT_EQ(watch.Version(), 2u);
  EXPECT_EQ(f.Record("T1", "A;1\r\n"), 0);  // the same again: rolled back, nothing changed
  EXPECT_EQ(watch.Version(), 2u);
  f.Record("T2", "A;1\r\n");
  f.Record("T3", "A;1\r\n");
  EXPECT_EQ(watch.Version(), 3u);  // two commits since the last look: one step
  receiver::Transfer dropped;
  // Dropping a transfer is a commit like any other, so the version moves on for removals too.
  ASSERT_TRUE(f.Db().Drop(id, &dropped, &e)) << e;
  EXPECT_EQ(watch.Version(), 4u);
}

TEST(WebSnapshot, TheCacheIsReadAgainOnlyAfterAChange) {
  test::StockFixture f;
  f.Record("T1", "A;1\r\n");
  std::string e;
  receiver::ChangeWatch watch(ReadOnly(f.Path(), &e));
  receiver::ReadPool readers(f.Path(), 2);
  // The cache works through the pool and the watch, so both are declared before it and outlive it.
  receiver::SnapshotCache cache(readers, watch, f.Path(), nullptr);
  auto a = cache.Current(&e);
  ASSERT_TRUE(a) << e;
  // The very same object, not an equal one: without a change nothing was read again.
  EXPECT_EQ(cache.Current(&e), a);
  f.Record("T2", "A;2\r\n");
  auto b = cache.Current(&e);
  ASSERT_TRUE(b) << e;
  EXPECT_NE(b, a);
  EXPECT_EQ(b->all.total.Text(), "3");
  EXPECT_EQ(a->all.total.Text(), "1");  // a page still using the old one keeps it whole
}

TEST(WebSnapshot, AReaderNeverHoldsUpTheWriter) {
  test::StockFixture f;
  for (int t = 0; t < 3; ++t) {
    std::string data;
    // The numbers t * 10000 + i never repeat, which gives 6000 different codes, enough rows for
    // the scan below to stay unfinished.
    for (int i = 0; i < 2000; ++i) data += "80" + std::to_string(t * 10000 + i) + ";1\r\n";
    f.Record("T" + std::to_string(t), data);
  }
  // The writer gives up at once instead of waiting: any lock the readers
  // held against it would fail its commits here.
  sqlite3_busy_timeout(f.Db().Handle(), 0);
  std::string e;
  auto reader = ReadOnly(f.Path(), &e);
  ASSERT_TRUE(reader) << e;
  // BEGIN alone takes no lock in SQLite; the read starts with the first step of the scan and holds
  // its view of the data until the end of the test.
  ASSERT_TRUE(reader->Exec("BEGIN", &e)) << e;
  receiver::Statement scan(reader->Handle(), "SELECT code FROM readings");
  ASSERT_EQ(scan.Step(), SQLITE_ROW);  // a read in the middle of its pass
  // Record gives a positive id only for a transfer that was stored, so each check stands for one
  // commit made beside the open scan.
  for (int i = 0; i < 5; ++i) EXPECT_GT(f.Record("W" + std::to_string(i), "X;" + std::to_string(i) + "\r\n"), 0);
  int log = -1, done = -1;
  // A passive checkpoint copies what it can without waiting for readers. With the scan open it may
  // stop short, so only its result is checked and not how far it got.
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(f.Db().Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done), SQLITE_OK);
  // And a whole snapshot read beside commits.
  receiver::ReadPool readers(f.Path(), 1);
  receiver::ChangeWatch watch(ReadOnly(f.Path(), &e));
  receiver::SnapshotCache cache(readers, watch, f.Path(), nullptr);
  std::thread viewer([&] {
    for (int i = 0; i < 20; ++i) {
      // The thread has an error text of its own, since the test's is not shared safely between
      // threads.
      std::string error;
      EXPECT_TRUE(cache.Current(&error)) << error;
    }
  });
  for (int i = 5; i < 25; ++i) EXPECT_GT(f.Record("W" + std::to_string(i), "X;" + std::to_string(i) + "\r\n"), 0);
  viewer.join();
  // A SELECT in progress keeps its read open, so it is reset before the transaction ends.
  scan.Reset();
  ASSERT_TRUE(reader->Exec("COMMIT", &e)) << e;
  auto last = cache.Current(&e);
  ASSERT_TRUE(last) << e;
  // Three large transfers and the 25 small ones, W0 to W24.
  EXPECT_EQ(last->transfers.size(), 28u);
}

TEST(WebSnapshot, ReadOnlyMeansReadOnly) {
  test::StockFixture f;
  f.Record("T1", "A;1\r\n");
  struct stat before{};
  ASSERT_EQ(::stat(f.Path().c_str(), &before), 0);
  const std::string bytes = f.Dir().Read("count.db");
  std::string e;
  auto db = ReadOnly(f.Path(), &e);
  ASSERT_TRUE(db) << e;
  EXPECT_FALSE(db->Exec("INSERT INTO transfers (label, received_at, method, line, bytes, records, total, sha256) "
                        "VALUES ('x', 'y', 'frame', 'z', 0, 0, '0', 'h')", &e));
  EXPECT_NE(e.find("readonly"), std::string::npos) << e;
  EXPECT_FALSE(db->Exec("PRAGMA query_only = OFF; DELETE FROM readings", &e));
  Build(f.Path(), nullptr);
  // Closed before the comparison, so that anything done to the file on closing would show as well.
  db.reset();
  struct stat after{};
  ASSERT_EQ(::stat(f.Path().c_str(), &after), 0);
  EXPECT_EQ(f.Dir().Read("count.db"), bytes);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // The modification time, down to nanoseconds, would give away even a write that put back
  // identical bytes.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // Nothing is made where there is no database.
  EXPECT_FALSE(ReadOnly(f.Dir().File("none.db"), &e));
  EXPECT_NE(e.find("there is no database"), std::string::npos) << e;
  EXPECT_FALSE(f.Dir().Exists("none.db"));
  // To SQLite an empty file is a valid database without tables, so this case needs a refusal of
  // its own, and the file must stay empty.
  f.Dir().Write("empty.db", "");
  EXPECT_FALSE(ReadOnly(f.Dir().File("empty.db"), &e));
  EXPECT_NE(e.find("holds no stock-take yet"), std::string::npos) << e;
  EXPECT_EQ(f.Dir().Read("empty.db"), "");
}

}  // namespace
