// A stock-take database made by an earlier release keeps its meaning: the
// content hashes stored in its transfers are the ones this build computes,
// so the same readings received again are still known as the same.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database_support.h"
#include "tests/scratch_dir.h"

namespace {

// The database of tests/databases/hashed_in_0.4.0.sql, as a file in `dir`.
std::string OldDatabase(const test::ScratchDir& dir) {
  std::ifstream in(VELMO_SOURCE_DIR "/tests/databases/hashed_in_0.4.0.sql");
  std::stringstream sql;
  sql << in.rdbuf();
  const std::string path = dir.File("old.db");
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
  return path;
}

// The contents the old database's transfers were made from, by id.
std::vector<std::string> Contents() {
  std::string many;
  for (int i = 0; i < 300; ++i)
    many += "80012345" + std::to_string(10000 + i) + ";" + std::to_string(i % 7 + 1) + "\r\n";
  const std::string pair = "8001234567890;3\r\n8009876543210;1\r\n";
  return {"", pair, pair, "8001234567890;4\r\n", many, many, "", "abc"};
}

}  // namespace

TEST(OldDatabase, ReportsTheSameDuplicatesAsWhenItWasMade) {
  test::ScratchDir dir;
  std::string e;
  auto db = receiver::StockDatabase::Open(OldDatabase(dir), receiver::StockDatabase::Mode::Existing, &e);
  ASSERT_TRUE(db) << e;
  std::vector<receiver::Transfer> all;
  ASSERT_TRUE(db->Transfers(&all, &e)) << e;
  ASSERT_EQ(all.size(), 7u);
  // Each stored hash is the one this build computes for the transfer's content.
  const std::vector<std::string> contents = Contents();
  for (const receiver::Transfer& t : all) {
    receiver::Sha256 h;
    h.Add(reinterpret_cast<const uint8_t*>(contents[t.id].data()), contents[t.id].size());
    EXPECT_EQ(h.Hex(), t.sha256) << "transfer " << t.id << " (" << t.label << ")";
  }
  // The flags as velmo-receive transfers showed them when the database was made.
  const std::vector<int64_t> sameAs = {0, 1, 0, 0, 4, 0, 0};
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].sameAs, sameAs[i]) << "transfer " << all[i].id;

  // Received again under its label, a transfer is the one already there;
  // under a new label, it has the same readings as the first.
  int64_t earlier = 0;
  EXPECT_EQ(test::Record(*db, "shelf-2", contents[2], &earlier).id, 0);
  EXPECT_EQ(earlier, 2);
  EXPECT_EQ(test::Record(*db, "store", contents[5], &earlier).id, 0);
  EXPECT_EQ(earlier, 4);
  EXPECT_EQ(test::Record(*db, "abc", "abc", &earlier).id, 0);
  EXPECT_EQ(earlier, 7);
  const receiver::Transfer again = test::Record(*db, "shelf-3", contents[1]);
  EXPECT_EQ(again.id, 8);
  EXPECT_EQ(again.sameAs, 1);
  EXPECT_EQ(test::Record(*db, "front", contents[4]).sameAs, 4);
}
