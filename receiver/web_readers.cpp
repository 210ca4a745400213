#include "receiver/web_readers.h"

namespace receiver {

ReadPool::ReadPool(std::string path, size_t most) : path_(std::move(path)), most_(most ? most : 1) {}

ReadPool::Lease& ReadPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    GiveBack();
    pool_ = other.pool_;
    db_ = std::move(other.db_);
  }
  return *this;
}

ReadPool::Lease::~Lease() { GiveBack(); }

void ReadPool::Lease::GiveBack() {
  if (pool_ && db_) pool_->GiveBack(std::move(db_));
}

ReadPool::Lease ReadPool::Take(std::string* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  returned_.wait(lock, [&] { return !idle_.empty() || open_ < most_; });
  if (!idle_.empty()) {
    std::unique_ptr<StockDatabase> db = std::move(idle_.back());
    idle_.pop_back();
    return Lease(this, std::move(db));
  }
  ++open_;
  lock.unlock();
  std::unique_ptr<StockDatabase> db = StockDatabase::Open(path_, StockDatabase::Mode::ReadOnly, error);
  // The view reads the file through in passes: a small page cache of its
  // own per connection (the kernel's holds the file), so that several at
  // once stay within the view's memory.
  if (db && !db->Exec("PRAGMA cache_size = -512", error)) db.reset();
  if (!db) {
    std::lock_guard<std::mutex> again(mutex_);
    --open_;
    returned_.notify_one();
    return Lease();
  }
  return Lease(this, std::move(db));
}

void ReadPool::GiveBack(std::unique_ptr<StockDatabase> db) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(db));
  returned_.notify_one();
}

}  // namespace receiver
