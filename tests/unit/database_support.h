// Stock-take databases made by a test: transfers recorded through the
// receiver's database as frame and serve record them, without a line.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "receiver/database.h"
#include "receiver/readings.h"
#include "receiver/sha256.h"

namespace test {

// Records `data` (the terminal's export, "CODE;QTY" lines) under `label`,
// received at `receivedAt` (UTC, ISO 8601; empty: now): the transfer as
// recorded (its sameAs included), or one with id 0 when the same content was
// there under that label (*earlier then says which).
inline receiver::Transfer Record(receiver::StockDatabase& db, const std::string& label, const std::string& data,
                                 int64_t* earlier = nullptr, const std::string& receivedAt = "") {
  receiver::Transfer t;
  t.label = label;
  t.receivedAt = receivedAt;
  t.method = "frame";
  t.line = "test";
  receiver::Sha256 h;
  h.Add(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  t.sha256 = h.Hex();
  t.bytes = data.size();
  std::optional<receiver::Transfer> before;
  std::string e;
  auto r = db.Begin(t, &before, &e);
  if (!r) {
    EXPECT_TRUE(before) << e;
    if (earlier && before) *earlier = before->id;
    return receiver::Transfer{};
  }
  receiver::ReadingsParser parser('\n');
  auto add = [&](const receiver::Reading& reading) { return r->Add(reading); };
  EXPECT_TRUE(parser.Feed(reinterpret_cast<const uint8_t*>(data.data()), data.size(), add) && parser.Finish(add))
      << parser.Error();
  receiver::Transfer done;
  EXPECT_TRUE(r->Commit(&done, &e)) << e;
  return done;
}

// The same, the transfer's id alone.
inline int64_t RecordTransfer(receiver::StockDatabase& db, const std::string& label, const std::string& data) {
  return Record(db, label, data).id;
}

// A new database at `path`.
inline std::unique_ptr<receiver::StockDatabase> NewDatabase(const std::string& path) {
  std::string e;
  auto db = receiver::StockDatabase::Open(path, receiver::StockDatabase::Mode::Create, &e);
  EXPECT_TRUE(db) << e;
  return db;
}

}  // namespace test
