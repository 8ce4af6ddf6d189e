// An SQLite vault, whole: dumped from one read snapshot (the log lets
// backups go on meanwhile), and loaded into an empty vault in one
// transaction, ids kept.
#include "vault/finger_list.h"
#include "vault/sqlite/sqlite_vault.h"

namespace tolvex::vault {
namespace {

std::optional<std::string> Nullable(sql::Stmt& s, int column) {
  if (s.IsNull(column)) return std::nullopt;
  return s.Text(column);
}

void BindNullable(sql::Stmt& s, int index, const std::optional<std::string>& text) {
  if (text)
    s.Bind(index, *text);
  else
    s.BindNull(index);
}

// A read transaction: one snapshot of the file, taking no write lock.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(sql::Db& db) : db_(db) { db_.Exec("BEGIN DEFERRED"); }
  ~ReadSnapshot() {
    try {
      db_.Exec("COMMIT");
    } catch (const VaultError&) {
      // A read transaction has nothing to keep.
    }
  }

 private:
  sql::Db& db_;
};

}  // namespace

// One SQLite file is used by one station at a time (the file lock keeps
// other programs out, and the fleet never gives one reader to two
// workers): a reader is always held at once, and nothing is kept of it.
HeldReader SqliteVault::HoldReader(const std::string&, const std::string&) {
  return HeldReader::Held(nullptr);
}

void SqliteVault::Dump(VaultRows& into) {
  std::lock_guard lock(mutex_);
  ReadSnapshot snapshot(*db_);
  sql::Stmt recipients(*db_, "SELECT position, recipient FROM recipients ORDER BY position");
  while (recipients.Step()) into.Recipient(int(recipients.Integer(0)), recipients.Text(1));
  sql::Stmt readers(*db_,
                    "SELECT serial, address, firmware, coalesce(name, ''), last_seen, port, "
                    "settings FROM readers ORDER BY serial");
  while (readers.Step()) {
    VaultReader r;
    r.id = {readers.Text(0), readers.Text(1), readers.Text(2)};
    r.name = readers.Text(3);
    r.last_seen = readers.Text(4);
    r.port = readers.Text(5);
    r.settings = readers.Text(6);
    into.Reader(r);
  }
  sql::Stmt runs(*db_, "SELECT id, kind, started, ended, outcome, station FROM runs ORDER BY id");
  while (runs.Step()) {
    RunRow r;
    r.id = runs.Integer(0);
    r.kind = runs.Text(1);
    r.started = runs.Text(2);
    r.ended = Nullable(runs, 3);
    r.outcome = Nullable(runs, 4);
    r.station = runs.Text(5);
    into.Run(r);
  }
  sql::Stmt records(*db_,
                    "SELECT id, finger, finger_id, block1, block2, block3, sha256, read_at, "
                    "seen_at, firmware, run, reader, sealed, blank FROM records ORDER BY id");
  while (records.Step()) {
    VaultRecord v;
    v.id = records.Integer(0);
    v.record.number = int(records.Integer(1));
    v.record.finger_id = records.Text(2);
    for (int b = 0; b < 3; ++b) v.record.blocks[size_t(b)] = records.Text(3 + b);
    v.sha256 = records.Text(6);
    v.read_at = records.Text(7);
    v.seen_at = records.Text(8);
    v.firmware = records.Text(9);
    v.run = records.Integer(10);
    v.blank = records.Integer(13) == 1;
    if (std::optional<std::string> payload = records.Blob(12)) {
      // Passed on as stored, never opened here.
      v.sealed = true;
      v.has_content = false;
      v.sealed_bytes = std::move(*payload);
    } else {
      v.intact = RecordHash(v.record) == v.sha256;
    }
    into.Record(records.Text(11), v);
  }
  sql::Stmt reader_runs(*db_,
                        "SELECT run, reader, complete, failed, ended FROM reader_runs "
                        "ORDER BY run, reader");
  while (reader_runs.Step()) {
    ReaderRun r;
    r.run = reader_runs.Integer(0);
    r.complete = reader_runs.Integer(2) == 1;
    r.failed = SplitFingerList(reader_runs.Text(3));
    r.ended = reader_runs.Text(4);
    into.ReaderRunRow(reader_runs.Text(1), r);
  }
  sql::Stmt pushes(*db_,
                   "SELECT id, run, record, target, finger, sha256, at, verified FROM pushes "
                   "ORDER BY id");
  while (pushes.Step()) {
    PushRow p;
    p.id = pushes.Integer(0);
    p.run = pushes.Integer(1);
    p.record = pushes.Integer(2);
    p.target = pushes.Text(3);
    p.finger = int(pushes.Integer(4));
    p.sha256 = pushes.Text(5);
    p.at = pushes.Text(6);
    p.verified = pushes.Integer(7) == 1;
    into.Push(p);
  }
}

// The write lock from the first row to Commit: no other program writes
// between the check that the vault is empty and the end.
class SqliteVault::Loading final : public VaultLoad {
 public:
  explicit Loading(SqliteVault& vault) : vault_(vault), lock_(vault.mutex_) {
    // The commit is synced to the disk before it returns, as a run's end
    // is; SQLite takes the setting only outside a transaction.
    db().Exec("PRAGMA synchronous = FULL");
    try {
      transaction_ = std::make_unique<sql::Transaction>(db());
      if (db().Integer("SELECT EXISTS (SELECT 1 FROM readers) OR EXISTS (SELECT 1 FROM runs) OR "
                       "EXISTS (SELECT 1 FROM recipients)"))
        throw VaultError(VaultFailure::NotEmpty, VaultFailureReason(VaultFailure::NotEmpty), "",
                         vault_.path_);
    } catch (const VaultError&) {
      Restore();
      throw;
    }
  }

  void Recipient(int position, const std::string& recipient) override {
    sql::Stmt(db(), "INSERT INTO recipients (position, recipient) VALUES (?, ?)")
        .Bind(1, position)
        .Bind(2, recipient)
        .Run();
  }
  void Reader(const VaultReader& r) override {
    sql::Stmt s(db(),
                "INSERT INTO readers (serial, address, firmware, name, last_seen, port, settings) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)");
    s.Bind(1, r.id.serial).Bind(2, r.id.address).Bind(3, r.id.firmware);
    BindNullable(s, 4, r.name.empty() ? std::nullopt : std::optional<std::string>(r.name));
    s.Bind(5, r.last_seen).Bind(6, r.port).Bind(7, r.settings).Run();
  }
  void Run(const RunRow& r) override {
    sql::Stmt s(db(),
                "INSERT INTO runs (id, kind, started, ended, outcome, station) "
                "VALUES (?, ?, ?, ?, ?, ?)");
    s.Bind(1, r.id).Bind(2, r.kind).Bind(3, r.started);
    BindNullable(s, 4, r.ended);
    BindNullable(s, 5, r.outcome);
    s.Bind(6, r.station).Run();
  }
  void Record(const std::string& serial, const VaultRecord& v) override {
    // Stored as it was, hash included: a damaged record stays one, a
    // sealed one keeps its payload and nothing in the clear.
    sql::Stmt s(db(),
                "INSERT INTO records (id, reader, finger, finger_id, block1, block2, block3, "
                "sha256, read_at, seen_at, firmware, run, sealed, blank) VALUES (?, ?, ?, ?, ?, ?, "
                "?, ?, ?, ?, ?, ?, ?, ?)");
    const std::string none;
    s.Bind(1, v.id).Bind(2, serial).Bind(3, v.record.number);
    s.Bind(4, v.sealed ? none : v.record.finger_id);
    for (int b = 0; b < 3; ++b) s.Bind(5 + b, v.sealed ? none : v.record.blocks[size_t(b)]);
    s.Bind(8, v.sha256).Bind(9, v.read_at).Bind(10, v.seen_at).Bind(11, v.firmware);
    s.Bind(12, v.run).Bind(14, v.blank ? 1 : 0);
    if (v.sealed)
      s.BindBlob(13, v.sealed_bytes);
    else
      s.BindNull(13);
    s.Run();
  }
  void ReaderRunRow(const std::string& serial, const ReaderRun& r) override {
    sql::Stmt(db(),
              "INSERT INTO reader_runs (run, reader, complete, failed, ended) "
              "VALUES (?, ?, ?, ?, ?)")
        .Bind(1, r.run)
        .Bind(2, serial)
        .Bind(3, r.complete ? 1 : 0)
        .Bind(4, JoinFingerList(r.failed))
        .Bind(5, r.ended)
        .Run();
  }
  void Push(const PushRow& p) override {
    sql::Stmt(db(),
              "INSERT INTO pushes (id, run, record, target, finger, sha256, at, verified) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .Bind(1, p.id)
        .Bind(2, p.run)
        .Bind(3, p.record)
        .Bind(4, p.target)
        .Bind(5, p.finger)
        .Bind(6, p.sha256)
        .Bind(7, p.at)
        .Bind(8, p.verified ? 1 : 0)
        .Run();
  }
  void Commit() override { transaction_->Commit(); }
  ~Loading() override { Restore(); }

 private:
  sql::Db& db() { return *vault_.db_; }
  // Rolled back unless committed, and the usual syncing back.
  void Restore() {
    transaction_.reset();
    try {
      db().Exec("PRAGMA synchronous = NORMAL");
    } catch (const VaultError&) {
      // Each commit then synced: slower, never less safe.
    }
  }

  SqliteVault& vault_;
  std::unique_lock<std::mutex> lock_;
  std::unique_ptr<sql::Transaction> transaction_;
};

std::unique_ptr<VaultLoad> SqliteVault::Load() {
  try {
    return std::make_unique<Loading>(*this);
  } catch (const VaultError& e) {
    throw e.In(path_);
  }
}

}  // namespace tolvex::vault
