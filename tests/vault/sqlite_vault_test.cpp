// What only the SQLite file has: files refused before or as they are
// opened (a folder, garbage, a damaged index, a file cut short), another
// program's lock, the upgrade from the first schema, and the run's synced
// end. Hashes too. The behaviour every engine shares is in
// vault_behaviour_test.cpp.
#include "vault/sqlite/sqlite_vault.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "tests/cli/fleet_fixture.h"
#include "vault/sha256.h"

namespace tolvex {
namespace {

using Vault = vault::SqliteVault;
using vault::VaultError;
using vault::VaultFailure;
using vault::VaultRecord;

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(vault::Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(vault::Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks of padding.
  EXPECT_EQ(vault::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(VaultTest, RecordHashIgnoresTheCaseOfHexButNotTheFingerNumber) {
  FingerRecord a = testing::SampleRecord(3), b = a;
  for (char& c : b.blocks[1]) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(vault::RecordHash(a), vault::RecordHash(b));
  b.number = 4;
  EXPECT_NE(vault::RecordHash(a), vault::RecordHash(b));
}

constexpr const char* kSerial = "5A5A0001";

class VaultFileTest : public ::testing::Test {
 public:
  std::string Made() {
    Vault v(path, vault::Access::CreateIfMissing);
    v.SawReader({kSerial, "01", "03.60-01"}, "door-1", "2026-12-15T06:00:00Z");
    const int64_t run = v.BeginRun("backup", "2026-12-15T06:00:00Z");
    for (int n = 1; n <= 20; ++n)
      v.AddRecord(kSerial, testing::SampleRecord(n), run, "2026-12-15T06:00:01Z", "03.60-01");
    return path;
  }
  // The failure opening `file` throws; nullopt when it opens.
  std::optional<VaultError> Refusal(const std::string& file, int busy_ms = 50) {
    try {
      Vault v(file, vault::Access::Existing, busy_ms);
    } catch (const VaultError& e) {
      return e;
    }
    return std::nullopt;
  }
  void Sql(const std::string& sql) {
    vault::sql::Db db(path, vault::sql::Db::Mode::Create);
    db.Exec(sql);
  }
  testing::FleetWorld w;  // for its folder
  std::string path = w.Path("site.db");
};

// Each file the vault refuses on opening, by its kind and its words.
struct RefusedFile {
  const char* name;
  std::function<void(VaultFileTest&)> make;
  VaultFailure kind;
  const char* words;
};

class VaultRefusalTest : public VaultFileTest, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(VaultRefusalTest, IsNamedByItsKind) {
  GetParam().make(*this);
  const auto e = Refusal(path);
  ASSERT_TRUE(e) << "opened";
  EXPECT_EQ(e->kind(), GetParam().kind) << e->what();
  EXPECT_NE(std::string(e->what()).find(GetParam().words), std::string::npos) << e->what();
}

INSTANTIATE_TEST_SUITE_P(
    Files, VaultRefusalTest,
    ::testing::Values(
        RefusedFile{"Missing", [](VaultFileTest&) {}, VaultFailure::Missing,
                    "site.db: there is no vault there"},
        RefusedFile{"Folder", [](VaultFileTest& t) { std::filesystem::create_directory(t.path); },
                    VaultFailure::IsFolder, "site.db: the path is a folder, not a vault file"},
        RefusedFile{"Garbage",
                    [](VaultFileTest& t) {
                      std::ofstream(t.path, std::ios::binary) << std::string(4096, 'x');
                    },
                    VaultFailure::NotAVault, "file is not a database"},
        RefusedFile{"Empty", [](VaultFileTest& t) { std::ofstream(t.path) << ""; },
                    VaultFailure::NotAVault, "an empty database"},
        // An index that no longer matches its table: every page is sound,
        // only the integrity check sees it.
        RefusedFile{"IndexOutOfStep",
                    [](VaultFileTest& t) {
                      t.Made();
                      t.Sql(
                          "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
                          "replace(sql, '(reader, finger, id)', '(finger, reader, id)') "
                          "WHERE name = 'records_by_finger'");
                    },
                    VaultFailure::Damaged, "the vault is damaged"},
        RefusedFile{"CutShort",
                    [](VaultFileTest& t) {
                      t.Made();
                      {
                        vault::sql::Db db(t.path, vault::sql::Db::Mode::ReadWrite);
                        db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
                      }
                      std::filesystem::resize_file(t.path, std::filesystem::file_size(t.path) / 2);
                    },
                    VaultFailure::Damaged, "the vault is damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program holds the write lock past the busy time: refused when
// opening, a failure of the call when the vault was open already. Both
// are Locked, never an abort.
TEST_F(VaultFileTest, AVaultLockedByAnotherProgramIsNamedSo) {
  Made();
  Vault open(path, vault::Access::Existing, 50);
  {
    vault::sql::Db other(path, vault::sql::Db::Mode::ReadWrite);
    other.Exec("BEGIN EXCLUSIVE");
    const auto e = Refusal(path, 50);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), VaultFailure::Locked);
    EXPECT_EQ(e->reason(), "the vault is locked by another program");
    try {
      open.AddRecord(kSerial, testing::SampleRecord(30), 1, "2026-12-15T07:00:00Z", "03.60-01");
      ADD_FAILURE() << "written under another program's lock";
    } catch (const VaultError& e2) {
      EXPECT_EQ(e2.kind(), VaultFailure::Locked) << e2.what();
    }
    other.Exec("ROLLBACK");
  }
  // The lock gone, the same vault goes on.
  EXPECT_NO_THROW(
      open.AddRecord(kSerial, testing::SampleRecord(30), 1, "2026-12-15T07:00:00Z", "03.60-01"));
}

constexpr const char* kT1 = "2026-03-01T10:00:00Z";
constexpr const char* kT2 = "2026-06-01T10:00:00Z";
constexpr const char* kT3 = "2026-09-01T10:00:00Z";
constexpr const char* kOld = "03.60-01";
constexpr const char* kNew = "04.00-02";

FingerRecord Template(char which) {
  FingerRecord r = testing::SampleRecord(which == 'A' ? 1 : 2);
  r.number = 5;
  return r;
}

// The schema a vault of version 1 was made with, as such files hold it.
constexpr const char* kVersion1Schema = R"sql(
CREATE TABLE readers (serial TEXT PRIMARY KEY NOT NULL, address TEXT NOT NULL,
  firmware TEXT NOT NULL, name TEXT, last_seen TEXT NOT NULL);
CREATE TABLE runs (id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('backup', 'push', 'import')), started TEXT NOT NULL,
  ended TEXT, outcome TEXT);
CREATE TABLE records (id INTEGER PRIMARY KEY, reader TEXT NOT NULL REFERENCES readers (serial),
  finger INTEGER NOT NULL CHECK (finger BETWEEN 1 AND 1000), finger_id TEXT NOT NULL,
  block1 TEXT NOT NULL, block2 TEXT NOT NULL, block3 TEXT NOT NULL, sha256 TEXT NOT NULL,
  read_at TEXT NOT NULL, run INTEGER NOT NULL REFERENCES runs (id));
CREATE INDEX records_by_finger ON records (reader, finger, id);
CREATE TABLE pushes (id INTEGER PRIMARY KEY, run INTEGER NOT NULL REFERENCES runs (id),
  record INTEGER NOT NULL REFERENCES records (id), target TEXT NOT NULL REFERENCES readers (serial),
  finger INTEGER NOT NULL, sha256 TEXT NOT NULL, at TEXT NOT NULL,
  verified INTEGER NOT NULL CHECK (verified IN (0, 1)));
CREATE INDEX pushes_by_target ON pushes (target, finger, sha256);
PRAGMA application_id = 1414288984;
PRAGMA user_version = 1;
)sql";

TEST_F(VaultFileTest, AVersion1VaultIsUpgradedWithEverythingItHeld) {
  {
    vault::sql::Db db(path, vault::sql::Db::Mode::Create);
    db.Exec(kVersion1Schema);
    db.Exec("INSERT INTO readers VALUES ('5A5A0001', '01', '03.60-01', 'door-1', '" +
            std::string(kT2) + "'); INSERT INTO runs VALUES (1, 'backup', 't', 't', 'complete')");
    const FingerRecord a = Template('A'), b = Template('B');
    for (const auto& [rec, at] : {std::pair{a, kT1}, std::pair{b, kT2}}) {
      vault::sql::Stmt(db,
                       "INSERT INTO records (reader, finger, finger_id, block1, block2, block3, "
                       "sha256, read_at, run) VALUES ('5A5A0001', ?, ?, ?, ?, ?, ?, ?, 1)")
          .Bind(1, rec.number)
          .Bind(2, rec.finger_id)
          .Bind(3, rec.blocks[0])
          .Bind(4, rec.blocks[1])
          .Bind(5, rec.blocks[2])
          .Bind(6, vault::RecordHash(rec))
          .Bind(7, std::string(at))
          .Run();
    }
  }
  {
    Vault v(path, vault::Access::Existing);
    const auto latest = v.LatestRecords(kSerial);
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0].record, Template('B'));
    EXPECT_EQ(latest[0].firmware, "03.60-01");  // the reader's, as version 1 knew it
    EXPECT_TRUE(latest[0].intact);
    EXPECT_EQ(v.FindReader("door-1")->records, 1);
    // What version 2 adds works on the upgraded file.
    v.EndReaderRun(1, kSerial, true, {}, kT2);
    EXPECT_TRUE(v.LastReaderRun(kSerial));
    v.AddRecord(kSerial, Template('A'), 1, kT3, kNew);
    EXPECT_EQ(v.LatestRecords(kSerial)[0].firmware, kNew);
  }
  vault::sql::Db db(path, vault::sql::Db::Mode::ReadOnly);
  EXPECT_EQ(db.Integer("PRAGMA user_version"), Vault::kSchemaVersion);
}

// Version 3 marks each record blank or not without its content (a sealed
// vault needs the mark); an upgraded vault has it from its blocks, and
// stays clear.
TEST_F(VaultFileTest, AnUpgradedVaultKnowsItsBlankRecordsAndIsNotSealed) {
  {
    vault::sql::Db db(path, vault::sql::Db::Mode::Create);
    db.Exec(kVersion1Schema);
    db.Exec(
        "INSERT INTO readers VALUES ('5A5A0001', '01', '03.60-01', 'door-1', 't'); "
        "INSERT INTO runs VALUES (1, 'backup', 't', 't', 'complete')");
    FingerRecord blank = Template('A');
    blank.number = 2;
    for (std::string& b : blank.blocks) b = std::string(256, '0');
    FingerRecord half = blank;  // zeros but one: no empty slot
    half.number = 3;
    half.blocks[1][5] = '1';
    for (const FingerRecord& rec : {Template('A'), blank, half})
      vault::sql::Stmt(db,
                       "INSERT INTO records (reader, finger, finger_id, block1, block2, block3, "
                       "sha256, read_at, run) VALUES ('5A5A0001', ?, ?, ?, ?, ?, ?, 't', 1)")
          .Bind(1, rec.number)
          .Bind(2, rec.finger_id)
          .Bind(3, rec.blocks[0])
          .Bind(4, rec.blocks[1])
          .Bind(5, rec.blocks[2])
          .Bind(6, vault::RecordHash(rec))
          .Run();
  }
  Vault v(path, vault::Access::Existing);
  EXPECT_TRUE(v.Recipients().empty());
  const auto latest = v.LatestRecords(kSerial);
  ASSERT_EQ(latest.size(), 3u);  // fingers 2, 3 and 5
  EXPECT_TRUE(latest[0].blank);
  EXPECT_FALSE(latest[1].blank);
  EXPECT_FALSE(latest[2].blank);
  vault::sql::Db db(path, vault::sql::Db::Mode::ReadOnly);
  EXPECT_EQ(db.Integer("SELECT count(*) FROM records WHERE blank = 1"), 1);
}

// Counts the syncs of each kind of file through SQLite's file layer, so a
// test sees whether a commit reached the disk.
class SyncCounter {
 public:
  SyncCounter() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "tolvex-sync-counter";
    vfs_.pAppData = this;
    vfs_.xOpen = &Open;
    sqlite3_vfs_register(&vfs_, 1);
    instance_ = this;
  }
  ~SyncCounter() {
    sqlite3_vfs_unregister(&vfs_);
    instance_ = nullptr;
  }
  int WalSyncs() {
    std::lock_guard lock(mutex_);
    return wal_syncs_;
  }

 private:
  struct Opened {
    const sqlite3_io_methods* real;
    sqlite3_io_methods ours;
    bool wal;
  };
  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out_flags) {
    SyncCounter& self = *instance_;
    const int rc = self.real_->xOpen(self.real_, name, file, flags, out_flags);
    if (rc != SQLITE_OK || !file->pMethods) return rc;
    std::lock_guard lock(self.mutex_);
    auto& o = self.opened_[file];
    o = std::make_unique<Opened>();
    o->real = file->pMethods;
    o->ours = *file->pMethods;
    o->ours.xSync = &Sync;
    o->wal = (flags & SQLITE_OPEN_WAL) != 0;
    file->pMethods = &o->ours;
    return rc;
  }
  static int Sync(sqlite3_file* file, int flags) {
    SyncCounter& self = *instance_;
    const sqlite3_io_methods* real;
    {
      std::lock_guard lock(self.mutex_);
      const Opened& o = *self.opened_.at(file);
      real = o.real;
      if (o.wal) ++self.wal_syncs_;
    }
    return real->xSync(file, flags);
  }

  static inline SyncCounter* instance_ = nullptr;
  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
  std::mutex mutex_;
  std::map<sqlite3_file*, std::unique_ptr<Opened>> opened_;
  int wal_syncs_ = 0;
};

// A run's fingers are committed without a sync each (a power cut may take
// them back); its end is synced, and with it everything before.
TEST_F(VaultFileTest, TheRunsEndIsSyncedAndItsFingersAreNot) {
  SyncCounter syncs;
  Vault v(path, vault::Access::CreateIfMissing);
  v.SawReader({kSerial, "01", kOld}, "door-1", kT1);
  const int64_t run = v.BeginRun("backup", kT1);
  const int before = syncs.WalSyncs();
  for (int n = 1; n <= 5; ++n) v.AddRecord(kSerial, testing::SampleRecord(n), run, kT1, kOld);
  EXPECT_EQ(syncs.WalSyncs(), before);
  v.EndRun(run, "complete", kT1);
  EXPECT_GT(syncs.WalSyncs(), before);
  // And the next run's fingers go back to no sync each.
  const int after = syncs.WalSyncs();
  v.AddRecord(kSerial, testing::SampleRecord(6), run, kT1, kOld);
  EXPECT_EQ(syncs.WalSyncs(), after);
}

}  // namespace
}  // namespace tolvex
