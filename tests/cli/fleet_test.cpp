// Fleet commands and the vault in virtual time: several emulated readers,
// each on its own line and thread, and a real SQLite file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/backup_file.h"
#include "tests/cli/fleet_fixture.h"
#include "vault/sqlite/sqlite_db.h"
#include "vault/sqlite/sqlite_vault.h"

namespace tolvex {
namespace {

using testing::FleetWorld;
using testing::JsonLines;
using testing::SampleRecord;
using testing::Site;
using testing::StoreRecord;
using Strings = std::vector<std::string>;
using nlohmann::json;

// Seven exchanges per finger, as the trailing comment lists them; the fault counts in the tests
// below are built from this value.
constexpr int kExchangesPerRead = 7;  // ID, template open, four blocks, close
// Writing one finger is also counted as seven exchanges.
constexpr int kExchangesPerWrite = 7;
// Every reader is identified first (probe and version), then opened again
// for its work.
constexpr int kIdentify = 2, kBeforeWork = 2 * kIdentify;

// Each record written sets its finger ID once ("I01O").
size_t Writes(const Strings& heard) {
  // rfind from position 0 can match only at the start, so this is a prefix test.
  return size_t(std::count_if(heard.begin(), heard.end(),
                              [](const std::string& c) { return c.rfind("I01O", 0) == 0; }));
}

TEST(FleetBackupTest, EveryReaderIntoTheVaultAndOneFailingMidwayStopsOnlyItself) {
  FleetWorld w;
  // Three readers with six fingers each. COM2 is then set to answer 4 + 4 × 7 = 32 exchanges,
  // which covers its identification and four fingers.
  Site(w, 3, 6);
  // COM2 goes silent after its probes, versions and four fingers.
  w.GoSilentAfter(2, kBeforeWork + 4 * kExchangesPerRead);
  const std::string inv = w.Inventory({1, 2, 3}), vault = w.Path("site.db");
  const auto r =
      w.Run({"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", "1-6", "--json"});
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  const auto lines = JsonLines(r.out);
  // Three reader lines in port order, then one summary line.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0]["reader"], "door-1");
  EXPECT_EQ(lines[0]["records"], 6);
  EXPECT_EQ(lines[0]["complete"], true);
  EXPECT_EQ(lines[1]["reader"], "door-2");
  EXPECT_EQ(lines[1]["complete"], false);
  EXPECT_EQ(lines[1]["records"], 4);
  EXPECT_EQ(lines[1]["error"], "the reader stopped answering");
  EXPECT_EQ(lines[2]["records"], 6);
  EXPECT_EQ(lines[3]["failed"], 1);
  EXPECT_EQ(lines[3]["exit"], 1);

  // Every record read is in the vault, each reader's own.
  vault::SqliteVault v(vault, vault::Access::Existing);
  for (int p : {1, 2, 3}) {
    const auto records = v.LatestRecords("5A5A000" + std::to_string(p));
    // door-2 keeps the four fingers it read before it fell silent.
    ASSERT_EQ(records.size(), p == 2 ? 4u : 6u) << p;
    // records[2] is finger 3, whose seed is 3 + 100 × p, for example 203 on door-2, as Site made
    // it.
    FingerRecord expected = SampleRecord(3 + 100 * p);
    expected.number = 3;
    EXPECT_EQ(records[2].record, expected);
    EXPECT_EQ(records[2].sha256, vault::RecordHash(expected));
  }
  // The vault resolves the inventory name door-2 to the reader's serial.
  EXPECT_EQ(v.FindReader("door-2")->id.serial, "5A5A0002");
}

TEST(FleetBackupTest, ProgressIsALinePerReaderOnATerminalAndNothingIntoAPipe) {
  FleetWorld w;
  Site(w, 2, 3);
  const std::string inv = w.Inventory({1, 2});
  const Strings backup = {"fleet",   "backup",          "-i",        inv,
                          "--vault", w.Path("site.db"), "--fingers", "1-3"};
  auto r = w.Run(backup);
  ASSERT_EQ(r.code, 0) << r.err;
  // With err_is_terminal false, no progress lines are written at all.
  EXPECT_EQ(r.err, "");
  w.err_is_terminal = true;
  r = w.Run(backup);
  ASSERT_EQ(r.code, 0) << r.err;
  // Each redraw goes back up over both lines; the last state of each
  // reader is its own, then the board is cleared for the report.
  EXPECT_NE(r.err.find("\x1b[2A"), std::string::npos);
  for (const char* name : {"door-1", "door-2"}) {
    // The last occurrence of the name is that reader's final state.
    const size_t last = r.err.rfind(name);
    ASSERT_NE(last, std::string::npos) << name;
    const std::string line = r.err.substr(last, r.err.find('\n', last) - last);
    EXPECT_NE(line.find("3/3"), std::string::npos) << line;
    EXPECT_NE(line.find("/s  done"), std::string::npos) << line;
  }
  // The last eight bytes are cursor up two (four bytes), a carriage return (one) and erase to end
  // of screen (three), which clears the board before the report.
  EXPECT_EQ(r.err.substr(r.err.size() - 8), "\x1b[2A\r\x1b[J");
}

TEST(FleetBackupTest, AStopKeepsWhatWasReadAndEndsTheRunAsInterrupted) {
  FleetWorld w;
  Site(w, 2, 6);
  const std::string inv = w.Inventory({1, 2}), vault = w.Path("site.db");
  // One worker, so the checks come in order: as each reader is
  // identified, as door-1's work starts, then before each of its fingers:
  // five fingers are read.
  w.stop_after_checks = 3 + 5;
  // The ninth check returns true, so the run stops before door-1's sixth finger and door-2's work.
  const auto r =
      w.Run({"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", "1-6", "--jobs", "1"});
  EXPECT_EQ(r.code, 130) << r.err << r.out;
  vault::SqliteVault v(vault, vault::Access::Existing);
  // Across both readers, the total equals the five fingers read before the stop.
  EXPECT_EQ(v.LatestRecords("5A5A0001").size() + v.LatestRecords("5A5A0002").size(), 5u);
  vault::sql::Db db(vault, vault::sql::Db::Mode::ReadOnly);
  EXPECT_EQ(db.Text("SELECT outcome FROM runs"), "interrupted");
}

TEST(FleetBackupTest, AnUnchangedRecordIsKeptOnceAndTheNewestWins) {
  FleetWorld w;
  Site(w, 1, 2);
  const std::string inv = w.Inventory({1}), vault = w.Path("site.db");
  const Strings backup = {"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", "1-2"};
  ASSERT_EQ(w.Run(backup).code, 0);
  // Seed 900 differs from the 102 that Site gave finger 2, so the second run sees a changed
  // record.
  FingerRecord changed = SampleRecord(900);
  changed.number = 2;
  StoreRecord(w.Reader(1), changed);
  ASSERT_EQ(w.Run(backup).code, 0);
  vault::SqliteVault v(vault, vault::Access::Existing);
  const auto records = v.LatestRecords("5A5A0001");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].record, changed);
  // Finger 1 from the first run, finger 2 from the second: three rows.
  EXPECT_EQ(records[0].run, 1);
  EXPECT_EQ(records[1].run, 2);
}

TEST(FleetBackupTest, ExportEqualsTheReadersOwnBackupAndImportsBack) {
  FleetWorld w;
  Site(w, 2, 3);
  const std::string inv = w.Inventory({1, 2}), vault = w.Path("site.db");
  ASSERT_EQ(w.Run({"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", "1-3"}).code, 0);
  const std::string exported = w.Path("door-2.jsonl");
  auto r = w.Run({"vault", "export", "--vault", vault, "--reader", "door-2", "-o", exported});
  ASSERT_EQ(r.code, 0) << r.err;
#ifndef _WIN32
  // A file that cannot be written is a failure with the system's reason.
  const auto full =
      w.Run({"vault", "export", "--vault", vault, "--reader", "door-2", "-o", "/dev/full"});
  // Writes to /dev/full fail with ENOSPC, and that system reason must appear in the message.
  EXPECT_EQ(full.code, 2);
  EXPECT_NE(full.err.find("/dev/full: No space left on device"), std::string::npos) << full.err;
#endif

  std::ifstream in(exported);
  const cli::BackupContents c = cli::ReadBackup(in);
  ASSERT_FALSE(c.fatal) << *c.fatal;
  EXPECT_TRUE(c.ended);
  EXPECT_EQ(c.header.serial, "5A5A0002");
  EXPECT_EQ(c.header.firmware, "03.60-01");
  ASSERT_EQ(c.records.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    // door-2's records were seeded n + 200 by Site.
    FingerRecord expected = SampleRecord(n + 200);
    expected.number = n;
    EXPECT_EQ(c.records[size_t(n - 1)].record, expected);
  }

  // Into a vault of its own, and out again: the same records.
  const std::string other = w.Path("other.db"), again = w.Path("again.jsonl");
  r = w.Run({"vault", "import", exported, "--vault", other});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(w.Run({"vault", "export", "--vault", other, "--reader", "5A5A0002", "-o", again}).code,
            0);
  std::ifstream a(exported), b(again);
  std::string la, lb;
  std::getline(a, la), std::getline(b, lb);  // the headers name the reader differently
  while (std::getline(a, la) && std::getline(b, lb)) EXPECT_EQ(la, lb);

  r = w.Run({"vault", "list", "--vault", vault, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = JsonLines(r.out);
  // Two reader lines and a summary line; the summary's 6 is the three records of each reader.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0]["name"], "door-1");
  EXPECT_EQ(lines[1]["records"], 3);
  EXPECT_EQ(lines[2]["records"], 6);
}

class FleetPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three readers with no fingers stored; door-1 then gets five records, seeded 1 to 5.
    Site(w, 3, 0);
    for (int n = 1; n <= 5; ++n) StoreRecord(w.Reader(1), SampleRecord(n));
    inv = w.Inventory({1, 2, 3});
    vault = w.Path("site.db");
    // With --skip-blank, the blank fingers 6-8 are left out of the vault.
    ASSERT_EQ(w.Run({"fleet", "backup", "-i", inv, "--vault", vault, "--only", "door-1",
                     "--fingers", "1-8", "--skip-blank"})
                  .code,
              0);
    // The backup's commands are cleared, so each test counts only its own.
    for (int p : {1, 2, 3}) w.ClearHeard(p);
  }
  // Pushes door-1's records to door-2 and door-3 as JSON lines; extra options are appended at the
  // end.
  Strings Push(Strings more = {}) {
    Strings args = {"fleet",   "push",          "-i",       inv,
                    "--vault", vault,           "--from",   "door-1",
                    "--to",    "door-2,door-3", "--verify", "--json"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  FleetWorld w;
  std::string inv, vault;
};

TEST_F(FleetPushTest, OneTargetStopsAnsweringAndAReRunCompletesItWithoutRewritingTheOther) {
  // COM3 takes its probes and versions and two fingers (read, write and
  // read back), then goes silent.
  w.GoSilentAfter(3, kBeforeWork + 2 * (2 * kExchangesPerRead + kExchangesPerWrite));
  // COM3 answers 4 + 2 × (2 × 7 + 7) = 46 exchanges, which covers identification and two fingers
  // of read, write and read back, and then falls silent.
  auto r = w.Run(Push());
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0]["reader"], "door-2");
  EXPECT_EQ(lines[0]["written"], 5);
  EXPECT_EQ(lines[0]["unverified"].size(), 0u);
  EXPECT_EQ(lines[1]["written"], 2);
  EXPECT_EQ(lines[1]["error"], "the reader stopped answering");
  for (int n = 1; n <= 5; ++n) {
    const auto& got = w.Reader(2).state.records[size_t(n - 1)];
    EXPECT_EQ(got.blocks, SampleRecord(n).blocks) << n;
  }
  // Five finger-ID commands, one for each record written to door-2.
  EXPECT_EQ(Writes(w.Heard(2)), 5u);

  // Clearing the fault lets COM3 answer again on the re-run.
  w.Recover(3);
  w.ClearHeard(2);
  w.ClearHeard(3);
  r = w.Run(Push());
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  lines = JsonLines(r.out);
  EXPECT_EQ(lines[0]["written"], 0);
  EXPECT_EQ(lines[0]["already_done"], 5);
  EXPECT_EQ(lines[1]["written"], 3);
  // The two fingers written before COM3 fell silent count as done, and the other three are written
  // now.
  EXPECT_EQ(lines[1]["already_done"], 2);
  EXPECT_EQ(Writes(w.Heard(2)), 0u);  // probed and read its version, nothing written
  EXPECT_EQ(Writes(w.Heard(3)), 3u);
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(w.Reader(3).state.records[size_t(n - 1)].blocks, SampleRecord(n).blocks) << n;

  // Both now hold what the vault holds.
  r = w.Run({"fleet", "verify", "-i", inv, "--vault", vault, "--from", "door-1", "--only",
             "door-2,door-3"});
  EXPECT_EQ(r.code, 0) << r.err << r.out;
}

TEST_F(FleetPushTest, AnotherFirmwareIsRefusedBeforeAnythingIsWrittenUnlessForced) {
  w.Reader(3).state.version = "04.00-02";
  auto r = w.Run(Push());
  // Exit 2 with no writes on either target: the mismatch is found before anything is written.
  EXPECT_EQ(r.code, 2) << r.err << r.out;
  EXPECT_NE(
      r.out.find(
          "door-3 has firmware 04.00-02, the records of fingers 1-5 were read under 03.60-01"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(Writes(w.Heard(2)), 0u);
  EXPECT_EQ(Writes(w.Heard(3)), 0u);

  // --force writes in spite of the mismatch and names the reason in the "forced" field.
  r = w.Run(Push({"--force"}));
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("\"forced\":\"firmware 04.00-02 differs from the records'"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Writes(w.Heard(3)), 5u);
}

TEST_F(FleetPushTest, VerifyNamesTheRecordsThatDifferFromTheReadersOwnBackup) {
  // Seed 77 replaces finger 4 on door-1, so that finger no longer matches the vault.
  FingerRecord changed = SampleRecord(77);
  changed.number = 4;
  StoreRecord(w.Reader(1), changed);
  // Fingers 6-8 were blank and left out of the backup: they compare as
  // blank, and are.
  const auto r = w.Run({"fleet", "verify", "-i", inv, "--vault", vault, "--only", "door-1",
                        "--fingers", "1-8", "--json"});
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // All eight fingers are compared, the blank ones included, and only finger 4 differs.
  EXPECT_EQ(lines[0]["compared"], 8);
  EXPECT_EQ(lines[0]["differ"], json::array({4}));
  // Verify only reads, so door-1 hears no finger-ID command.
  EXPECT_EQ(Writes(w.Heard(1)), 0u);
}

TEST(FleetScanTest, EveryReaderSideBySideFoundOrNotAndWhy) {
  FleetWorld w;
  w.AddReader(1, "5A5A0001", 11);
  w.AddReader(2, "5A5A0002", 3);  // found by searching the settings
  const std::string inv = w.Path("readers.toml");
  // a is given by port and settings, b by device path with no settings, c by a COM port that has
  // no reader, and d by a TCP url on port 1.
  std::ofstream(inv) << "[[reader]]\nname = \"a\"\nport = \"COM1\"\nsettings = \"115200,e,8,1\"\n"
                        "[[reader]]\nname = \"b\"\ndevice = \"/dev/sim2\"\n"
                        "[[reader]]\nname = \"c\"\nport = \"COM5\"\n"
                        "[[reader]]\nname = \"d\"\nurl = \"tcp://127.0.0.1:1\"\n";
  const auto r = w.Run({"fleet", "scan", "-i", inv, "--json"});
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  const auto lines = JsonLines(r.out);
  // Four entry lines and a summary line.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0]["serial"], "5A5A0001");
  EXPECT_EQ(lines[0]["mode"], "wiegand26");
  EXPECT_EQ(lines[1]["serial"], "5A5A0002");
  // b had no settings in the inventory, and the search found 9600,e,8,1.
  EXPECT_EQ(lines[1]["settings"], "9600,e,8,1");
  EXPECT_EQ(lines[2]["found"], false);
  EXPECT_NE(lines[2]["error"].get<std::string>().find("cannot be opened"), std::string::npos);
  EXPECT_EQ(lines[3]["found"], false);
  // c and d are the two that failed.
  EXPECT_EQ(lines[4]["failed"], 2);
}

TEST(FleetInventoryTest, AProblemExitsTwoBeforeAnyReaderIsTouched) {
  FleetWorld w;
  Site(w, 2, 1);
  const std::string inv = w.Path("readers.toml");
  // The second entry reuses the name "a" and adds an unknown key, so both errors come from one
  // file.
  std::ofstream(inv) << "[[reader]]\nname = \"a\"\nport = \"COM1\"\n"
                        "[[reader]]\nname = \"a\"\nport = \"COM2\"\ncolour = \"red\"\n";
  const auto r = w.Run({"fleet", "backup", "-i", inv, "--vault", w.Path("site.db")});
  EXPECT_EQ(r.code, 2);
  // The inventory text has the second name on its fifth line and colour on its seventh; both
  // errors are reported, not only the first.
  EXPECT_NE(r.err.find("line 5, key \"name\": \"a\" names a reader already, on line 2"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("line 7, key \"colour\": unknown key"), std::string::npos) << r.err;
  // No reader heard a command and no vault file was created, so the inventory was checked before
  // anything else happened.
  EXPECT_TRUE(w.Heard(1).empty());
  EXPECT_TRUE(w.Heard(2).empty());
  EXPECT_FALSE(std::filesystem::exists(w.Path("site.db")));
}

}  // namespace
}  // namespace tolvex
