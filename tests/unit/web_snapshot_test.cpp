// What the web view reads from the stock-take database (receiver/
// web_snapshot.h, web_watch.h, web_readers.h): the same figures as
// `report`, the flag of readings sent twice, the change watch, and that a
// view reading the file never changes it nor holds up the writer.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <sstream>

#include "receiver/report.h"
#include "receiver/web_snapshot.h"
#include "tests/unit/web_support.h"

namespace {

using receiver::Snapshot;
using receiver::StockDatabase;

std::unique_ptr<StockDatabase> ReadOnly(const std::string& path, std::string* error) {
  return StockDatabase::Open(path, StockDatabase::Mode::ReadOnly, error);
}

Snapshot Build(const std::string& path, const receiver::Book* book) {
  std::string e;
  auto db = ReadOnly(path, &e);
  EXPECT_TRUE(db) << e;
  std::optional<receiver::BookList> list;
  if (book) list = receiver::ListBook(*book);
  Snapshot s;
  EXPECT_TRUE(receiver::BuildSnapshot(*db, list ? &*list : nullptr, 7, &s, &e)) << e;
  return s;
}

// The figures of `report`'s summary that the overview shows too.
std::string SummaryLines(const receiver::Summary& r) {
  std::string out = "transfers: " + std::to_string(r.all.transfers) + "\nlabels: " + std::to_string(r.labels.size());
  for (size_t i = 0; i < r.labels.size(); ++i) out += (i ? ", " : " (") + r.labels[i].label;
  out += std::string(r.labels.empty() ? "" : ")") + "\ndistinct codes: " + std::to_string(r.all.codes) +
         "\nreadings: " + std::to_string(r.all.readings) + "\ntotal quantity: " + r.all.total.Text() + "\n";
  for (const std::string& n : r.notes) out += "note: " + n + "\n";
  if (!r.book) return out;
  const receiver::BookCheck& b = *r.book;
  return out + "book: " + std::to_string(b.codes) + " codes, total " + b.total.Text() + "\nmatching: " +
         std::to_string(b.matching) + "\ncounted over: " + std::to_string(b.over.size()) + "\ncounted under: " +
         std::to_string(b.under.size()) + "\nnot counted: " + std::to_string(b.notCounted.size()) +
         "\nnot expected: " + std::to_string(b.notExpected.size()) + "\n";
}

std::string SnapshotLines(const Snapshot& s) {
  std::string out = "transfers: " + std::to_string(s.transfers.size()) + "\nlabels: " +
                    std::to_string(s.labels.size());
  for (size_t i = 0; i < s.labels.size(); ++i) out += (i ? ", " : " (") + s.labels[i].label;
  out += std::string(s.labels.empty() ? "" : ")") + "\ndistinct codes: " + std::to_string(s.codes) +
         "\nreadings: " + std::to_string(s.readings) + "\ntotal quantity: " + s.total.Text() + "\n";
  for (const std::string& n : s.notes) out += "note: " + n + "\n";
  if (!s.withBook) return out;
  const receiver::BookFigures& b = s.book;
  return out + "book: " + std::to_string(b.codes) + " codes, total " + b.total.Text() + "\nmatching: " +
         std::to_string(b.matching) + "\ncounted over: " + std::to_string(b.over) + "\ncounted under: " +
         std::to_string(b.under) + "\nnot counted: " + std::to_string(b.notCounted) + "\nnot expected: " +
         std::to_string(b.notExpected) + "\n";
}

TEST(WebSnapshot, TheSameFiguresAsTheReport) {
  test::StockFixture f;
  f.Record("shelf-A", "8001;12\r\n8002;3,5\r\n8009;1\r\n", "2026-12-23T13:33:10Z");
  f.Record("shelf-B", "8001;8\r\n8003;40\r\n", "2026-12-23T13:33:12Z");
  f.Record("back-room", "8002;0,5\r\n8003;2\r\n8005;6\r\n8006;x\r\n", "2026-12-23T13:33:11Z");
  f.Record("shelf-A", "8001;0,25\r\n", "2026-12-23T13:40:00Z");
  const receiver::Book book = test::StockFixture::BookOf("code,quantity\n8001,20\n8002,3\n8003,42\n8007,5\n8009,1\n");
  for (const receiver::Book* b : {static_cast<const receiver::Book*>(nullptr), &book}) {
    const Snapshot s = Build(f.Path(), b);
    receiver::ReportReader reader;
    std::string e;
    ASSERT_TRUE(reader.Open({{&f.Db(), f.Path()}}, b, &e)) << e;
    std::vector<receiver::ReportRow> rows;
    for (receiver::ReportRow row; reader.Next(&row);) rows.push_back(row);
    EXPECT_EQ(SnapshotLines(s), SummaryLines(reader.Summary()));
    ASSERT_EQ(s.rows.size(), rows.size());
    for (size_t i = 0; i < s.rows.size(); ++i) {
      EXPECT_EQ(s.rows[i].code, rows[i].code);
      EXPECT_EQ(s.rows[i].Counted(), rows[i].total) << s.rows[i].code;
      EXPECT_EQ(s.rows[i].Expected(), rows[i].expected) << s.rows[i].code;
    }
    EXPECT_EQ(s.version, 7u);
  }
  const Snapshot s = Build(f.Path(), &book);
  ASSERT_EQ(s.labels.size(), 3u);
  const receiver::LabelFigures& a = s.labels[1];
  EXPECT_EQ(a.label, "shelf-A");
  EXPECT_EQ(a.transfers, 2u);
  EXPECT_EQ(a.codes, 3u);  // 8001 twice counts once
  EXPECT_EQ(a.readings, 4u);
  EXPECT_EQ(a.quantity.Text(), "16.75");
  EXPECT_EQ(a.lastReceivedAt, "2026-12-23T13:40:00Z");
  // Against the book: 8001 counted 20.25 of 20, 8002 4 of 3, 8003 42 of 42,
  // 8009 1 of 1, 8007 not counted, 8005 and 8006 not expected.
  EXPECT_EQ(s.book.countedCodes, 4u);
  EXPECT_EQ(s.book.countedQuantity.Text(), "67.25");
  EXPECT_EQ(s.book.net.Text(), "2.25");       // 73.25 counted − 71 in the book
  EXPECT_EQ(s.book.absolute.Text(), "12.25");  // 0.25 + 1 + 5 + 6 + 0
  const receiver::CodeRow* missing = receiver::FindRow(s, "8007");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->standing, receiver::Standing::NotCounted);
  EXPECT_EQ(missing->Difference().Text(), "-5");
  EXPECT_EQ(receiver::FindRow(s, "8006")->standing, receiver::Standing::NotExpected);
  EXPECT_EQ(receiver::FindRow(s, "nope"), nullptr);
}

TEST(WebSnapshot, ReadingsSentAgainUnderAnotherLabelAreFlagged) {
  test::StockFixture f;
  const int64_t first = f.Record("T1", "A;1\r\nB;2\r\n");
  f.Record("T2", "C;1\r\n");
  const int64_t again = f.Record("T3", "A;1\r\nB;2\r\n");
  const Snapshot s = Build(f.Path(), nullptr);
  ASSERT_EQ(s.transfers.size(), 3u);
  EXPECT_EQ(s.transfers[0].sameAs, 0);
  EXPECT_EQ(s.transfers[1].sameAs, 0);
  EXPECT_EQ(s.transfers[2].transfer.id, again);
  EXPECT_EQ(s.transfers[2].sameAs, first);
  EXPECT_EQ(s.labels[2].sameReadings, 1u);
  EXPECT_EQ(s.labels[0].sameReadings, 0u);
}

TEST(WebSnapshot, ExactBeyondMillionthsAndSixtyFourBits) {
  test::StockFixture f;
  f.Record("T1", "A;0,0000001\r\nB;9223372036854\r\n");
  f.Record("T2", "A;0,0000002\r\nB;9223372036854\r\n");
  const Snapshot s = Build(f.Path(), nullptr);
  EXPECT_EQ(receiver::FindRow(s, "A")->Counted().Text(), "0.0000003");
  EXPECT_EQ(receiver::FindRow(s, "B")->Counted().Text(), "18446744073708");
  EXPECT_EQ(s.total.Text(), "18446744073708.0000003");
}

TEST(WebSnapshot, TheWatchMovesOnlyWhenAnotherConnectionCommits) {
  test::StockFixture f;
  std::string e;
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
  ASSERT_TRUE(f.Db().Drop(id, &dropped, &e)) << e;
  EXPECT_EQ(watch.Version(), 4u);
}

TEST(WebSnapshot, TheCacheIsReadAgainOnlyAfterAChange) {
  test::StockFixture f;
  f.Record("T1", "A;1\r\n");
  std::string e;
  receiver::ChangeWatch watch(ReadOnly(f.Path(), &e));
  receiver::ReadPool readers(f.Path(), 2);
  receiver::SnapshotCache cache(readers, watch, nullptr);
  auto a = cache.Current(&e);
  ASSERT_TRUE(a) << e;
  EXPECT_EQ(cache.Current(&e), a);
  f.Record("T2", "A;2\r\n");
  auto b = cache.Current(&e);
  ASSERT_TRUE(b) << e;
  EXPECT_NE(b, a);
  EXPECT_EQ(b->total.Text(), "3");
  EXPECT_EQ(a->total.Text(), "1");  // a page still using the old one keeps it whole
}

TEST(WebSnapshot, AReaderNeverHoldsUpTheWriter) {
  test::StockFixture f;
  for (int t = 0; t < 3; ++t) {
    std::string data;
    for (int i = 0; i < 2000; ++i) data += "80" + std::to_string(t * 10000 + i) + ";1\r\n";
    f.Record("T" + std::to_string(t), data);
  }
  // The writer gives up at once instead of waiting: any lock the readers
  // held against it would fail its commits here.
  sqlite3_busy_timeout(f.Db().Handle(), 0);
  std::string e;
  auto reader = ReadOnly(f.Path(), &e);
  ASSERT_TRUE(reader) << e;
  ASSERT_TRUE(reader->Exec("BEGIN", &e)) << e;
  receiver::Statement scan(reader->Handle(), "SELECT code FROM readings");
  ASSERT_EQ(scan.Step(), SQLITE_ROW);  // a read in the middle of its pass
  for (int i = 0; i < 5; ++i) EXPECT_GT(f.Record("W" + std::to_string(i), "X;" + std::to_string(i) + "\r\n"), 0);
  int log = -1, done = -1;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(f.Db().Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done), SQLITE_OK);
  // And a whole snapshot read beside commits.
  receiver::ReadPool readers(f.Path(), 1);
  receiver::ChangeWatch watch(ReadOnly(f.Path(), &e));
  receiver::SnapshotCache cache(readers, watch, nullptr);
  std::thread viewer([&] {
    for (int i = 0; i < 20; ++i) {
      std::string error;
      EXPECT_TRUE(cache.Current(&error)) << error;
    }
  });
  for (int i = 5; i < 25; ++i) EXPECT_GT(f.Record("W" + std::to_string(i), "X;" + std::to_string(i) + "\r\n"), 0);
  viewer.join();
  scan.Reset();
  ASSERT_TRUE(reader->Exec("COMMIT", &e)) << e;
  auto last = cache.Current(&e);
  ASSERT_TRUE(last) << e;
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
  db.reset();
  struct stat after{};
  ASSERT_EQ(::stat(f.Path().c_str(), &after), 0);
  EXPECT_EQ(f.Dir().Read("count.db"), bytes);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // Nothing is made where there is no database.
  EXPECT_FALSE(ReadOnly(f.Dir().File("none.db"), &e));
  EXPECT_NE(e.find("there is no database"), std::string::npos) << e;
  EXPECT_FALSE(f.Dir().Exists("none.db"));
  f.Dir().Write("empty.db", "");
  EXPECT_FALSE(ReadOnly(f.Dir().File("empty.db"), &e));
  EXPECT_NE(e.find("holds no stock-take yet"), std::string::npos) << e;
  EXPECT_EQ(f.Dir().Read("empty.db"), "");
}

}  // namespace
