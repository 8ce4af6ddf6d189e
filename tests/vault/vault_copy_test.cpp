// A whole vault copied from one engine into another, either way: every
// row as it was (ids, damaged records and the journal included), new rows
// after the copied ones, and never into a vault that holds anything.
#include <map>

#include "tests/vault/vault_backends.h"
#include "vault/sealing/sealed_record.h"

namespace tolvex::testing {
namespace {

using vault::Access;
using vault::Vault;
using vault::VaultError;
using vault::VaultFailure;

// Every row, in a form to compare.
class Rows final : public vault::VaultRows {
 public:
  // Recipients carry their position, so a copy that reorders them compares unequal.
  void Recipient(int position, const std::string& r) override {
    rows.push_back("recipient " + std::to_string(position) + "|" + r);
  }
  // Each row is prefixed by its table, so rows of different tables can never match one another.
  void Reader(const vault::VaultReader& r) override {
    rows.push_back("reader " + r.id.serial + "|" + r.id.address + "|" + r.id.firmware + "|" +
                   r.name + "|" + r.last_seen + "|" + r.port + "|" + r.settings);
  }
  // A run that never ended prints "(null)" twice; MakeHistory leaves two such runs, the second
  // backup and the import, and the copy must keep them unended.
  void Run(const vault::RunRow& r) override {
    rows.push_back("run " + std::to_string(r.id) + "|" + r.kind + "|" + r.started + "|" +
                   r.ended.value_or("(null)") + "|" + r.outcome.value_or("(null)") + "|" +
                   r.station);
  }
  // Unlike the behaviour table's rows, this one adds the blank mark, the sealed payload and a
  // damaged mark, so equal rows mean sealed bytes copied exactly and damage carried over.
  void Record(const std::string& serial, const vault::VaultRecord& v) override {
    rows.push_back("record " + std::to_string(v.id) + "|" + serial + "|" +
                   std::to_string(v.record.number) + "|" + v.record.finger_id + "|" +
                   v.record.blocks[0] + v.record.blocks[1] + v.record.blocks[2] + "|" + v.sha256 +
                   "|" + v.read_at + "|" + v.seen_at + "|" + v.firmware + "|" +
                   std::to_string(v.run) + "|" + (v.blank ? "blank" : "") + "|" + v.sealed_bytes +
                   (v.intact ? "" : "|damaged"));
  }
  // Failed slots are joined with a trailing comma: {5, 6} prints "5,6," and an empty list prints
  // nothing.
  void ReaderRunRow(const std::string& serial, const vault::ReaderRun& r) override {
    std::string failed;
    for (int n : r.failed) failed += std::to_string(n) + ",";
    rows.push_back("reader run " + std::to_string(r.run) + "|" + serial + "|" +
                   (r.complete ? "complete" : "incomplete") + "|" + failed + "|" + r.ended);
  }
  // The push row keeps the id of the record it sent, so a copy must keep record ids for these rows
  // to match.
  void Push(const vault::PushRow& p) override {
    rows.push_back("push " + std::to_string(p.id) + "|" + std::to_string(p.run) + "|" +
                   std::to_string(p.record) + "|" + p.target + "|" + std::to_string(p.finger) +
                   "|" + p.sha256 + "|" + p.at + "|" + (p.verified ? "1" : "0"));
  }
  // Rows are kept in the order Dump reports them, so equal vectors mean the same rows in the same
  // order.
  std::vector<std::string> rows;
};

std::vector<std::string> RowsOf(Vault& v) {
  Rows rows;
  v.Dump(rows);
  return rows.rows;
}

// A history with something of every kind: two stations' runs, a record
// read again, an old file imported, a run that never ended, pushes, a
// reader without a name, and a record changed behind the vault's back.
void MakeHistory(const VaultBackend& backend, const std::string& where) {
  {
    // Two handles on one place under different station names; east makes the tables, so it must
    // open before west opens as existing.
    auto east = vault::OpenVault(where, Access::CreateIfMissing, 1000, "east-1");
    auto west = vault::OpenVault(where, Access::Existing, 1000, "west-2");
    east->SawReader({"5A5A0001", "01", "03.60-01"}, "door-1", "2026-03-01T10:00:00Z", "COM3",
                    "19200,e,8,1");
    // The second reader has no name, port or settings.
    west->SawReader({"5A5A0002", "02", "03.60-01"}, "", "2026-03-01T10:00:00Z");
    // East's backup: four records, then the reader's run cut short with slots 5 and 6 failed, then
    // the run ended with an outcome.
    const int64_t b1 = east->BeginRun("backup", "2026-03-01T10:00:00Z");
    for (int n = 1; n <= 4; ++n)
      east->AddRecord("5A5A0001", SampleFinger(n), b1, "2026-03-01T10:00:01Z", "03.60-01");
    east->EndReaderRun(b1, "5A5A0001", false, {5, 6}, "2026-03-01T10:00:02Z");
    east->EndRun(b1, "some readers failed", "2026-03-01T10:00:03Z");
    // West's backup never ends; finger 1 is read again unchanged under new firmware, finger 2
    // under a second template.
    const int64_t b2 = west->BeginRun("backup", "2026-06-01T10:00:00Z");
    west->AddRecord("5A5A0001", SampleFinger(1), b2, "2026-06-01T10:00:01Z", "04.00-02");
    west->AddRecord("5A5A0001", SampleFinger(2, 9), b2, "2026-06-01T10:00:01Z", "04.00-02");
    west->AddRecord("5A5A0002", SampleFinger(7), b2, "2026-06-01T10:00:01Z", "03.60-01");
    // An import dated before every other reading, so its finger 3 template is history, not newest.
    const int64_t import = west->BeginRun("import", "2026-06-02T10:00:00Z");
    west->AddRecord("5A5A0001", SampleFinger(3, 4), import, "2026-01-01T00:00:00Z", "03.60-01");
    west->EndReaderRun(import, "5A5A0001", true, {}, "2026-01-01T00:00:00Z");
    // Two of the reader's newest records are journaled as pushes to the second reader, one
    // verified and one not.
    const auto source = west->LatestRecords("5A5A0001");
    const int64_t push = east->BeginRun("push", "2026-06-03T10:00:00Z");
    east->JournalPush(push, "5A5A0002", source[0], true, "2026-06-03T10:00:01Z");
    east->JournalPush(push, "5A5A0002", source[1], false, "2026-06-03T10:00:02Z");
    east->EndRun(push, "complete", "2026-06-03T10:00:03Z");
  }
  // Run after the brace has closed both handles; block3 of finger 4, stored only once, no longer
  // fits its hash.
  backend.sql(where, "UPDATE records SET block3 = replace(block3, '0', '1') WHERE finger = 4");
}

// Engines are given as accessor functions, called only once a case runs.
struct CopyCase {
  const char* name;
  const VaultBackend& (*from)();
  const VaultBackend& (*to)();
};

class VaultCopy : public ::testing::TestWithParam<CopyCase> {
 protected:
  // Both engines are checked: a reason starting "skip: " skips the case, any other non-empty
  // reason fails it.
  void SetUp() override {
    for (auto backend : {GetParam().from, GetParam().to}) {
      const std::string why = backend().unavailable();
      if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why;
      ASSERT_EQ(why, "");
    }
  }
};

TEST_P(VaultCopy, CopiesEveryRowAsItWas) {
  const VaultBackend& from = GetParam().from();
  const VaultBackend& to = GetParam().to();
  // Two fresh places; PostgresToPostgres gets two databases on one server.
  const std::string a = from.fresh(), b = to.fresh();
  MakeHistory(from, a);
  auto source = vault::OpenVault(a, Access::Existing, 1000, "north-3");
  auto target = vault::OpenVault(b, Access::CreateIfMissing, 1000, "north-3");
  {
    // Dump feeds the loader as its row sink, and nothing is kept without Commit; the scope ends
    // the loader before anything is compared.
    auto load = target->Load();
    source->Dump(*load);
    load->Commit();
  }
  const auto rows = RowsOf(*source);
  // Guards against two empty dumps comparing equal: two readers, four runs, seven records (finger
  // 1's unchanged reading adds none), two reader runs and two pushes make seventeen.
  ASSERT_GT(rows.size(), 15u);
  EXPECT_EQ(RowsOf(*target), rows);
  // Newest records are compared as read back, so the intact check recomputes hashes on the target,
  // not just copied text.
  for (const char* serial : {"5A5A0001", "5A5A0002"}) {
    const auto want = source->LatestRecords(serial), got = target->LatestRecords(serial);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].record, want[i].record);
      EXPECT_EQ(got[i].intact, want[i].intact);
    }
    EXPECT_EQ(target->Pushes(serial), source->Pushes(serial));
  }
  // Index 3 is finger 4, the record changed through SQL at the end of MakeHistory.
  EXPECT_FALSE(target->LatestRecords("5A5A0001")[3].intact);  // damaged stays damaged
  EXPECT_EQ(target->FindReader("door-1")->id.serial, "5A5A0001");
  // New rows go on after the copied ones.
  const int64_t next = target->BeginRun("backup", "2026-07-01T00:00:00Z");
  // Four runs were copied, so a new run id above 3 shows the target's counter moved past the
  // copied ids.
  EXPECT_GT(next, 3);
  const int64_t id =
      target->AddRecord("5A5A0002", SampleFinger(8), next, "2026-07-01T00:00:01Z", "03.60-01");
  // Seven records were copied; the new one must number past them.
  EXPECT_GT(id, 7);

  // A vault that holds anything is never copied into, and keeps what it held.
  const auto before = RowsOf(*target);
  // The refusal may come from Load, Dump or Commit; the try covers all three.
  try {
    auto load = target->Load();
    source->Dump(*load);
    load->Commit();
    ADD_FAILURE() << "copied into a vault that holds runs";
  } catch (const VaultError& e) {
    EXPECT_EQ(e.kind(), VaultFailure::NotEmpty) << e.what();
  }
  // The refused copy changed nothing already held.
  EXPECT_EQ(RowsOf(*target), before);
}

// Sealed records go as their payloads, with the recipients: the copy opens
// none of them, and they open on the other engine with the same key.
TEST_P(VaultCopy, ASealedVaultArrivesSealedAndOpensThereWithItsKey) {
  const VaultBackend& from = GetParam().from();
  const VaultBackend& to = GetParam().to();
  const std::string a = from.fresh(), b = to.fresh();
  MakeHistory(from, a);
  const age::X25519Identity key = age::X25519Identity::Generate();
  auto opens = std::make_shared<vault::sealing::Identities>();
  opens->push_back(*age::X25519Identity::Parse(key.SecretText()));
  auto source = vault::OpenVault(a, Access::Existing, 1000, "north-3");
  // The damaged record is refused by sealing: take it out of the way first.
  from.sql(a, "DELETE FROM pushes; DELETE FROM records WHERE finger = 4");
  // Returns how many records were sealed; six remain after finger 4's row is deleted.
  ASSERT_GT(source->SetRecipients({key.Recipient()}), 3);
  auto target = vault::OpenVault(b, Access::CreateIfMissing, 1000, "north-3");
  {
    auto load = target->Load();
    source->Dump(*load);
    load->Commit();
  }
  // Rows include the sealed payloads, so equality means the payloads arrived byte for byte.
  const auto rows = RowsOf(*target);
  EXPECT_EQ(rows, RowsOf(*source));
  EXPECT_EQ(target->Recipients().size(), 1u);
  // No row on the target holds the start of a clear block.
  for (const std::string& row : rows)
    EXPECT_EQ(row.find(SampleFinger(1).blocks[0].substr(0, 64)), std::string::npos) << row;
  // Until identities are given, neither vault opens any record.
  source->UseIdentities(opens);
  target->UseIdentities(opens);
  const auto want = source->LatestRecords("5A5A0001"), got = target->LatestRecords("5A5A0001");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].intact) << got[i].refused;
    EXPECT_EQ(got[i].record, want[i].record);
  }
  // Index 0 is finger 1, which opens to its original clear record.
  EXPECT_EQ(got[0].record, SampleFinger(1));
}

TEST_P(VaultCopy, ACopyThatFailsPartwayLeavesTheTargetEmpty) {
  const VaultBackend& from = GetParam().from();
  const VaultBackend& to = GetParam().to();
  const std::string a = from.fresh(), b = to.fresh();
  MakeHistory(from, a);
  auto source = vault::OpenVault(a, Access::Existing, 1000, "north-3");
  auto target = vault::OpenVault(b, Access::CreateIfMissing, 1000, "north-3");
  // A push that refers to a record the copy never gave: the target's own
  // checks refuse it, and nothing of the copy stays.
  class Broken final : public vault::VaultRows {
   public:
    // Holds a reference to the loader, which is made before Broken and outlives it.
    explicit Broken(vault::VaultLoad& load) : load_(load) {}
    void Recipient(int position, const std::string& r) override { load_.Recipient(position, r); }
    void Reader(const vault::VaultReader& r) override { load_.Reader(r); }
    void Run(const vault::RunRow& r) override { load_.Run(r); }
    // Every record is dropped, so the pushes refer to record ids the target never received.
    void Record(const std::string&, const vault::VaultRecord&) override {}
    void ReaderRunRow(const std::string& s, const vault::ReaderRun& r) override {
      load_.ReaderRunRow(s, r);
    }
    void Push(const vault::PushRow& p) override { load_.Push(p); }

   private:
    vault::VaultLoad& load_;
  };
  // The loader is destroyed without a committed copy, whether Push or Commit throws.
  EXPECT_THROW(
      {
        auto load = target->Load();
        Broken broken(*load);
        source->Dump(broken);
        load->Commit();
      },
      VaultError);
  // Not even the readers or runs given before the failure stay.
  EXPECT_TRUE(RowsOf(*target).empty());
}

// Each case copies from its first engine into its second; the case's name is CopyCase::name.
INSTANTIATE_TEST_SUITE_P(
    Engines, VaultCopy,
    ::testing::Values(CopyCase{"SqliteToPostgres", &SqliteBackend, &PostgresBackend},
                      CopyCase{"PostgresToSqlite", &PostgresBackend, &SqliteBackend},
                      CopyCase{"PostgresToPostgres", &PostgresBackend, &PostgresBackend}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::testing
