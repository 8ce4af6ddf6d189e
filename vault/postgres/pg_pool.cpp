/*
 * Lends connections under one mutex: Take gives an idle one from free_, makes a new one while
 * fewer than `most` exist or are being made, or else waits on freed_ until Give returns one. all_
 * owns every connection and free_ points at idle ones.
 */
#include "vault/postgres/pg_pool.h"

#include <algorithm>

namespace tolvex::vault::pg {

ConnectionPool::ConnectionPool(std::string url, ConnectOptions options, size_t most,
                               std::unique_ptr<Connection> first)
    : url_(std::move(url)), options_(std::move(options)), most_(std::max<size_t>(most, 1)) {
  free_.push_back(first.get());
  all_.push_back(std::move(first));
}

ConnectionPool::~ConnectionPool() = default;

ConnectionPool::Lease ConnectionPool::Take() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!free_.empty()) {
      Connection* c = free_.back();
      free_.pop_back();
      return Lease(*this, c);
    }
    // Counting making_ keeps workers building outside the lock from passing `most` together.
    if (all_.size() + making_ < most_) break;
    freed_.wait(lock);
  }
  // Made outside the lock: the others go on with theirs meanwhile.
  ++making_;
  lock.unlock();
  std::unique_ptr<Connection> made;
  try {
    made = std::make_unique<Connection>(url_, options_);
  } catch (...) {
    lock.lock();
    --making_;
    // A failed make frees its slot, so one waiter wakes to try in its place.
    freed_.notify_one();
    throw;
  }
  lock.lock();
  --making_;
  Connection* c = made.get();
  all_.push_back(std::move(made));
  return Lease(*this, c);
}

void ConnectionPool::Give(Connection* connection) {
  std::lock_guard lock(mutex_);
  free_.push_back(connection);
  freed_.notify_one();
}

}  // namespace tolvex::vault::pg
