// The vault's behaviour, the same on every engine: newest by the time read,
// readers that never move back in time, records changed behind the vault's
// back found by their hash, the reader's last run, the journal of pushes,
// the vault's own tables made once and another program's refused, and the
// whole vault copied from one engine into another.
#include <cstdio>
#include <map>
#include <thread>

#include "tests/vault/vault_backends.h"
#include "vault/sealing/sealed_record.h"

namespace tolvex::testing {

using vault::Access;
using vault::Vault;
using vault::VaultError;
using vault::VaultFailure;
using vault::VaultRecord;

FingerRecord SampleFinger(int n, int salt) {
  FingerRecord r;
  r.number = n;
  char id[17];
  std::snprintf(id, sizeof id, "%016X", 0x1000u + unsigned(n) + unsigned(salt) * 0x100000u);
  r.finger_id = id;
  for (size_t b = 0; b < 3; ++b) {
    std::string block;
    for (int i = 0; i < 64; ++i) {
      char four[5];
      std::snprintf(four, sizeof four, "%04X",
                    unsigned((n * 7 + salt * 977 + int(b) * 131 + i) & 0xFFFF));
      block += four;
    }
    r.blocks[b] = block;
  }
  return r;
}

std::string BackendName(const ::testing::TestParamInfo<const VaultBackend*>& info) {
  return info.param->name;
}

void VaultBehaviour::SetUp() {
  const std::string why = Backend().unavailable();
  if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why;
  ASSERT_EQ(why, "");
}

std::unique_ptr<Vault> VaultBehaviour::Open(const std::string& where, Access access,
                                            const std::string& station, int busy_ms) {
  return vault::OpenVault(where, access, busy_ms, station);
}

std::unique_ptr<Vault> VaultBehaviour::Fresh(const std::string& station) {
  where_ = Backend().fresh();
  return Open(where_, Access::CreateIfMissing, station);
}

namespace {

constexpr const char* kSerial = "5A5A0001";
constexpr const char* kT1 = "2026-03-01T10:00:00Z";
constexpr const char* kT2 = "2026-06-01T10:00:00Z";
constexpr const char* kT3 = "2026-09-01T10:00:00Z";
constexpr const char* kOld = "03.60-01";
constexpr const char* kNew = "04.00-02";

// Every row of a vault, as Dump gives them, in a form tests compare.
class Rows final : public vault::VaultRows {
 public:
  void Recipient(int position, const std::string& r) override {
    recipients.push_back(std::to_string(position) + "|" + r);
  }
  void Reader(const vault::VaultReader& r) override {
    readers.push_back(r.id.serial + "|" + r.id.address + "|" + r.id.firmware + "|" + r.name + "|" +
                      r.last_seen + "|" + r.port + "|" + r.settings);
  }
  void Run(const vault::RunRow& r) override {
    runs.push_back(std::to_string(r.id) + "|" + r.kind + "|" + r.started + "|" +
                   r.ended.value_or("(null)") + "|" + r.outcome.value_or("(null)") + "|" +
                   r.station);
  }
  void Record(const std::string& serial, const VaultRecord& v) override {
    records.push_back(std::to_string(v.id) + "|" + serial + "|" + std::to_string(v.record.number) +
                      "|" + v.record.finger_id + "|" + v.record.blocks[0] + v.record.blocks[1] +
                      v.record.blocks[2] + "|" + v.sha256 + "|" + v.read_at + "|" + v.seen_at +
                      "|" + v.firmware + "|" + std::to_string(v.run));
    ++records_of[serial];
  }
  void ReaderRunRow(const std::string& serial, const vault::ReaderRun& r) override {
    std::string failed;
    for (int n : r.failed) failed += std::to_string(n) + ",";
    reader_runs.push_back(std::to_string(r.run) + "|" + serial + "|" +
                          (r.complete ? "complete" : "incomplete") + "|" + failed + "|" + r.ended);
  }
  void Push(const vault::PushRow& p) override {
    pushes.push_back(std::to_string(p.id) + "|" + std::to_string(p.run) + "|" +
                     std::to_string(p.record) + "|" + p.target + "|" + std::to_string(p.finger) +
                     "|" + p.sha256 + "|" + p.at + "|" + (p.verified ? "1" : "0"));
  }
  bool operator==(const Rows& o) const {
    return readers == o.readers && runs == o.runs && records == o.records &&
           reader_runs == o.reader_runs && pushes == o.pushes;
  }

  std::vector<std::string> recipients, readers, runs, records, reader_runs, pushes;
  std::map<std::string, int> records_of;
};

Rows DumpOf(Vault& v) {
  Rows rows;
  v.Dump(rows);
  return rows;
}

// A record's history, step by step: when it was read, which template
// (A, B) and under which firmware.
struct Reading {
  const char* at;
  char which;
  const char* firmware;
};
struct HistoryCase {
  const char* name;
  std::vector<Reading> readings;
  char newest;
  const char* newest_firmware;
  const char* newest_read_at;
  int rows;
};

FingerRecord Template(char which) {
  return SampleFinger(5, which == 'A' ? 1 : 2);
}

const HistoryCase kHistories[] = {
    {"a later reading replaces", {{kT1, 'A', kOld}, {kT2, 'B', kOld}}, 'B', kOld, kT2, 2},
    // An old backup file imported after a newer reading: history.
    {"an older import is kept as history", {{kT2, 'B', kNew}, {kT1, 'A', kOld}}, 'B', kNew, kT2, 2},
    // Read again after a firmware upgrade: the template is the one made
    // under the old firmware.
    {"read again unchanged keeps its first firmware",
     {{kT1, 'A', kOld}, {kT2, 'A', kNew}},
     'A',
     kOld,
     kT1,
     1},
    {"an import inside a known span is not stored again",
     {{kT1, 'A', kOld}, {kT3, 'A', kOld}, {kT2, 'A', kOld}},
     'A',
     kOld,
     kT1,
     1},
    // A seen at T1 and T3, B imported from T2: A is still newest.
    {"other content imported inside a span",
     {{kT1, 'A', kOld}, {kT3, 'A', kOld}, {kT2, 'B', kOld}},
     'A',
     kOld,
     kT1,
     2},
    {"back to an earlier template",
     {{kT1, 'A', kOld}, {kT2, 'B', kOld}, {kT3, 'A', kNew}},
     'A',
     kNew,
     kT3,
     3},
    {"the same second goes by the order stored",
     {{kT1, 'A', kOld}, {kT1, 'B', kOld}},
     'B',
     kOld,
     kT1,
     2},
    {"the same old file imported twice",
     {{kT3, 'B', kNew}, {kT1, 'A', kOld}, {kT1, 'A', kOld}},
     'B',
     kNew,
     kT3,
     2},
};

// One vault, each case under a reader of its own.
TEST_P(VaultBehaviour, NewestIsByTheTimeRead) {
  auto v = Fresh();
  const int64_t run = v->BeginRun("backup", "2026-01-01T00:00:00Z");
  int i = 0;
  for (const HistoryCase& c : kHistories) {
    const std::string serial = "5A5A01" + std::to_string(10 + i++);
    v->SawReader({serial, "01", kOld}, "", "2026-01-01T00:00:00Z");
    for (const Reading& r : c.readings)
      v->AddRecord(serial, Template(r.which), run, r.at, r.firmware);
  }
  const Rows rows = DumpOf(*v);
  i = 0;
  for (const HistoryCase& c : kHistories) {
    SCOPED_TRACE(c.name);
    const std::string serial = "5A5A01" + std::to_string(10 + i++);
    const auto latest = v->LatestRecords(serial);
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0].record, Template(c.newest));
    EXPECT_EQ(latest[0].firmware, c.newest_firmware);
    EXPECT_EQ(latest[0].read_at, c.newest_read_at);
    EXPECT_TRUE(latest[0].intact);
    EXPECT_EQ(rows.records_of.count(serial) ? rows.records_of.at(serial) : 0, c.rows);
  }
}

TEST_P(VaultBehaviour, AReaderNeverMovesBackInTime) {
  auto v = Fresh();
  v->SawReader({kSerial, "02", kNew}, "door-1", kT2, "COM3", "19200,e,8,1");
  // An old file's header: older address, firmware and time; no name.
  v->SawReader({kSerial, "01", kOld}, "", kT1, "COM9", "9600,n,8,1");
  // An old sighting under another name does not take the name either.
  v->SawReader({kSerial, "01", kOld}, "door-9", kT1);
  auto r = v->FindReader(kSerial);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id.address, "02");
  EXPECT_EQ(r->id.firmware, kNew);
  EXPECT_EQ(r->name, "door-1");
  EXPECT_EQ(r->last_seen, kT2);
  EXPECT_EQ(r->port, "COM3");
  EXPECT_EQ(r->settings, "19200,e,8,1");
  // Last seen is when the reader last answered: its last record's read.
  const int64_t run = v->BeginRun("backup", kT2);
  v->AddRecord(kSerial, Template('A'), run, kT3, kNew);
  EXPECT_EQ(v->FindReader(kSerial)->last_seen, kT3);
  v->AddRecord(kSerial, Template('B'), run, kT1, kOld);
  EXPECT_EQ(v->FindReader(kSerial)->last_seen, kT3);
  // A reader that answered to the end of its run (blank slots, which are
  // not stored, included) was seen then; one cut short was not.
  v->EndReaderRun(run, kSerial, false, {9}, "2026-10-01T00:00:00Z");
  EXPECT_EQ(v->FindReader(kSerial)->last_seen, kT3);
  v->EndReaderRun(run, kSerial, true, {}, "2026-10-02T00:00:00Z");
  EXPECT_EQ(v->FindReader(kSerial)->last_seen, "2026-10-02T00:00:00Z");
  // A reader replaced at the door takes the name; by name, then by serial.
  v->SawReader({"5A5A0002", "01", kNew}, "door-1", "2026-10-03T00:00:00Z");
  EXPECT_EQ(v->FindReader("door-1")->id.serial, "5A5A0002");
  EXPECT_EQ(v->FindReader(kSerial)->name, "");
  const auto readers = v->Readers();
  ASSERT_EQ(readers.size(), 2u);
  EXPECT_EQ(readers[0].id.serial, kSerial);  // no name sorts first
  EXPECT_EQ(readers[0].records, 1);
  EXPECT_FALSE(v->FindReader("door-9"));
}

TEST_P(VaultBehaviour, ARecordChangedBehindTheVaultIsFoundAndAFreshReadingReplacesIt) {
  {
    auto v = Fresh();
    v->SawReader({kSerial, "01", kOld}, "door-1", kT1);
    const int64_t run = v->BeginRun("backup", kT1);
    for (int n = 1; n <= 8; ++n) v->AddRecord(kSerial, SampleFinger(n), run, kT1, kOld);
  }
  // A block changed behind the vault's back: the database stays sound,
  // the record's hash no longer fits.
  Backend().sql(where_, "UPDATE records SET block2 = replace(block2, '0', '1') WHERE finger = 7");
  auto v = Open(where_);
  std::vector<VaultRecord> latest = v->LatestRecords(kSerial);
  ASSERT_EQ(latest.size(), 8u);
  for (const VaultRecord& r : latest) EXPECT_EQ(r.intact, r.record.number != 7) << r.record.number;
  // The reader read again holds the record as it was: that reading is
  // stored anew and is newest, intact.
  const int64_t run = v->BeginRun("backup", kT2);
  v->AddRecord(kSerial, SampleFinger(7), run, kT2, kOld);
  latest = v->LatestRecords(kSerial);
  EXPECT_TRUE(latest[6].intact);
  EXPECT_EQ(latest[6].record, SampleFinger(7));
}

TEST_P(VaultBehaviour, AReadersLastRunIsItsNewestBackupOrImportByTime) {
  auto v = Fresh("east-1");
  v->SawReader({kSerial, "01", kOld}, "door-1", kT1);
  EXPECT_FALSE(v->LastReaderRun(kSerial));
  const int64_t backup = v->BeginRun("backup", kT2);
  v->EndReaderRun(backup, kSerial, false, {20, 21, 22}, kT2);
  // An old complete file imported later is not the reader's last run.
  const int64_t import = v->BeginRun("import", kT3);
  v->EndReaderRun(import, kSerial, true, {}, kT1);
  // Nor is a push to it.
  const int64_t push = v->BeginRun("push", kT3);
  v->EndReaderRun(push, kSerial, true, {}, kT3);
  const auto last = v->LastReaderRun(kSerial);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->run, backup);
  EXPECT_EQ(last->kind, "backup");
  EXPECT_FALSE(last->complete);
  EXPECT_EQ(last->failed, (std::vector<int>{20, 21, 22}));
  EXPECT_EQ(last->station, "east-1");
}

TEST_P(VaultBehaviour, TheJournalSaysWhatWasWrittenAndVerified) {
  auto v = Fresh();
  v->SawReader({kSerial, "01", kOld}, "door-1", kT1);
  v->SawReader({"5A5A0002", "02", kOld}, "door-2", kT1);
  const int64_t backup = v->BeginRun("backup", kT1);
  for (int n = 1; n <= 3; ++n) v->AddRecord(kSerial, SampleFinger(n), backup, kT1, kOld);
  const auto records = v->LatestRecords(kSerial);
  const int64_t push = v->BeginRun("push", kT2);
  v->JournalPush(push, "5A5A0002", records[0], true, kT2);
  v->JournalPush(push, "5A5A0002", records[1], false, kT2);
  EXPECT_TRUE(v->WrittenAndVerified("5A5A0002", 1, records[0].sha256));
  EXPECT_FALSE(v->WrittenAndVerified("5A5A0002", 2, records[1].sha256));  // not verified
  EXPECT_FALSE(v->WrittenAndVerified("5A5A0002", 1, records[1].sha256));  // other content
  EXPECT_FALSE(v->WrittenAndVerified(kSerial, 1, records[0].sha256));     // other target
  EXPECT_EQ(v->Pushes("5A5A0002"), 2);
  EXPECT_EQ(v->Pushes(kSerial), 0);
  v->EndRun(push, "complete", kT2);
}

TEST_P(VaultBehaviour, ARecordOfAnUnknownReaderIsRefused) {
  auto v = Fresh();
  const int64_t run = v->BeginRun("backup", kT1);
  EXPECT_THROW(v->AddRecord("FFFFFFFF", SampleFinger(1), run, kT1, kOld), VaultError);
  EXPECT_TRUE(v->LatestRecords("FFFFFFFF").empty());
  // The vault goes on after the refusal.
  v->SawReader({"FFFFFFFF", "01", kOld}, "", kT1);
  EXPECT_NO_THROW(v->AddRecord("FFFFFFFF", SampleFinger(1), run, kT1, kOld));
}

// A key pair for sealing, and the identities that open what it seals.
struct Key {
  age::X25519Identity identity = age::X25519Identity::Generate();
  vault::sealing::Recipients To() const { return {identity.Recipient()}; }
  std::shared_ptr<const vault::sealing::Identities> Opens() const {
    auto ids = std::make_shared<vault::sealing::Identities>();
    ids->push_back(*age::X25519Identity::Parse(identity.SecretText()));
    return ids;
  }
};

// A sealed vault keeps no finger ID or block in the clear; its records are
// known by hash and blank mark without a key, opened whole with one, and a
// payload moved to another row is refused there. Sealing a clear vault
// seals what it held, and a new set of recipients takes every record.
TEST_P(VaultBehaviour, ASealedVaultKeepsNothingInTheClearAndOpensOnlyWithItsKey) {
  const Key site, next;
  auto v = Fresh();
  v->SawReader({kSerial, "01", kOld}, "door-1", kT1);
  const int64_t run = v->BeginRun("backup", kT1);
  FingerRecord blank = SampleFinger(2);
  for (std::string& b : blank.blocks) b = std::string(256, '0');
  v->AddRecord(kSerial, SampleFinger(1), run, kT1, kOld);  // stored before sealing
  EXPECT_EQ(v->SetRecipients(site.To()), 1);
  EXPECT_EQ(v->Recipients().size(), 1u);
  v->AddRecord(kSerial, blank, run, kT1, kOld);
  v->AddRecord(kSerial, SampleFinger(3), run, kT1, kOld);
  v->AddRecord(kSerial, SampleFinger(3), run, kT2, kOld);  // read again unchanged
  const Rows rows = DumpOf(*v);
  ASSERT_EQ(rows.records.size(), 3u);
  for (const FingerRecord& r : {SampleFinger(1), SampleFinger(3)})
    for (const std::string& row : rows.records) {
      EXPECT_EQ(row.find(r.finger_id), std::string::npos) << row;
      EXPECT_EQ(row.find(r.blocks[1].substr(0, 64)), std::string::npos) << row;
    }

  // Without a key: by hash and blank mark alone.
  auto latest = v->LatestRecords(kSerial);
  ASSERT_EQ(latest.size(), 3u);
  for (const VaultRecord& r : latest) {
    EXPECT_TRUE(r.sealed);
    EXPECT_FALSE(r.has_content);
    EXPECT_EQ(r.blank, r.record.number == 2);
  }
  EXPECT_EQ(latest[2].sha256, vault::RecordHash(SampleFinger(3)));
  EXPECT_EQ(latest[2].seen_at, kT2);
  // With it: whole, each checked against its row.
  v->UseIdentities(site.Opens());
  latest = v->LatestRecords(kSerial);
  EXPECT_EQ(latest[0].record, SampleFinger(1));
  EXPECT_EQ(latest[1].record, blank);
  EXPECT_EQ(latest[2].record, SampleFinger(3));
  for (const VaultRecord& r : latest) EXPECT_TRUE(r.intact) << r.refused;

  // Sealed to a new set: the old key opens nothing now, the new one all.
  EXPECT_EQ(v->SetRecipients(next.To()), 3);
  latest = v->LatestRecords(kSerial);
  for (const VaultRecord& r : latest) EXPECT_FALSE(r.intact) << r.record.number;
  v->UseIdentities(next.Opens());
  latest = v->LatestRecords(kSerial);
  for (const VaultRecord& r : latest) EXPECT_TRUE(r.intact) << r.refused;

  // A payload moved to another finger's row is refused there, by its words.
  Backend().sql(where_,
                "UPDATE records SET sealed = (SELECT sealed FROM records WHERE finger = 1) "
                "WHERE finger = 3");
  latest = v->LatestRecords(kSerial);
  EXPECT_TRUE(latest[0].intact);
  EXPECT_FALSE(latest[2].intact);
  EXPECT_NE(latest[2].refused.find("was sealed for reader " + std::string(kSerial) + " finger 1"),
            std::string::npos)
      << latest[2].refused;
  // Sealing to others refuses it too, and changes nothing.
  const Rows before = DumpOf(*v);
  try {
    v->SetRecipients(site.To());
    ADD_FAILURE() << "sealed again over a moved payload";
  } catch (const VaultError& e) {
    EXPECT_EQ(e.kind(), VaultFailure::RecordRefused) << e.what();
  }
  EXPECT_TRUE(DumpOf(*v) == before);
  v->UseIdentities(nullptr);
  try {
    v->SetRecipients(site.To());
    ADD_FAILURE() << "sealed to others without a key";
  } catch (const VaultError& e) {
    EXPECT_EQ(e.kind(), VaultFailure::NeedsIdentity) << e.what();
  }
}

// Each place the vault refuses on opening, by its kind and its words.
TEST_P(VaultBehaviour, PlacesThatAreNotVaultsAreRefusedByKind) {
  struct Case {
    const char* name;
    std::function<void(const std::string& where)> make;
    VaultFailure kind;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"unused, opened as existing", [](const std::string&) {}, Backend().unused_place, ""},
      {"another program's tables",
       [&](const std::string& where) { Backend().sql(where, "CREATE TABLE other (a INTEGER)"); },
       VaultFailure::NotAVault, "not a tolvex vault"},
      {"a newer schema",
       [&](const std::string& where) {
         Open(where, Access::CreateIfMissing);
         Backend().sql(where, Backend().newer_schema_sql);
       },
       VaultFailure::NewerSchema,
       "schema version 7; this tolvex knows versions up to " +
           std::to_string(Backend().schema_version)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string where = Backend().fresh();
    c.make(where);
    for (Access access : {Access::Existing, Access::CreateIfMissing}) {
      if (c.kind == Backend().unused_place && access == Access::CreateIfMissing) continue;
      try {
        Open(where, access);
        ADD_FAILURE() << "opened";
      } catch (const VaultError& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
      }
    }
  }
}

// Several stations opening one new vault at once: one makes the tables,
// the others wait for it and find them made.
TEST_P(VaultBehaviour, StationsOpeningANewVaultAtOnceAllSucceed) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string where = Backend().fresh();
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < failures.size(); ++i)
      threads.emplace_back([&, i] {
        try {
          vault::OpenVault(where, Access::CreateIfMissing, 10000, "s" + std::to_string(i));
        } catch (const VaultError& e) {
          failures[i] = e.what();
        }
      });
    for (auto& t : threads) t.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "") << "attempt " << attempt;
  }
}

}  // namespace
}  // namespace tolvex::testing
