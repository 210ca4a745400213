// The change watch of the web view: a number that goes up each time the
// stock-take database changed (a transfer recorded by `serve` in another
// process, one taken back with `drop`), read from SQLite's PRAGMA
// data_version on a read-only connection of its own. Asking costs a look at
// the WAL index in shared memory, no read of the file: the pages poll it
// every second, and the cached figures are made again only when it moved.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "receiver/database.h"

namespace receiver {

class ChangeWatch {
 public:
  explicit ChangeWatch(std::unique_ptr<StockDatabase> db);
  // 1 at first; one more after every call that found a change committed by
  // another connection since the call before.
  uint64_t Version();

 private:
  std::mutex mutex_;
  std::unique_ptr<StockDatabase> db_;
  Statement query_;
  int64_t seen_ = -1;
  uint64_t version_ = 1;
};

}  // namespace receiver
