#include "receiver/web_watch.h"

#include <sqlite3.h>

namespace receiver {

ChangeWatch::ChangeWatch(std::unique_ptr<StockDatabase> db)
    : db_(std::move(db)), query_(db_->Handle(), "PRAGMA data_version") {}

uint64_t ChangeWatch::Version() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A failed look (the file gone, a disk error) leaves the number as it
  // was: the figures shown stay those last read.
  if (query_.Step() == SQLITE_ROW) {
    const int64_t now = query_.Int(0);
    if (seen_ >= 0 && now != seen_) ++version_;
    seen_ = now;
  }
  query_.Reset();
  return version_;
}

}  // namespace receiver
