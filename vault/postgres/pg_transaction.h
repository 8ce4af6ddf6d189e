#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The key of a text (a reader's serial number) within a space: the 32-bit
// FNV-1a hash of its bytes. Stations of any version must agree on it, so it
// never changes. Two texts may share a key: one station then waits for a
// reader it did not need to, but two never hold the same text at once.
AdvisoryKey KeyFor(int32_t space, std::string_view text);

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
