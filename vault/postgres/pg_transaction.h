#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "vault/postgres/pg_connection.h"

namespace tolvex::vault::pg {

// An advisory lock's name: two numbers, the first naming what kind of thing
// is locked (the schema, a reader), the second which one. PostgreSQL keeps
// these apart from locks named by one bigint, so they meet no other
// program's single-number locks.
struct AdvisoryKey {
  int32_t space = 0;
  int32_t id = 0;
};

// BEGIN .. COMMIT. Left without Commit (an exception on the way), it is
// rolled back; when the server has gone, the server has rolled it back.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws Error when the server did not commit: a statement of the
  // transaction failed before (the server then ends it with ROLLBACK), or
  // the server went away, in which case whether it committed is unknown.
  void Commit();
  // Waits at most `wait` for a lock that is let go when the transaction
  // ends (migrations take one so that one station migrates at a time).
  // A wait of zero or less only tries. Throws Error(LockTimedOut), after
  // which the transaction can only be rolled back.
  void Lock(AdvisoryKey key, std::chrono::milliseconds wait);

 private:
  Connection& connection_;
  bool done_ = false;
};

// A lock held by the connection across its transactions until this object
// goes (a station's hold on a reader while it works it). The server lets
// go of it on its own when the connection ends, a station that died
// included.
class SessionLock {
 public:
  // Waits at most `wait`; zero or less only tries. Throws
  // Error(LockTimedOut) when another connection holds it that long.
  SessionLock(Connection& connection, AdvisoryKey key, std::chrono::milliseconds wait);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  Connection& connection_;
  AdvisoryKey key_;
};

// Who holds a lock now, as the server shows that connection to others.
struct LockHolder {
  int pid = 0;
  std::string application_name;
};
std::optional<LockHolder> HolderOf(Connection& connection, AdvisoryKey key);

}  // namespace tolvex::vault::pg
