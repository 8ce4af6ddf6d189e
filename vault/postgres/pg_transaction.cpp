#include "vault/postgres/pg_transaction.h"

#include <algorithm>

namespace tolvex::vault::pg {
namespace {

enum class Scope { Transaction, Session };

bool TryLock(Connection& c, AdvisoryKey key, Scope scope) {
  const Result r =
      scope == Scope::Transaction
          ? c.Exec("SELECT pg_try_advisory_xact_lock($1::int4, $2::int4)", {key.space, key.id})
          : c.Exec("SELECT pg_try_advisory_lock($1::int4, $2::int4)", {key.space, key.id});
  return r.Text(0, 0) == "t";
}

void SetLockTimeout(Connection& c, const std::string& value, Scope scope) {
  c.Exec("SELECT set_config('lock_timeout', $1, $2::boolean)",
         {value, scope == Scope::Transaction ? "true" : "false"});
}

// The server's lock_timeout bounds the wait, so the wait costs no polling
// and ends the moment the lock comes free. A limit of 0 would mean no limit
// at all to the server, so a wait of zero only tries.
void WaitForLock(Connection& c, AdvisoryKey key, std::chrono::milliseconds wait, Scope scope) {
  const std::string held_too_long = std::string(FailurePhrase(Failure::LockTimedOut)) +
                                    ": another connection held it longer than " +
                                    std::to_string(std::max<int64_t>(wait.count(), 0)) + " ms";
  if (wait.count() <= 0) {
    if (!TryLock(c, key, scope)) throw Error(Failure::LockTimedOut, held_too_long);
    return;
  }
  const std::string before = c.Exec("SELECT current_setting('lock_timeout')").Text(0, 0);
  SetLockTimeout(c, std::to_string(wait.count()) + "ms", scope);
  try {
    if (scope == Scope::Transaction)
      c.Exec("SELECT pg_advisory_xact_lock($1::int4, $2::int4)", {key.space, key.id});
    else
      c.Exec("SELECT pg_advisory_lock($1::int4, $2::int4)", {key.space, key.id});
  } catch (const Error& e) {
    // Outside a transaction block the session's setting outlived the failed
    // statement; inside one, the rollback takes it back.
    if (!c.Broken() && !c.InTransaction()) SetLockTimeout(c, before, scope);
    if (e.failure() == Failure::LockTimedOut) throw Error(Failure::LockTimedOut, held_too_long);
    throw;
  }
  SetLockTimeout(c, before, scope);
}

}  // namespace

AdvisoryKey KeyFor(int32_t space, std::string_view text) {
  uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return {space, static_cast<int32_t>(hash)};
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  connection_.Run("BEGIN");
}

Transaction::~Transaction() {
  if (done_ || connection_.Broken()) return;
  try {
    connection_.Run("ROLLBACK");
  } catch (const Error&) {
    // The connection broke on the way: the server rolls back on its own.
  }
}

void Transaction::Commit() {
  const Result r = connection_.Run("COMMIT");
  done_ = true;
  // After a failed statement the server answers COMMIT with ROLLBACK.
  if (r.Command() != "COMMIT")
    throw Error(Failure::Other,
                "the vault's server rolled the transaction back: a statement in it failed");
}

void Transaction::Lock(AdvisoryKey key, std::chrono::milliseconds wait) {
  WaitForLock(connection_, key, wait, Scope::Transaction);
}

SessionLock::SessionLock(Connection& connection, AdvisoryKey key, std::chrono::milliseconds wait)
    : connection_(connection), key_(key) {
  WaitForLock(connection_, key_, wait, Scope::Session);
}

SessionLock::~SessionLock() {
  if (connection_.Broken()) return;  // the server let go of it with the connection
  try {
    connection_.Exec("SELECT pg_advisory_unlock($1::int4, $2::int4)", {key_.space, key_.id});
  } catch (const Error&) {
    // Inside a failed transaction block the unlock cannot run; the lock
    // goes with the connection.
  }
}

std::optional<LockHolder> HolderOf(Connection& c, AdvisoryKey key) {
  // pg_locks shows the two numbers as unsigned object ids.
  const Result r = c.Exec(
      "SELECT a.pid, coalesce(a.application_name, '') FROM pg_locks l "
      "JOIN pg_stat_activity a ON a.pid = l.pid "
      "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2 "
      "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
      "AND l.classid = $1::bigint::oid AND l.objid = $2::bigint::oid LIMIT 1",
      {int64_t(uint32_t(key.space)), int64_t(uint32_t(key.id))});
  if (r.Rows() == 0) return std::nullopt;
  return LockHolder{int(r.Integer(0, 0)), r.Text(0, 1)};
}

}  // namespace tolvex::vault::pg
