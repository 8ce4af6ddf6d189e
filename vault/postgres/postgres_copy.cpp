// The vault on a PostgreSQL server, whole: dumped from one snapshot, and
// loaded into an empty vault in one transaction, ids kept.
#include "vault/finger_list.h"
#include "vault/postgres/pg_bytes.h"
#include "vault/postgres/pg_transaction.h"
#include "vault/postgres/pg_vault_error.h"
#include "vault/postgres/postgres_vault.h"

namespace tolvex::vault {

namespace {

// Records and pushes are read in pages, so a vault of any size is copied
// without holding it all in memory.
constexpr int kPage = 1000;

// A NULL column becomes nullopt, any other value its text. Runs use this for ended and outcome.
std::optional<std::string> Nullable(const pg::Result& r, int row, int column) {
  if (r.IsNull(row, column)) return std::nullopt;
  return r.Text(row, column);
}

// Does the reverse of Nullable: nullopt becomes a SQL NULL parameter, so a run dumped without an
// end is loaded without one.
pg::Param Param(const std::optional<std::string>& text) {
  return text ? pg::Param(*text) : pg::Param(std::nullopt);
}

}  // namespace

// Every read runs inside one InSnapshot, a repeatable-read, read-only transaction, so the tables
// agree with each other even while other stations write. Rows reach `into` in this order:
// recipients, readers, runs, records, reader_runs, pushes. Rows that name a run, reader or record
// therefore come after the rows they name.
void PostgresVault::Dump(VaultRows& into) {
  InSnapshot([&](pg::Connection& c) {
    const pg::Result recipients =
        c.Exec("SELECT position, recipient FROM recipients ORDER BY position");
    for (int i = 0; i < recipients.Rows(); ++i)
      into.Recipient(int(recipients.Integer(i, 0)), recipients.Text(i, 1));
    // An unnamed reader is dumped with an empty name; Loading::Reader turns the empty name back
    // into NULL.
    const pg::Result readers = c.Exec(
        "SELECT serial, address, firmware, coalesce(name, ''), last_seen, port, settings "
        "FROM readers ORDER BY serial");
    for (int i = 0; i < readers.Rows(); ++i) {
      VaultReader r;
      r.id = {readers.Text(i, 0), readers.Text(i, 1), readers.Text(i, 2)};
      r.name = readers.Text(i, 3);
      r.last_seen = readers.Text(i, 4);
      r.port = readers.Text(i, 5);
      r.settings = readers.Text(i, 6);
      into.Reader(r);
    }
    // Keyset paging: `after` holds the last id handed on, and the next page starts above it. For
    // example, a page ending at id 1432 is followed by a query for id > 1432. A page shorter than
    // kPage ends the loop, so exactly 1000 rows cost one more, empty query. kPage has to match the
    // LIMIT written in each query.
    for (int64_t after = 0;;) {
      const pg::Result runs = c.Exec(
          "SELECT id, kind, started, ended, outcome, station FROM runs WHERE id > $1::bigint "
          "ORDER BY id LIMIT 1000",
          {after});
      for (int i = 0; i < runs.Rows(); ++i) {
        RunRow r;
        r.id = after = runs.Integer(i, 0);
        r.kind = runs.Text(i, 1);
        r.started = runs.Text(i, 2);
        r.ended = Nullable(runs, i, 3);
        r.outcome = Nullable(runs, i, 4);
        r.station = runs.Text(i, 5);
        into.Run(r);
      }
      if (runs.Rows() < kPage) break;
    }
    for (int64_t after = 0;;) {
      const pg::Result records = c.Exec(
          "SELECT id, finger, finger_id, block1, block2, block3, sha256, read_at, seen_at, "
          "firmware, run, reader, encode(sealed, 'hex'), blank FROM records "
          "WHERE id > $1::bigint ORDER BY id LIMIT 1000",
          {after});
      for (int i = 0; i < records.Rows(); ++i) {
        VaultRecord v;
        v.id = after = records.Integer(i, 0);
        v.record.number = int(records.Integer(i, 1));
        v.record.finger_id = records.Text(i, 2);
        for (int b = 0; b < 3; ++b) v.record.blocks[size_t(b)] = records.Text(i, 3 + b);
        v.sha256 = records.Text(i, 6);
        v.read_at = records.Text(i, 7);
        v.seen_at = records.Text(i, 8);
        v.firmware = records.Text(i, 9);
        v.run = records.Integer(i, 10);
        // PostgreSQL gives a boolean's text as "t" or "f".
        v.blank = records.Text(i, 13) == "t";
        // A NULL sealed column marks a clear record; its content is hashed again here, so a
        // damaged record is dumped marked as not intact.
        if (records.IsNull(i, 12)) {
          v.intact = RecordHash(v.record) == v.sha256;
        } else {
          // Passed on as stored, never opened here.
          v.sealed = true;
          v.has_content = false;
          // Hex that does not decode is passed on as the text it came as.
          v.sealed_bytes = pg::BytesOfHex(records.Text(i, 12)).value_or(records.Text(i, 12));
        }
        into.Record(records.Text(i, 11), v);
      }
      if (records.Rows() < kPage) break;
    }
    // reader_runs has no single id, so it is paged by the row comparison on (run, reader). The
    // start (0, "") sorts before every row whose run is above 0.
    int64_t run = 0;
    std::string reader;
    for (;;) {
      const pg::Result rr = c.Exec(
          "SELECT run, reader, complete, failed, ended FROM reader_runs "
          "WHERE (run, reader) > ($1::bigint, $2) ORDER BY run, reader LIMIT 1000",
          {run, reader});
      for (int i = 0; i < rr.Rows(); ++i) {
        ReaderRun r;
        r.run = run = rr.Integer(i, 0);
        reader = rr.Text(i, 1);
        r.complete = rr.Text(i, 2) == "t";
        r.failed = SplitFingerList(rr.Text(i, 3));
        r.ended = rr.Text(i, 4);
        into.ReaderRunRow(reader, r);
      }
      if (rr.Rows() < kPage) break;
    }
    for (int64_t after = 0;;) {
      const pg::Result pushes = c.Exec(
          "SELECT id, run, record, target, finger, sha256, at, verified FROM pushes "
          "WHERE id > $1::bigint ORDER BY id LIMIT 1000",
          {after});
      for (int i = 0; i < pushes.Rows(); ++i) {
        PushRow p;
        p.id = after = pushes.Integer(i, 0);
        p.run = pushes.Integer(i, 1);
        p.record = pushes.Integer(i, 2);
        p.target = pushes.Text(i, 3);
        p.finger = int(pushes.Integer(i, 4));
        p.sha256 = pushes.Text(i, 5);
        p.at = pushes.Text(i, 6);
        p.verified = pushes.Text(i, 7) == "t";
        into.Push(p);
      }
      if (pushes.Rows() < kPage) break;
    }
  });
}

// One transaction on the target from the first row to Commit, with the
// vault's tables locked against other stations' writes, so that nothing
// is written between the check that the vault is empty and the end.
class PostgresVault::Loading final : public VaultLoad {
 public:
  // The lease is taken in the initializer list, outside the try, so a pg::Error from Take reaches
  // Load's catch. The EXCLUSIVE locks let others read but make their writes wait until this
  // transaction ends. The emptiness check is made only after the locks are held.
  explicit Loading(PostgresVault& vault) : vault_(vault), lease_(vault.pool_->Take()) {
    try {
      transaction_ = std::make_unique<pg::Transaction>(c());
      c().ExecScript(
          "LOCK TABLE recipients, readers, runs, records, reader_runs, pushes IN EXCLUSIVE MODE");
      if (c().Exec("SELECT EXISTS (SELECT 1 FROM readers) OR EXISTS (SELECT 1 FROM runs) OR "
                   "EXISTS (SELECT 1 FROM recipients)")
              .Text(0, 0) == "t")
        throw VaultError(VaultFailure::NotEmpty, VaultFailureReason(VaultFailure::NotEmpty), "",
                         vault_.shown_);
    } catch (const pg::Error& e) {
      // Turns the server's error into a VaultError that names the vault by its redacted URL.
      vault_.Throw(e);
    }
  }

  void Recipient(int position, const std::string& recipient) override {
    Guarded([&] {
      c().Exec("INSERT INTO recipients (position, recipient) VALUES ($1::int, $2)",
               {position, recipient});
    });
  }
  // An empty name is written as NULL, the reverse of the coalesce in Dump.
  void Reader(const VaultReader& r) override {
    Guarded([&] {
      c().Exec(
          "INSERT INTO readers (serial, address, firmware, name, last_seen, port, settings) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7)",
          {r.id.serial, r.id.address, r.id.firmware,
           r.name.empty() ? pg::Param(std::nullopt) : pg::Param(r.name), r.last_seen, r.port,
           r.settings});
    });
  }
  void Run(const RunRow& r) override {
    Guarded([&] {
      c().Exec(
          "INSERT INTO runs (id, kind, started, ended, outcome, station) "
          "VALUES ($1::bigint, $2, $3, $4, $5, $6)",
          {r.id, r.kind, r.started, Param(r.ended), Param(r.outcome), r.station});
    });
  }
  // A sealed record is written with empty content columns. Its payload goes as hex text, which the
  // server decodes back into bytes.
  void Record(const std::string& serial, const VaultRecord& v) override {
    // Stored as it was, hash included: a damaged record stays one.
    Guarded([&] {
      c().Exec(
          "INSERT INTO records (id, reader, finger, finger_id, block1, block2, block3, sha256, "
          "read_at, seen_at, firmware, run, sealed, blank) VALUES ($1::bigint, $2, $3::int, $4, "
          "$5, $6, $7, $8, $9, $10, $11, $12::bigint, decode($13, 'hex'), $14::boolean)",
          {v.id, serial, v.record.number, v.sealed ? "" : v.record.finger_id,
           v.sealed ? "" : v.record.blocks[0], v.sealed ? "" : v.record.blocks[1],
           v.sealed ? "" : v.record.blocks[2], v.sha256, v.read_at, v.seen_at, v.firmware, v.run,
           v.sealed ? pg::Param(pg::HexOf(v.sealed_bytes)) : pg::Param(std::nullopt),
           v.blank ? "true" : "false"});
    });
  }
  // The failed fingers are joined back into the text form that SplitFingerList read in Dump.
  void ReaderRunRow(const std::string& serial, const ReaderRun& r) override {
    Guarded([&] {
      c().Exec(
          "INSERT INTO reader_runs (run, reader, complete, failed, ended) "
          "VALUES ($1::bigint, $2, $3::boolean, $4, $5)",
          {r.run, serial, r.complete ? "true" : "false", JoinFingerList(r.failed), r.ended});
    });
  }
  // Ids are inserted as they were dumped, so each push still points at its run and record.
  void Push(const PushRow& p) override {
    Guarded([&] {
      c().Exec(
          "INSERT INTO pushes (id, run, record, target, finger, sha256, at, verified) "
          "VALUES ($1::bigint, $2::bigint, $3::bigint, $4, $5::int, $6, $7, $8::boolean)",
          {p.id, p.run, p.record, p.target, p.finger, p.sha256, p.at,
           p.verified ? "true" : "false"});
    });
  }
  // setval with false means the next nextval returns the value set. For example, if max(id) of
  // runs is 250, the next run gets 251; on an empty table the next id is 1. The sequences are set
  // before Commit, inside the same transaction.
  void Commit() override {
    Guarded([&] {
      // New rows go on after the ids copied in.
      for (pg::Sql table : {pg::Sql("SELECT setval(pg_get_serial_sequence('runs', 'id'), "
                                    "coalesce(max(id), 0) + 1, false) FROM runs"),
                            pg::Sql("SELECT setval(pg_get_serial_sequence('records', 'id'), "
                                    "coalesce(max(id), 0) + 1, false) FROM records"),
                            pg::Sql("SELECT setval(pg_get_serial_sequence('pushes', 'id'), "
                                    "coalesce(max(id), 0) + 1, false) FROM pushes")})
        c().Exec(table);
      // Nothing written by the calls before this point is committed until this line runs.
      transaction_->Commit();
    });
  }

 private:
  pg::Connection& c() { return *lease_; }
  template <typename Work>
  void Guarded(Work work) {
    try {
      work();
    } catch (const pg::Error& e) {
      vault_.Throw(e);
    }
  }

  PostgresVault& vault_;
  // Holds the connection out of the pool until the Loading is destroyed. It is declared before
  // transaction_, so it is destroyed after it, while the transaction still has its connection.
  pg::ConnectionPool::Lease lease_;
  std::unique_ptr<pg::Transaction> transaction_;
};

// A failure while taking a connection, opening the transaction or locking the tables ends here as
// a VaultError. A vault that is not empty throws NotEmpty from the constructor.
std::unique_ptr<VaultLoad> PostgresVault::Load() {
  try {
    return std::make_unique<Loading>(*this);
  } catch (const pg::Error& e) {
    Throw(e);
  }
}

}  // namespace tolvex::vault
