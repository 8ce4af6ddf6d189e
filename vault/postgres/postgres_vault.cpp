// The vault on a PostgreSQL server: opening, runs and readers. Records and
// the journal are in postgres_records.cpp, copying in postgres_copy.cpp.
#include "vault/postgres/postgres_vault.h"

#include "vault/finger_list.h"
#include "vault/postgres/pg_schema.h"
#include "vault/postgres/pg_transaction.h"
#include "vault/postgres/pg_url.h"
#include "vault/postgres/pg_vault_error.h"

namespace tolvex::vault {
namespace {

// Sent by the server when it broke a transaction off for another's sake:
// a deadlock between two stations, or a snapshot that could not hold.
bool RunAgain(const pg::Error& e) {
  return e.sqlstate() == "40P01" || e.sqlstate() == "40001";
}
constexpr int kAttempts = 3;
// Workers' transactions side by side: enough for the server to flush many
// commits at once, few enough for a site's stations to share its
// connection limit.
constexpr size_t kConnections = 6;

// How stations see this one's connections (pg_stat_activity).
pg::ConnectOptions OptionsFor(const std::string& station, int busy_ms) {
  pg::ConnectOptions o;
  o.application_name = "tolvex station " + station;
  // A server that takes connections but does not answer is as down as
  // one that refuses them, within the same patience as a busy vault.
  o.limit = std::chrono::milliseconds(std::max(busy_ms, 2000));
  return o;
}

}  // namespace

PostgresVault::PostgresVault(const std::string& url, Access access, int busy_ms,
                             const std::string& station)
    : shown_(pg::RedactedUrl(url)), station_(station), busy_ms_(BusyMs(busy_ms)) {
  try {
    auto first = std::make_unique<pg::Connection>(url, OptionsFor(station_, busy_ms_));
    const pg::SchemaState state = pg::OpenSchema(*first, access == Access::CreateIfMissing,
                                                 std::chrono::milliseconds(busy_ms_));
    using Verdict = pg::SchemaState::Verdict;
    switch (state.verdict) {
      case Verdict::Ready:
        break;
      case Verdict::Empty:
        throw VaultError(VaultFailure::NotAVault, "the database is empty, not a vault", "", shown_);
      case Verdict::NotOurs:
        throw VaultError(VaultFailure::NotAVault, "the database is not a tolvex vault",
                         state.detail, shown_);
      case Verdict::NewerVersion:
        throw VaultError(VaultFailure::NewerSchema,
                         "the vault has schema version " + std::to_string(state.version) +
                             "; this tolvex knows versions up to " +
                             std::to_string(pg::kSchemaVersion),
                         "", shown_);
    }
    pool_ = std::make_unique<pg::ConnectionPool>(url, OptionsFor(station_, busy_ms_), kConnections,
                                                 std::move(first));
  } catch (const pg::Error& e) {
    Throw(e);
  }
  holds_ = std::make_unique<pg::ReaderHolds>(url, station_, OptionsFor(station_, busy_ms_));
}

PostgresVault::~PostgresVault() = default;

void PostgresVault::Throw(const pg::Error& e) const {
  throw ToVaultError(e, shown_);
}

void PostgresVault::Attempt(const std::function<void(pg::Connection&)>& work) {
  for (int attempt = 1;; ++attempt) {
    bool broken = false;
    try {
      const pg::ConnectionPool::Lease c = pool_->Take();
      try {
        work(*c);
        return;
      } catch (const pg::Error&) {
        broken = (*c).Broken();
        throw;
      }
    } catch (const pg::Error& e) {
      if (attempt < kAttempts && RunAgain(e) && !broken) continue;
      Throw(e);
    }
  }
}

void PostgresVault::InTransaction(const std::function<void(pg::Connection&)>& work) {
  Attempt([&](pg::Connection& c) {
    pg::Transaction t(c);
    work(c);
    t.Commit();
  });
}

void PostgresVault::Reading(const std::function<void(pg::Connection&)>& work) {
  Attempt(work);
}

void PostgresVault::InSnapshot(const std::function<void(pg::Connection&)>& work) {
  InTransaction([&](pg::Connection& c) {
    c.ExecScript("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    work(c);
  });
}

int64_t PostgresVault::BeginRun(const std::string& kind, const std::string& now) {
  int64_t id = 0;
  InTransaction([&](pg::Connection& c) {
    id = c.Exec("INSERT INTO runs (kind, started, station) VALUES ($1, $2, $3) RETURNING id",
                {kind, now, station_})
             .Integer(0, 0);
  });
  return id;
}

void PostgresVault::EndRun(int64_t run, const std::string& outcome, const std::string& now) {
  // Each commit of the vault, a finger's included, is durable when the
  // server answers it (synchronous_commit as its administrator sets it):
  // what a run committed outlives a crash of the server itself.
  InTransaction([&](pg::Connection& c) {
    c.Exec("UPDATE runs SET ended = $1, outcome = $2 WHERE id = $3::bigint", {now, outcome, run});
  });
}

void PostgresVault::EndReaderRun(int64_t run, const std::string& serial, bool complete,
                                 const std::vector<int>& failed, const std::string& now) {
  InTransaction([&](pg::Connection& c) {
    c.Exec(
        "INSERT INTO reader_runs (run, reader, complete, failed, ended) VALUES ($1::bigint, $2, "
        "$3::boolean, $4, $5) ON CONFLICT (run, reader) DO UPDATE SET complete = $3::boolean, "
        "failed = $4, ended = $5",
        {run, serial, complete ? "true" : "false", JoinFingerList(failed), now});
    // A reader that gave every finger asked answered until the run's end
    // for it, blank fingers (which are not stored) included.
    if (complete)
      c.Exec("UPDATE readers SET last_seen = $2 WHERE serial = $1 AND last_seen < $2",
             {serial, now});
  });
}

std::optional<ReaderRun> PostgresVault::LastReaderRun(const std::string& serial) {
  std::optional<ReaderRun> out;
  Reading([&](pg::Connection& c) {
    const pg::Result r = c.Exec(
        "SELECT rr.run, runs.kind, rr.complete, rr.failed, rr.ended, runs.station "
        "FROM reader_runs rr JOIN runs ON runs.id = rr.run WHERE rr.reader = $1 AND "
        "runs.kind IN ('backup', 'import') ORDER BY rr.ended DESC, rr.run DESC LIMIT 1",
        {serial});
    if (r.Rows() == 0) return;
    out =
        ReaderRun{r.Integer(0, 0), r.Text(0, 1), r.Text(0, 2) == "t", SplitFingerList(r.Text(0, 3)),
                  r.Text(0, 4),    r.Text(0, 5)};
  });
  return out;
}

void PostgresVault::SawReader(const ReaderIdentity& id, const std::string& name,
                              const std::string& when, const std::string& port,
                              const std::string& settings) {
  InTransaction([&](pg::Connection& c) {
    // The reader's row is locked first, so that two stations seeing one
    // reader at once (a push and a backup) take their turns.
    const pg::Result last =
        c.Exec("SELECT last_seen FROM readers WHERE serial = $1 FOR UPDATE", {id.serial});
    if (last.Rows() == 1 && when < last.Text(0, 0)) return;  // an older sighting tells nothing new
    if (!name.empty())
      c.Exec("UPDATE readers SET name = NULL WHERE name = $1 AND serial <> $2", {name, id.serial});
    c.Exec(
        "INSERT INTO readers (serial, address, firmware, name, last_seen, port, settings) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (serial) DO UPDATE SET "
        "address = $2, firmware = $3, name = coalesce($4, readers.name), last_seen = $5, "
        "port = CASE WHEN $6 = '' THEN readers.port ELSE $6 END, "
        "settings = CASE WHEN $7 = '' THEN readers.settings ELSE $7 END",
        {id.serial, id.address, id.firmware,
         name.empty() ? pg::Param(std::nullopt) : pg::Param(name), when, port, settings});
  });
}

namespace {

VaultReader ReaderRow(const pg::Result& r, int row) {
  VaultReader v;
  v.id = {r.Text(row, 0), r.Text(row, 1), r.Text(row, 2)};
  v.name = r.Text(row, 3);
  v.last_seen = r.Text(row, 4);
  v.records = int(r.Integer(row, 5));
  v.port = r.Text(row, 6);
  v.settings = r.Text(row, 7);
  return v;
}

}  // namespace

std::optional<VaultReader> PostgresVault::FindReader(const std::string& name_or_serial) {
  std::optional<VaultReader> out;
  Reading([&](pg::Connection& c) {
    // By name first, then by serial number.
    const pg::Result r = c.Exec(
        "SELECT serial, address, firmware, coalesce(name, ''), last_seen, "
        "(SELECT count(DISTINCT finger) FROM records WHERE reader = serial), port, settings "
        "FROM readers WHERE name = $1 OR serial = $1 "
        "ORDER BY (name IS NOT NULL AND name = $1) DESC LIMIT 1",
        {name_or_serial});
    if (r.Rows() == 1) out = ReaderRow(r, 0);
  });
  return out;
}

std::vector<VaultReader> PostgresVault::Readers() {
  std::vector<VaultReader> out;
  Reading([&](pg::Connection& c) {
    const pg::Result r = c.Exec(
        "SELECT serial, address, firmware, coalesce(name, ''), last_seen, "
        "(SELECT count(DISTINCT finger) FROM records WHERE reader = serial), port, settings "
        "FROM readers ORDER BY coalesce(name, ''), serial");
    for (int i = 0; i < r.Rows(); ++i) out.push_back(ReaderRow(r, i));
  });
  return out;
}

HeldReader PostgresVault::HoldReader(const std::string& serial, const std::string& now) {
  try {
    if (auto worker = holds_->Take(serial, now, std::chrono::milliseconds(busy_ms_)))
      return HeldReader::WorkedBy(worker->station, worker->since);
  } catch (const pg::Error& e) {
    Throw(e);
  }
  pg::ReaderHolds* holds = holds_.get();
  return HeldReader::Held([holds, serial] { holds->Release(serial); });
}

}  // namespace tolvex::vault
