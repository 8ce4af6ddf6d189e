#include "vault/sqlite/sqlite_vault.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "vault/finger_list.h"

namespace tolvex::vault {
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
    // 2: newest by time rather than by the order stored; each record keeps
    // the firmware it was read under; each reader's part of a run; where a
    // reader was last read (port, device or URL) and at which settings. A
    // version-1 vault knew only the reader's firmware at its last sighting,
    // so its records take that.
    R"sql(
ALTER TABLE readers ADD COLUMN port TEXT NOT NULL DEFAULT '';
ALTER TABLE readers ADD COLUMN settings TEXT NOT NULL DEFAULT '';
ALTER TABLE records ADD COLUMN firmware TEXT NOT NULL DEFAULT '';
ALTER TABLE records ADD COLUMN seen_at TEXT NOT NULL DEFAULT '';
UPDATE records SET seen_at = read_at,
  firmware = (SELECT firmware FROM readers WHERE serial = records.reader);
CREATE INDEX records_by_time ON records (reader, finger, seen_at, id);
CREATE TABLE reader_runs (
  run      INTEGER NOT NULL REFERENCES runs (id),
  reader   TEXT NOT NULL REFERENCES readers (serial),
  complete INTEGER NOT NULL CHECK (complete IN (0, 1)),
  failed   TEXT NOT NULL,
  ended    TEXT NOT NULL,
  PRIMARY KEY (run, reader)
);
)sql",
    // 3: sealed vaults. With recipients listed, a record's finger ID and
    // blocks are kept only in `sealed` (an age file to them; the clear
    // columns hold ''), and `blank` says without them whether the slot was
    // empty. A clear vault leaves `sealed` NULL.
    R"sql(
CREATE TABLE recipients (
  position  INTEGER PRIMARY KEY,
  recipient TEXT NOT NULL UNIQUE
);
ALTER TABLE records ADD COLUMN sealed BLOB;
ALTER TABLE records ADD COLUMN blank INTEGER NOT NULL DEFAULT 0 CHECK (blank IN (0, 1));
UPDATE records SET blank = 1
  WHERE block1 <> '' AND block2 <> '' AND block3 <> '' AND block1 NOT GLOB '*[^0]*'
  AND block2 NOT GLOB '*[^0]*' AND block3 NOT GLOB '*[^0]*';
)sql",
    // 4: the station that made each run (one file has one station at a
    // time, but a vault copied in from a server keeps its stations).
    R"sql(
ALTER TABLE runs ADD COLUMN station TEXT NOT NULL DEFAULT '';
)sql",
};
static_assert(std::size(kMigrations) == SqliteVault::kSchemaVersion);

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

SqliteVault::SqliteVault(const std::string& path, Access access, int busy_ms,
                         const std::string& station)
    : path_(path), station_(station) {
  busy_ms = BusyMs(busy_ms);
  try {
    RefuseBeforeOpening(access);
    db_ = std::make_unique<sql::Db>(
        path, access == Access::Existing ? sql::Db::Mode::ReadWrite : sql::Db::Mode::Create,
        busy_ms);
    // SQLite opens a file it may not write for reading alone; refused
    // here, before the first read makes the log files beside it.
    if (db_->ReadOnly()) throw MakeVaultError(VaultFailure::ReadOnly);
    CheckAndUpgrade(access);
  } catch (const VaultError& e) {
    throw e.In(path);
  }
}

void SqliteVault::RefuseBeforeOpening(Access access) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path_, ec);
  if (fs::is_directory(status))
    throw VaultError(VaultFailure::IsFolder, "the path is a folder, not a vault file");
  if (!fs::exists(status)) {
    if (access == Access::Existing) throw MakeVaultError(VaultFailure::Missing);
    return;
  }
  // A file that may not be written (its mode, an immutable flag, a
  // read-only mount) is told before SQLite opens it; SQLite would open it
  // for reading and leave its log files beside it on the way out.
  if (std::FILE* f = std::fopen(path_.c_str(), "r+b")) {
    std::fclose(f);
    return;
  }
  const int error = errno;
  const std::string why = std::strerror(error);
  if (error == EACCES || error == EPERM || error == EROFS) {
    if (std::FILE* r = std::fopen(path_.c_str(), "rb")) {
      std::fclose(r);
      throw MakeVaultError(VaultFailure::ReadOnly, why);
    }
    throw MakeVaultError(VaultFailure::NoAccess, why);
  }
  // Anything else (a name this C library cannot open that SQLite can) is
  // SQLite's to find and name.
}

namespace {

// PRAGMA integrity_check and foreign_key_check; "" when both are clean.
std::string Damage(sql::Db& db) {
  sql::Stmt check(db, "PRAGMA integrity_check(10)");
  std::string problems;
  while (check.Step())
    if (check.Text(0) != "ok") problems += (problems.empty() ? "" : "; ") + check.Text(0);
  if (!problems.empty()) return problems;
  sql::Stmt keys(db, "PRAGMA foreign_key_check");
  if (keys.Step())
    return "a row of " + keys.Text(0) + " refers to a missing row of " + keys.Text(2);
  return "";
}

}  // namespace

namespace {

// Two programs switching one new file to the log at once would each wait
// for the other: SQLite tells one of them at once that the file is busy
// rather than call its busy handler. That one tries again, within the busy
// time, and finds the log in place.
std::string SwitchToLog(sql::Db& db) {
  constexpr int kPauseMs = 20;
  for (int waited = 0;; waited += kPauseMs) {
    try {
      return db.Text("PRAGMA journal_mode = WAL");
    } catch (const VaultError& e) {
      if (e.kind() != VaultFailure::Locked || waited >= db.busy_ms()) throw;
    }
    sql::Db::Sleep(kPauseMs);
  }
}

}  // namespace

void SqliteVault::CheckAndUpgrade(Access access) {
  sql::Db& db = *db_;
  db.Exec("PRAGMA foreign_keys = ON");
  bool checked = false;
  {
    // The version is read, and the tables made or upgraded, under the
    // write lock: two programs opening one new file at once would each
    // find it blank and both create the tables. The second waits here and
    // then finds the first one's vault.
    sql::Transaction t(db);
    // The first read of the file: "file is not a database" shows here.
    const int64_t app = db.Integer("PRAGMA application_id");
    const int64_t version = db.Integer("PRAGMA user_version");
    const int64_t tables = db.Integer("SELECT count(*) FROM sqlite_master");
    const bool blank = app == 0 && version == 0 && tables == 0;
    if (blank && access == Access::Existing)
      throw VaultError(VaultFailure::NotAVault, "the file is an empty database, not a vault");
    if (!blank && app != kApplicationId)
      throw VaultError(VaultFailure::NotAVault,
                       "the file is an SQLite database but not a tolvex vault");
    if (version > kSchemaVersion)
      throw VaultError(VaultFailure::NewerSchema,
                       "the vault has schema version " + std::to_string(version) +
                           "; this tolvex knows versions up to " + std::to_string(kSchemaVersion));
    if (version < kSchemaVersion) {
      // A damaged vault is not upgraded: the upgrade would build on it.
      if (!blank) {
        if (const std::string damage = Damage(db); !damage.empty())
          throw MakeVaultError(VaultFailure::Damaged, damage);
      }
      for (int64_t v = version; v < kSchemaVersion; ++v) db.Exec(kMigrations[v]);
      db.Exec("PRAGMA application_id = " + std::to_string(kApplicationId));
      db.Exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
      checked = true;
    }
    t.Commit();
  }
  // Damage is refused before anything is read or written: a half-used
  // damaged vault would spread its damage to the readers. Checked outside
  // the write lock, which a long check would keep from a running backup.
  if (!checked) {
    if (const std::string damage = Damage(db); !damage.empty())
      throw MakeVaultError(VaultFailure::Damaged, damage);
  }
  // Write-ahead log: each commit is in the log, and so in the system's
  // hands, before the next finger is asked for; a writer killed at any
  // moment leaves the last committed state and loses no committed record.
  // NORMAL syncs the log at checkpoints and at the end of a run (EndRun)
  // rather than at every finger: a power cut may take back the commits
  // since the last sync, never the file's consistency, and a sync per
  // finger would cost more than the vault is allowed to add to a backup.
  if (Upper(SwitchToLog(db)) != "WAL")
    throw MakeVaultError(VaultFailure::Other,
                         "the write-ahead log cannot be used on this file system");
  db.Exec("PRAGMA synchronous = NORMAL");
}

int64_t SqliteVault::BeginRun(const std::string& kind, const std::string& now) {
  std::lock_guard lock(mutex_);
  sql::Transaction t(*db_);
  sql::Stmt(*db_, "INSERT INTO runs (kind, started, station) VALUES (?, ?, ?)")
      .Bind(1, kind)
      .Bind(2, now)
      .Bind(3, station_)
      .Run();
  const int64_t id = db_->LastInsertId();
  t.Commit();
  return id;
}

void SqliteVault::EndRun(int64_t run, const std::string& outcome, const std::string& now) {
  std::lock_guard lock(mutex_);
  // The run's last commit syncs the log, and with it every commit of the
  // run before it: once EndRun returns, a power cut takes back nothing of
  // the run. FULL for this commit alone.
  db_->Exec("PRAGMA synchronous = FULL");
  try {
    sql::Transaction t(*db_);
    sql::Stmt(*db_, "UPDATE runs SET ended = ?, outcome = ? WHERE id = ?")
        .Bind(1, now)
        .Bind(2, outcome)
        .Bind(3, run)
        .Run();
    t.Commit();
  } catch (const VaultError&) {
    db_->Exec("PRAGMA synchronous = NORMAL");
    throw;
  }
  db_->Exec("PRAGMA synchronous = NORMAL");
}

void SqliteVault::EndReaderRun(int64_t run, const std::string& serial, bool complete,
                               const std::vector<int>& failed, const std::string& now) {
  std::lock_guard lock(mutex_);
  sql::Transaction t(*db_);
  sql::Stmt(*db_,
            "INSERT INTO reader_runs (run, reader, complete, failed, ended) VALUES (?1, ?2, ?3, "
            "?4, ?5) ON CONFLICT (run, reader) DO UPDATE SET complete = ?3, failed = ?4, "
            "ended = ?5")
      .Bind(1, run)
      .Bind(2, serial)
      .Bind(3, complete ? 1 : 0)
      .Bind(4, JoinFingerList(failed))
      .Bind(5, now)
      .Run();
  // A reader that gave every finger asked answered until the run's end for
  // it, blank fingers (which are not stored) included.
  if (complete)
    sql::Stmt(*db_, "UPDATE readers SET last_seen = ?2 WHERE serial = ?1 AND last_seen < ?2")
        .Bind(1, serial)
        .Bind(2, now)
        .Run();
  t.Commit();
}

std::optional<ReaderRun> SqliteVault::LastReaderRun(const std::string& serial) {
  std::lock_guard lock(mutex_);
  sql::Stmt s(*db_,
              "SELECT rr.run, runs.kind, rr.complete, rr.failed, rr.ended, runs.station "
              "FROM reader_runs rr JOIN runs ON runs.id = rr.run WHERE rr.reader = ? AND runs.kind "
              "IN ('backup', "
              "'import') ORDER BY rr.ended DESC, rr.run DESC LIMIT 1");
  s.Bind(1, serial);
  if (!s.Step()) return std::nullopt;
  return ReaderRun{s.Integer(0), s.Text(1), s.Integer(2) == 1, SplitFingerList(s.Text(3)),
                   s.Text(4),    s.Text(5)};
}

void SqliteVault::SawReader(const ReaderIdentity& id, const std::string& name,
                            const std::string& when, const std::string& port,
                            const std::string& settings) {
  std::lock_guard lock(mutex_);
  sql::Transaction t(*db_);
  sql::Stmt last(*db_, "SELECT last_seen FROM readers WHERE serial = ?");
  last.Bind(1, id.serial);
  if (last.Step() && when < last.Text(0)) return;  // an older sighting tells nothing new
  if (!name.empty())
    sql::Stmt(*db_, "UPDATE readers SET name = NULL WHERE name = ? AND serial <> ?")
        .Bind(1, name)
        .Bind(2, id.serial)
        .Run();
  sql::Stmt s(*db_,
              "INSERT INTO readers (serial, address, firmware, name, last_seen, port, settings) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (serial) DO UPDATE SET "
              "address = ?2, firmware = ?3, name = coalesce(?4, name), last_seen = ?5, "
              "port = CASE WHEN ?6 = '' THEN port ELSE ?6 END, "
              "settings = CASE WHEN ?7 = '' THEN settings ELSE ?7 END");
  s.Bind(1, id.serial).Bind(2, id.address).Bind(3, id.firmware).Bind(5, when);
  s.Bind(6, port).Bind(7, settings);
  if (name.empty())
    s.BindNull(4);
  else
    s.Bind(4, name);
  s.Run();
  t.Commit();
}

namespace {

constexpr const char* kRecordColumns =
    "id, finger, finger_id, block1, block2, block3, sha256, read_at, seen_at, firmware, run, "
    "sealed, blank";

}  // namespace

// A row of kRecordColumns, checked against its stored hash, or opened and
// checked against its row when sealed.
VaultRecord SqliteVault::RecordRow(sql::Stmt& s, const std::string& serial,
                                   bool sealed_vault) const {
  VaultRecord v;
  v.id = s.Integer(0);
  v.record.number = int(s.Integer(1));
  v.record.finger_id = s.Text(2);
  for (int b = 0; b < 3; ++b) v.record.blocks[size_t(b)] = s.Text(3 + b);
  v.sha256 = s.Text(6);
  v.read_at = s.Text(7);
  v.seen_at = s.Text(8);
  v.firmware = s.Text(9);
  v.run = s.Integer(10);
  const std::optional<std::string> payload = s.Blob(11);
  sealing_.Complete(v, serial, payload ? std::optional<std::string_view>(*payload) : std::nullopt,
                    s.Integer(12) == 1, sealed_vault);
  return v;
}

int64_t SqliteVault::AddRecord(const std::string& serial, const FingerRecord& r, int64_t run,
                               const std::string& read_at, const std::string& firmware) {
  const std::string hash = RecordHash(r);
  const bool blank = sealing::BlankBlocks(r.blocks);
  std::lock_guard lock(mutex_);
  sql::Transaction t(*db_);
  // Read in this transaction: a vault sealed by another program while a
  // backup runs gets nothing more in the clear from it.
  const sealing::Recipients to = LoadRecipients();
  std::optional<std::string> payload;
  if (!to.empty()) payload = sealing::RecordSealing::Seal(serial, r, hash, to);
  sql::Stmt(*db_, "UPDATE readers SET last_seen = ?2 WHERE serial = ?1 AND last_seen < ?2")
      .Bind(1, serial)
      .Bind(2, read_at)
      .Run();
  sql::Stmt newest(*db_, (std::string("SELECT ") + kRecordColumns +
                          " FROM records WHERE reader = ? AND finger = ? "
                          "ORDER BY seen_at DESC, id DESC LIMIT 1")
                             .c_str());
  newest.Bind(1, serial).Bind(2, r.number);
  if (newest.Step()) {
    const VaultRecord n = RecordRow(newest, serial, !to.empty());
    if (read_at >= n.seen_at) {
      // Read again unchanged: the stored record stands for this reading
      // too, and keeps the firmware it was first read under. A stored
      // record that no longer matches its hash does not: the fresh reading
      // replaces it as newest.
      // A sealed one unopened is taken by its hash, and sealed again from
      // this reading: a payload damaged since is replaced by what the
      // reader holds.
      if (n.sha256 == hash && n.intact) {
        sql::Stmt update(*db_,
                         "UPDATE records SET seen_at = ?1, sealed = coalesce(?3, sealed), "
                         "blank = ?4 WHERE id = ?2");
        update.Bind(1, read_at).Bind(2, n.id).Bind(4, blank ? 1 : 0);
        if (payload) update.BindBlob(3, *payload);
        update.Run();
        t.Commit();
        return n.id;
      }
    } else {
      // An older reading (an old file imported): already known when a
      // stored record of the same content spans its time.
      sql::Stmt known(*db_,
                      "SELECT id FROM records WHERE reader = ?1 AND finger = ?2 AND sha256 = ?3 "
                      "AND read_at <= ?4 AND seen_at >= ?4 LIMIT 1");
      known.Bind(1, serial).Bind(2, r.number).Bind(3, hash).Bind(4, read_at);
      if (known.Step()) {
        const int64_t id = known.Integer(0);
        t.Commit();
        return id;
      }
    }
  }
  sql::Stmt insert(*db_,
                   "INSERT INTO records (reader, finger, finger_id, block1, block2, block3, "
                   "sha256, read_at, seen_at, firmware, run, sealed, blank) VALUES (?, ?, ?, ?, "
                   "?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert.Bind(1, serial).Bind(2, r.number).Bind(7, hash).Bind(8, read_at).Bind(9, read_at);
  insert.Bind(10, firmware).Bind(11, run).Bind(13, blank ? 1 : 0);
  if (payload) {
    // Sealed: nothing of the content in the readable columns.
    insert.Bind(3, std::string()).Bind(4, std::string()).Bind(5, std::string());
    insert.Bind(6, std::string()).BindBlob(12, *payload);
  } else {
    insert.Bind(3, r.finger_id).Bind(4, r.blocks[0]).Bind(5, r.blocks[1]).Bind(6, r.blocks[2]);
    insert.BindNull(12);
  }
  insert.Run();
  const int64_t id = db_->LastInsertId();
  t.Commit();
  return id;
}

std::vector<VaultRecord> SqliteVault::LatestRecords(const std::string& serial) {
  std::lock_guard lock(mutex_);
  sql::Stmt s(*db_, (std::string("SELECT ") + kRecordColumns +
                     " FROM records r WHERE reader = ?1 AND id = (SELECT id FROM records "
                     "WHERE reader = ?1 AND finger = r.finger ORDER BY seen_at DESC, id DESC "
                     "LIMIT 1) ORDER BY finger")
                        .c_str());
  s.Bind(1, serial);
  const bool sealed_vault = !LoadRecipients().empty();
  std::vector<VaultRecord> out;
  while (s.Step()) out.push_back(RecordRow(s, serial, sealed_vault));
  return out;
}

VaultReader SqliteVault::ReaderRow(sql::Stmt& s) {
  VaultReader r;
  r.id = {s.Text(0), s.Text(1), s.Text(2)};
  r.name = s.Text(3);
  r.last_seen = s.Text(4);
  r.records = int(s.Integer(5));
  r.port = s.Text(6);
  r.settings = s.Text(7);
  return r;
}

namespace {
constexpr const char* kReaderColumns =
    "SELECT serial, address, firmware, name, last_seen, "
    "(SELECT count(DISTINCT finger) FROM records WHERE reader = serial), port, settings "
    "FROM readers ";
}

std::optional<VaultReader> SqliteVault::FindReader(const std::string& name_or_serial) {
  std::lock_guard lock(mutex_);
  for (const char* where : {"WHERE name = ?", "WHERE serial = ?"}) {
    sql::Stmt s(*db_, (std::string(kReaderColumns) + where).c_str());
    s.Bind(1, name_or_serial);
    if (s.Step()) return ReaderRow(s);
  }
  return std::nullopt;
}

std::vector<VaultReader> SqliteVault::Readers() {
  std::lock_guard lock(mutex_);
  sql::Stmt s(*db_, (std::string(kReaderColumns) + "ORDER BY coalesce(name, ''), serial").c_str());
  std::vector<VaultReader> out;
  while (s.Step()) out.push_back(ReaderRow(s));
  return out;
}

bool SqliteVault::WrittenAndVerified(const std::string& target, int finger,
                                     const std::string& sha256) {
  std::lock_guard lock(mutex_);
  sql::Stmt s(
      *db_, "SELECT 1 FROM pushes WHERE target = ? AND finger = ? AND sha256 = ? AND verified = 1");
  s.Bind(1, target).Bind(2, finger).Bind(3, sha256);
  return s.Step();
}

void SqliteVault::JournalPush(int64_t run, const std::string& target, const VaultRecord& record,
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

int SqliteVault::Pushes(const std::string& target) {
  std::lock_guard lock(mutex_);
  sql::Stmt s(*db_, "SELECT count(*) FROM pushes WHERE target = ?");
  s.Bind(1, target);
  return s.Step() ? int(s.Integer(0)) : 0;
}

sealing::Recipients SqliteVault::LoadRecipients() {
  sql::Stmt s(*db_, "SELECT recipient FROM recipients ORDER BY position");
  std::vector<std::string> texts;
  while (s.Step()) texts.push_back(s.Text(0));
  auto recipients = sealing::ParseRecipients(texts);
  if (!recipients)
    throw MakeVaultError(VaultFailure::Damaged, "a recipient it lists is not an age key");
  return std::move(*recipients);
}

sealing::Recipients SqliteVault::Recipients() {
  std::lock_guard lock(mutex_);
  return LoadRecipients();
}

void SqliteVault::UseIdentities(std::shared_ptr<const sealing::Identities> identities) {
  std::lock_guard lock(mutex_);
  sealing_.UseIdentities(std::move(identities));
}

int SqliteVault::SetRecipients(const sealing::Recipients& to) {
  if (to.empty()) throw VaultError(VaultFailure::Other, "a vault cannot be sealed to no recipient");
  std::lock_guard lock(mutex_);
  // What a change frees or overwrites is zeroed, not left in free space.
  db_->Exec("PRAGMA secure_delete = ON");
  int sealed = 0;
  {
    sql::Transaction t(*db_);
    const sealing::Recipients now = LoadRecipients();
    // Without identities a sealed vault can only be sealed to its own
    // recipients again: its sealed records stay as they are.
    const bool keep_sealed = !sealing_.CanOpen() && sealing::SameRecipients(now, to);
    if (!now.empty() && !sealing_.CanOpen() && !keep_sealed)
      throw MakeVaultError(VaultFailure::NeedsIdentity);
    std::vector<int64_t> ids;
    for (sql::Stmt s(*db_, "SELECT id FROM records ORDER BY id"); s.Step();)
      ids.push_back(s.Integer(0));
    sql::Stmt row(*db_,
                  "SELECT reader, finger, finger_id, block1, block2, block3, sha256, read_at, "
                  "sealed, blank FROM records WHERE id = ?");
    sql::Stmt update(*db_,
                     "UPDATE records SET sealed = ?2, blank = ?3, finger_id = '', block1 = '', "
                     "block2 = '', block3 = '' WHERE id = ?1");
    std::vector<std::string> refused;
    for (const int64_t id : ids) {
      row.Bind(1, id);
      if (!row.Step()) throw MakeVaultError(VaultFailure::Other, "a record went while sealing");
      const std::string serial = row.Text(0);
      VaultRecord v;
      v.record.number = int(row.Integer(1));
      v.record.finger_id = row.Text(2);
      for (int b = 0; b < 3; ++b) v.record.blocks[size_t(b)] = row.Text(3 + b);
      v.sha256 = row.Text(6);
      v.read_at = row.Text(7);
      const std::optional<std::string> payload = row.Blob(8);
      const bool blank = row.Integer(9) == 1;
      row.Reset();
      if (payload && keep_sealed) continue;
      std::string why;
      const std::optional<FingerRecord> content = sealing_.ContentToSealAgain(
          v, serial, payload ? std::optional<std::string_view>(*payload) : std::nullopt, blank,
          why);
      if (!content) {
        refused.push_back(sealing::RecordSealing::RefusedRowText(serial, v, why));
        continue;
      }
      update.Bind(1, id)
          .BindBlob(2, sealing::RecordSealing::Seal(serial, *content, v.sha256, to))
          .Bind(3, sealing::BlankBlocks(content->blocks) ? 1 : 0);
      update.Run();
      ++sealed;
    }
    if (!refused.empty()) {
      std::string all;
      for (const std::string& r : refused) all += (all.empty() ? "" : "; ") + r;
      throw VaultError(VaultFailure::RecordRefused,
                       std::to_string(refused.size()) +
                           (refused.size() == 1 ? " record" : " records") +
                           " refused; nothing was changed",
                       all);
    }
    db_->Exec("DELETE FROM recipients");
    sql::Stmt insert(*db_, "INSERT INTO recipients (position, recipient) VALUES (?, ?)");
    int position = 0;
    for (const std::string& text : sealing::RecipientTexts(to))
      insert.Bind(1, ++position).Bind(2, text).Run();
    t.Commit();
  }
  CleanUpAfterSealing();
  return sealed;
}

void SqliteVault::CleanUpAfterSealing() {
  // The records are sealed once committed; what the file held before may
  // still lie in freed pages, in page slack and in the log. VACUUM writes
  // the whole file anew (its temporary copy in memory, never in a file of
  // its own), and the checkpoint copies the log into the file and cuts the
  // log to nothing.
  try {
    db_->Exec("PRAGMA temp_store = MEMORY");
    db_->Exec("VACUUM");
    sql::Stmt checkpoint(*db_, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (checkpoint.Step() && checkpoint.Integer(0) != 0)
      throw VaultError(VaultFailure::Locked,
                       "the records are sealed, but another program is reading the vault, so "
                       "its log could not be emptied of what it held before; close that "
                       "program and run vault encrypt again with the same recipients");
  } catch (const VaultError& e) {
    if (e.kind() == VaultFailure::Locked && e.reason().rfind("the records are sealed", 0) == 0)
      throw;
    throw VaultError(e.kind(),
                     "the records are sealed, but the file could not be cleaned of what it held "
                     "before (" +
                         e.reason() + "); run vault encrypt again with the same recipients",
                     e.detail());
  }
}

}  // namespace tolvex::vault
