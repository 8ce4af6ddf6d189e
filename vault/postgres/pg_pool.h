#pragma once
// A few connections to one server, lent to the workers of a run one at a
// time each: two workers' transactions then run side by side, and the
// server flushes their commits together instead of one after the other.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vault/postgres/pg_connection.h"

namespace tolvex::vault::pg {

class ConnectionPool {
 public:
  // first: the connection already made (and checked); more are made as
  // workers ask at once, up to `most` in all, with the same URL and options.
  ConnectionPool(std::string url, ConnectOptions options, size_t most,
                 std::unique_ptr<Connection> first);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection for one worker until the lease goes. A connection that
  // broke is lent again as it is: the server went away, and every worker
  // hears so, rather than a few carrying on on new connections. Throws
  // Error when a new connection cannot be made.
  class Lease {
   public:
    Lease(ConnectionPool& pool, Connection* connection) : pool_(&pool), connection_(connection) {}
    Lease(Lease&& other) noexcept : pool_(other.pool_), connection_(other.connection_) {
      other.connection_ = nullptr;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (connection_) pool_->Give(connection_);
    }
    Connection& operator*() const { return *connection_; }

   private:
    ConnectionPool* pool_;
    Connection* connection_;
  };
  Lease Take();

 private:
  void Give(Connection* connection);

  std::string url_;
  ConnectOptions options_;
  size_t most_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> all_;
  std::vector<Connection*> free_;
  size_t making_ = 0;  // connections being made now, outside the lock
};

}  // namespace tolvex::vault::pg
