// The web view's connections to the stock-take database: every one opened
// read-only (receiver/database.h, Mode::ReadOnly), each used by one worker
// at a time, with a page cache of 512 KiB. A connection is opened when a
// worker first needs one and kept for the next.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "receiver/database.h"

namespace receiver {

class ReadPool {
 public:
  // At most `most` connections at once; a worker that finds them all in use
  // waits for one.
  ReadPool(std::string path, size_t most);

  // One connection, handed back when the lease goes.
  class Lease {
   public:
    Lease() = default;
    Lease(ReadPool* pool, std::unique_ptr<StockDatabase> db) : pool_(pool), db_(std::move(db)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();
    explicit operator bool() const { return db_ != nullptr; }
    StockDatabase& operator*() const { return *db_; }
    StockDatabase* operator->() const { return db_.get(); }

   private:
    void GiveBack();
    ReadPool* pool_ = nullptr;
    std::unique_ptr<StockDatabase> db_;
  };

  // An empty lease, with *error, when the database cannot be opened.
  Lease Take(std::string* error);
  const std::string& Path() const { return path_; }

 private:
  void GiveBack(std::unique_ptr<StockDatabase> db);

  const std::string path_;
  const size_t most_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<StockDatabase>> idle_;
  size_t open_ = 0;
};

}  // namespace receiver
