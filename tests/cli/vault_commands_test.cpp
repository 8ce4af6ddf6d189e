// vault export, import and list in virtual time against emulated readers:
// what an export carries of its run, blank records, old files imported
// late, and the words of the commands.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/backup_file.h"
#include "tests/cli/fleet_fixture.h"

namespace tolvex {
namespace {

using testing::FleetWorld;
using testing::SampleRecord;
using testing::StoreRecord;
using Strings = std::vector<std::string>;

constexpr int kExchangesPerRead = 7;  // ID, template open, four blocks, close

cli::BackupContents Read(const std::string& path) {
  std::ifstream in(path);
  return cli::ReadBackup(in);
}

std::vector<int> Fingers(const cli::BackupContents& c) {
  std::vector<int> out;
  for (const auto& r : c.records) out.push_back(r.record.number);
  return out;
}

class VaultCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& door1 = w.AddReader(1, "5A5A0001");
    for (int n : {1, 3, 4, 5, 6}) StoreRecord(door1, SampleRecord(n));  // 2 is empty
    w.AddReader(2, "5A5A0002");
    inv = w.Inventory({1, 2});
    vault = w.Path("site.db");
  }
  testing::CliRun Backup(const std::string& fingers) {
    return w.Run(
        {"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", fingers, "--only", "door-1"});
  }
  testing::CliRun Export(const std::string& file, Strings more = {}) {
    Strings args = {"vault", "export", "--vault", vault, "--reader", "door-1", "-o", file};
    args.insert(args.end(), more.begin(), more.end());
    return w.Run(args);
  }
  FleetWorld w;
  std::string inv, vault;
};

// A reader lost at finger 4 of 6: the export says what the run knew, and
// a restore of it warns as of any incomplete file.
TEST_F(VaultCommandsTest, AReaderCutShortExportsAsIncompleteAndRestoreWarns) {
  // The fleet identifies the reader (probe, version), opens it again for
  // its work (probe, version), then reads three fingers.
  w.GoSilentAfter(1, 4 + 3 * kExchangesPerRead);
  EXPECT_EQ(Backup("1-6").code, 1);
  w.Recover(1);
  const std::string file = w.Path("door-1.jsonl");
  auto r = Export(file);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("the file is marked incomplete"), std::string::npos) << r.out;
  const auto c = Read(file);
  EXPECT_EQ(c.end_failed, (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(c.end_complete, false);

  r = w.Run({"restore", file, "--com", "2", "--settings", "115200,e,8,1"});
  EXPECT_NE(r.err.find("warning: " + file + ": the backup could not read fingers 4, 5, 6"),
            std::string::npos)
      << r.err;

  r = w.Run({"vault", "list", "--vault", vault});
  EXPECT_NE(r.out.find("last backup incomplete (3 fingers not read)"), std::string::npos) << r.out;
  // Read whole again: the export is complete once more.
  ASSERT_EQ(Backup("1-6").code, 0);
  ASSERT_EQ(Export(file).code, 0);
  EXPECT_FALSE(Read(file).end_complete);
  EXPECT_TRUE(Read(file).end_failed.empty());
  r = w.Run({"vault", "list", "--vault", vault});
  EXPECT_NE(r.out.find("last backup complete"), std::string::npos) << r.out;
}

TEST_F(VaultCommandsTest, ExportLeavesBlankRecordsOutUnlessAskedAndNamesWhereItWasRead) {
  ASSERT_EQ(Backup("1-3").code, 0);
  const std::string file = w.Path("door-1.jsonl");
  auto r = Export(file);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(": 2 records, 1 blank left out"), std::string::npos) << r.out;
  auto c = Read(file);
  EXPECT_EQ(Fingers(c), (std::vector<int>{1, 3}));
  EXPECT_TRUE(cli::IncompleteBackupWarnings(c).empty());
  // The header is the reader's: where and how it was read, not its name.
  EXPECT_EQ(c.header.serial, "5A5A0001");
  EXPECT_EQ(c.header.port, "COM1");
  EXPECT_EQ(c.header.settings, "115200,e,8,1");
  EXPECT_EQ(c.header.address, "01");

  ASSERT_EQ(Export(file, {"--with-blank"}).code, 0);
  EXPECT_EQ(Fingers(Read(file)), (std::vector<int>{1, 2, 3}));

  // A reader of blank slots only: an empty file that still says when it
  // was read, so that it imports.
  ASSERT_EQ(w.Run({"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", "1-2", "--only",
                   "door-2"})
                .code,
            0);
  const std::string empty = w.Path("door-2.jsonl");
  r = w.Run({"vault", "export", "--vault", vault, "--reader", "door-2", "-o", empty});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(": 0 records, 2 blank left out"), std::string::npos) << r.out;
  EXPECT_EQ(Read(empty).header.created, "2026-12-15T06:00:00Z");
  r = w.Run({"vault", "import", empty, "--vault", w.Path("other.db")});
  EXPECT_EQ(r.code, 0) << r.err;
}

std::string OldFile(FleetWorld& w, const std::string& created, int fingers) {
  const std::string path = w.Path("old.jsonl");
  std::ofstream out(path);
  out << cli::HeaderLine({"5A5A0001", "07", "02.00-01", "COM9", "9600,n,8,1", created}) << "\n";
  for (int n = 1; n <= fingers; ++n) {
    FingerRecord r = SampleRecord(50 + n);
    r.number = n;
    out << cli::RecordLine(r) << "\n";
  }
  out << cli::EndLine(fingers, {}) << "\n";
  return path;
}

// A backup file of last January imported after today's backup: history,
// and the reader's identity stays today's.
TEST_F(VaultCommandsTest, AnOlderFileImportedLaterIsHistory) {
  ASSERT_EQ(Backup("1").code, 0);
  auto r = w.Run({"vault", "import", OldFile(w, "2026-01-01T00:00:00Z", 1), "--vault", vault});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("(serial 5A5A0001): 1 record"), std::string::npos) << r.out;
  const std::string file = w.Path("door-1.jsonl");
  ASSERT_EQ(Export(file).code, 0);
  const auto c = Read(file);
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0].record, SampleRecord(1));
  EXPECT_EQ(c.header.firmware, "03.60-01");
  EXPECT_EQ(c.header.address, "01");
  EXPECT_EQ(c.header.port, "COM1");
  r = w.Run({"vault", "list", "--vault", vault, "--json"});
  const auto door1 = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(door1["firmware"], "03.60-01");
  EXPECT_EQ(door1["last_run"]["kind"], "backup");
}

TEST_F(VaultCommandsTest, AFileWhoseTimeCannotOrderItIsRefused) {
  struct Row {
    const char* created;
    const char* words;
  };
  for (const Row& row : {Row{"", "is not a UTC time"}, Row{"yesterday", "is not a UTC time"},
                         Row{"2026-12-15 06:00:00", "is not a UTC time"},
                         Row{"2027-01-01T00:00:00Z", "is later than now"}}) {
    const auto r = w.Run({"vault", "import", OldFile(w, row.created, 1), "--vault", vault});
    EXPECT_EQ(r.code, 2) << row.created;
    EXPECT_NE(r.err.find(row.words), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(vault));
}

TEST(VaultWordsTest, AMistypedSubcommandGetsASuggestion) {
  struct Row {
    Strings args;
    const char* words;
  };
  FleetWorld w;
  for (const Row& row :
       {Row{{"vault", "lst", "--vault", "x.db"},
            "unknown command \"vault lst\"; did you mean "
            "\"vault list\"?"},
        Row{{"vault", "exprot"}, "did you mean \"vault export\"?"},
        Row{{"fleet", "bakup", "-i", "x.toml"}, "did you mean \"fleet backup\"?"},
        Row{{"vualt", "list"}, "unknown command \"vualt\"; did you mean \"vault\"?"}}) {
    const auto r = w.Run(row.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(row.words), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tolvex
