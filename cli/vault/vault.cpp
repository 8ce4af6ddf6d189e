/*
 * Keeps readers, finger records, runs and a push journal in one SQLite file, refusing any file
 * that is not a sound tolvex vault of a known schema. The constructor opens the file;
 * CheckAndUpgrade then checks the application id, version, integrity and foreign keys, switches to
 * the write-ahead log and applies missing migrations in one transaction. Every public method then
 * holds mutex_ for its whole body, and each write runs inside its own Transaction, so workers
 * sharing a Vault are serialised and a failed call leaves nothing behind.
 */
#include "cli/vault/vault.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "cli/vault/sha256.h"

namespace tolvex::cli {
namespace {

// Marks the file as a tolvex vault ("TLVX"), so that another program's
// SQLite file is refused rather than written into.
constexpr int64_t kApplicationId = 0x544c5658;

// Migrations[i] takes a vault from schema version i to i + 1. A step is
// only ever appended: files in the field hold every earlier version.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE readers (
  serial    TEXT PRIMARY KEY NOT NULL,
  address   TEXT NOT NULL,
  firmware  TEXT NOT NULL,
  name      TEXT,
  last_seen TEXT NOT NULL
);
CREATE TABLE runs (
  id      INTEGER PRIMARY KEY,
  kind    TEXT NOT NULL CHECK (kind IN ('backup', 'push', 'import')),
  started TEXT NOT NULL,
  ended   TEXT,
  outcome TEXT
);
CREATE TABLE records (
  id        INTEGER PRIMARY KEY,
  reader    TEXT NOT NULL REFERENCES readers (serial),
  finger    INTEGER NOT NULL CHECK (finger BETWEEN 1 AND 1000),
  finger_id TEXT NOT NULL,
  block1    TEXT NOT NULL,
  block2    TEXT NOT NULL,
  block3    TEXT NOT NULL,
  sha256    TEXT NOT NULL,
  read_at   TEXT NOT NULL,
  run       INTEGER NOT NULL REFERENCES runs (id)
);
CREATE INDEX records_by_finger ON records (reader, finger, id);
CREATE TABLE pushes (
  id       INTEGER PRIMARY KEY,
  run      INTEGER NOT NULL REFERENCES runs (id),
  record   INTEGER NOT NULL REFERENCES records (id),
  target   TEXT NOT NULL REFERENCES readers (serial),
  finger   INTEGER NOT NULL,
  sha256   TEXT NOT NULL,
  at       TEXT NOT NULL,
  verified INTEGER NOT NULL CHECK (verified IN (0, 1))
);
CREATE INDEX pushes_by_target ON pushes (target, finger, sha256);
)sql",
};
// One step per schema version: raising kSchemaVersion without appending a step fails to compile,
// so the migration loop never reads past the array.
static_assert(std::size(kMigrations) == Vault::kSchemaVersion);

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Upper-casing before joining makes "0a" and "0A" from two readers hash alike; finger 7 with ID
// "0a" hashes "7:0A:" followed by the three upper-cased blocks joined by ':'.
std::string RecordHash(const FingerRecord& r) {
  return Sha256Hex(std::to_string(r.number) + ":" + Upper(r.finger_id) + ":" + Upper(r.blocks[0]) +
                   ":" + Upper(r.blocks[1]) + ":" + Upper(r.blocks[2]));
}

Vault::Vault(const std::string& path, Access access) : path_(path) {
  std::error_code ec;
  // An error from exists counts as absent: an Existing vault is then refused as missing, while
  // CreateIfMissing lets SQLite try.
  const bool exists = std::filesystem::exists(path, ec);
  if (!exists && access == Access::Existing) throw VaultRefused("no vault at " + path);
  try {
    db_ = std::make_unique<sql::Db>(
        path, access == Access::Existing ? sql::Db::Mode::ReadWrite : sql::Db::Mode::Create);
    CheckAndUpgrade(access);
  } catch (const sql::Error& e) {
    throw VaultRefused(path + ": " + e.what());
  }
}

void Vault::CheckAndUpgrade(Access access) {
  sql::Db& db = *db_;
  // The first read of the file: "file is not a database" shows here.
  const int64_t app = db.Integer("PRAGMA application_id");
  const int64_t version = db.Integer("PRAGMA user_version");
  const int64_t tables = db.Integer("SELECT count(*) FROM sqlite_master");
  // A newly created or zero-length file; CreateIfMissing accepts it and migrates it from version
  // 0.
  const bool blank = app == 0 && version == 0 && tables == 0;
  if (blank && access == Access::Existing) throw VaultRefused(path_ + " is an empty database");
  if (!blank && app != kApplicationId)
    throw VaultRefused(path_ + " is an SQLite database but not a tolvex vault");
  // Checked before anything is written, so an older tolvex never alters a newer file.
  if (version > kSchemaVersion)
    throw VaultRefused(path_ + " has schema version " + std::to_string(version) +
                       "; this tolvex knows versions up to " + std::to_string(kSchemaVersion));
  if (!blank) {
    // Damage is refused before anything is read or written: a half-used
    // damaged vault would spread its damage to the readers.
    sql::Stmt check(db, "PRAGMA integrity_check(10)");
    // integrity_check(10) gives a single "ok" row, or up to ten problem rows, which are joined
    // with "; ".
    std::string problems;
    while (check.Step())
      if (check.Text(0) != "ok") problems += (problems.empty() ? "" : "; ") + check.Text(0);
    if (!problems.empty()) throw VaultRefused(path_ + " is damaged: " + problems);
    // Each row names the child table in column 0 and the parent in column 2; only the first bad
    // row is reported.
    sql::Stmt keys(db, "PRAGMA foreign_key_check");
    if (keys.Step())
      throw VaultRefused(path_ + " is damaged: a row of " + keys.Text(0) +
                         " refers to a missing row of " + keys.Text(2));
  }
  // Write-ahead log: each commit is in the log, and so in the system's
  // hands, before the next finger is asked for; a writer killed at any
  // moment leaves the last committed state and loses no committed record.
  // NORMAL syncs the log at checkpoints and at the end of a run rather than
  // at every finger: a power cut may take back the last fingers' commits,
  // never the file's consistency, and a sync per finger would cost more
  // than the vault is allowed to add to a backup.
  if (Upper(db.Text("PRAGMA journal_mode = WAL")) != "WAL")
    throw VaultRefused(path_ + ": the write-ahead log cannot be used here");
  // SQLite keeps foreign_keys per connection and off by default, so it is turned on at each
  // opening, after the checks.
  db.Exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
  // Steps, application id and user_version commit together: a failure part-way leaves the old
  // version. A blank file runs kMigrations[0] and becomes version 1.
  if (version < kSchemaVersion) {
    sql::Transaction t(db);
    for (int64_t v = version; v < kSchemaVersion; ++v) db.Exec(kMigrations[v]);
    db.Exec("PRAGMA application_id = " + std::to_string(kApplicationId));
    db.Exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    t.Commit();
  }
}

int64_t Vault::BeginRun(const std::string& kind, const std::string& now) {
  std::lock_guard lock(mutex_);
  sql::Transaction t(*db_);
  sql::Stmt(*db_, "INSERT INTO runs (kind, started) VALUES (?, ?)")
      .Bind(1, kind)
      .Bind(2, now)
      .Run();
  // Read under the lock and inside the transaction, so it is this insert's id, not another
  // worker's.
  const int64_t id = db_->LastInsertId();
  t.Commit();
  return id;
}

void Vault::EndRun(int64_t run, const std::string& outcome, const std::string& now) {
  std::lock_guard lock(mutex_);
  sql::Transaction t(*db_);
  sql::Stmt(*db_, "UPDATE runs SET ended = ?, outcome = ? WHERE id = ?")
      .Bind(1, now)
      .Bind(2, outcome)
      .Bind(3, run)
      .Run();
  t.Commit();
}

// The name is first cleared from any other reader, so names stay unique. An empty name binds NULL,
// and coalesce keeps the stored one: seen as "Door 3", then with "", the reader stays "Door 3".
void Vault::SawReader(const ReaderIdentity& id, const std::string& name, const std::string& now) {
  std::lock_guard lock(mutex_);
  sql::Transaction t(*db_);
  if (!name.empty())
    sql::Stmt(*db_, "UPDATE readers SET name = NULL WHERE name = ? AND serial <> ?")
        .Bind(1, name)
        .Bind(2, id.serial)
        .Run();
  sql::Stmt s(*db_,
              "INSERT INTO readers (serial, address, firmware, name, last_seen) "
              "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (serial) DO UPDATE SET "
              "address = ?2, firmware = ?3, name = coalesce(?4, name), last_seen = ?5");
  s.Bind(1, id.serial).Bind(2, id.address).Bind(3, id.firmware).Bind(5, now);
  if (name.empty())
    s.BindNull(4);
  else
    s.Bind(4, name);
  s.Run();
  t.Commit();
}

int64_t Vault::AddRecord(const std::string& serial, const FingerRecord& r, int64_t run,
                         const std::string& now) {
  const std::string hash = RecordHash(r);
  std::lock_guard lock(mutex_);
  sql::Transaction t(*db_);
  sql::Stmt newest(*db_,
                   "SELECT id, sha256 FROM records WHERE reader = ? AND finger = ? "
                   "ORDER BY id DESC LIMIT 1");
  newest.Bind(1, serial).Bind(2, r.number);
  // Returning destroys the uncommitted Transaction, which rolls back; the existing row's id stands
  // for the record. Only the newest record is compared, so values A, B, A store A twice.
  if (newest.Step() && newest.Text(1) == hash) return newest.Integer(0);
  sql::Stmt(*db_,
            "INSERT INTO records (reader, finger, finger_id, block1, block2, block3, sha256, "
            "read_at, run) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .Bind(1, serial)
      .Bind(2, r.number)
      .Bind(3, r.finger_id)
      .Bind(4, r.blocks[0])
      .Bind(5, r.blocks[1])
      .Bind(6, r.blocks[2])
      .Bind(7, hash)
      .Bind(8, now)
      .Bind(9, run)
      .Run();
  const int64_t id = db_->LastInsertId();
  t.Commit();
  return id;
}

std::vector<VaultRecord> Vault::LatestRecords(const std::string& serial) {
  std::lock_guard lock(mutex_);
  // The subquery keeps, per finger, the row with the highest id, the last added, whatever its
  // read_at.
  sql::Stmt s(*db_,
              "SELECT id, finger, finger_id, block1, block2, block3, sha256, read_at, run "
              "FROM records r WHERE reader = ?1 AND id = (SELECT max(id) FROM records "
              "WHERE reader = ?1 AND finger = r.finger) ORDER BY finger");
  s.Bind(1, serial);
  std::vector<VaultRecord> out;
  while (s.Step()) {
    VaultRecord v;
    v.id = s.Integer(0);
    v.record.number = int(s.Integer(1));
    v.record.finger_id = s.Text(2);
    for (int b = 0; b < 3; ++b) v.record.blocks[size_t(b)] = s.Text(3 + b);
    v.sha256 = s.Text(6);
    v.read_at = s.Text(7);
    v.run = s.Integer(8);
    out.push_back(std::move(v));
  }
  return out;
}

// Columns follow kReaderColumns: serial, address, firmware, name, last_seen, then the count of
// distinct fingers; a NULL name reads as "".
VaultReader Vault::ReaderRow(sql::Stmt& s) {
  VaultReader r;
  r.id = {s.Text(0), s.Text(1), s.Text(2)};
  r.name = s.Text(3);
  r.last_seen = s.Text(4);
  r.records = int(s.Integer(5));
  return r;
}

namespace {
constexpr const char* kReaderColumns =
    "SELECT serial, address, firmware, name, last_seen, "
    "(SELECT count(DISTINCT finger) FROM records WHERE reader = serial) FROM readers ";
}

std::optional<VaultReader> Vault::FindReader(const std::string& name_or_serial) {
  std::lock_guard lock(mutex_);
  // A name match wins over a serial match, so a reader named after another's serial hides that
  // reader here.
  for (const char* where : {"WHERE name = ?", "WHERE serial = ?"}) {
    sql::Stmt s(*db_, (std::string(kReaderColumns) + where).c_str());
    s.Bind(1, name_or_serial);
    if (s.Step()) return ReaderRow(s);
  }
  return std::nullopt;
}

std::vector<VaultReader> Vault::Readers() {
  std::lock_guard lock(mutex_);
  // coalesce sorts unnamed readers first, by serial.
  sql::Stmt s(*db_, (std::string(kReaderColumns) + "ORDER BY coalesce(name, ''), serial").c_str());
  std::vector<VaultReader> out;
  while (s.Step()) out.push_back(ReaderRow(s));
  return out;
}

bool Vault::WrittenAndVerified(const std::string& target, int finger, const std::string& sha256) {
  std::lock_guard lock(mutex_);
  // Unverified journal entries for the same finger and hash do not count.
  sql::Stmt s(
      *db_, "SELECT 1 FROM pushes WHERE target = ? AND finger = ? AND sha256 = ? AND verified = 1");
  s.Bind(1, target).Bind(2, finger).Bind(3, sha256);
  return s.Step();
}

void Vault::JournalPush(int64_t run, const std::string& target, const VaultRecord& record,
                        bool verified, const std::string& now) {
  std::lock_guard lock(mutex_);
  sql::Transaction t(*db_);
  sql::Stmt(*db_,
            "INSERT INTO pushes (run, record, target, finger, sha256, at, verified) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)")
      .Bind(1, run)
      .Bind(2, record.id)
      .Bind(3, target)
      .Bind(4, record.record.number)
      .Bind(5, record.sha256)
      .Bind(6, now)
      .Bind(7, verified ? 1 : 0)
      .Run();
  t.Commit();
}

int Vault::Pushes(const std::string& target) {
  std::lock_guard lock(mutex_);
  // Counts every journal entry for the target, verified or not.
  sql::Stmt s(*db_, "SELECT count(*) FROM pushes WHERE target = ?");
  s.Bind(1, target);
  return s.Step() ? int(s.Integer(0)) : 0;
}

}  // namespace tolvex::cli
