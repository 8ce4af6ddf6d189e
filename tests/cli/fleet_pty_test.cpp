// The real tolvex program with several tolvex-emulators on pseudo-terminals:
// a fleet run killed outright, and the vault it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/cli/child_process.h"
#include "tests/unix/pty_support.h"
#include "vault/sqlite/sqlite_db.h"
#include "vault/sqlite/sqlite_vault.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testing::Process;

// Runs the real tolvex and emulator binaries as child processes that share one ports folder. Each
// test gets its own TempDir, so ports, locks and the vault never carry over between tests.
class FleetPtyTest : public ::testing::Test {
 protected:
  // Reading the emulator's first line waits until it has announced its COM port, so the port
  // exists before any tolvex run starts. An empty records string adds no --records option.
  std::unique_ptr<Process> Emulator(int com, const std::string& serial,
                                    const std::string& records = "") {
    Strings args = {"--com", std::to_string(com), "--ports-dir", ports_dir, "--serial",
                    serial,  "--settings-index",  "11"};
    if (!records.empty()) args.insert(args.end(), {"--records", records});
    auto e = std::make_unique<Process>(TOLVEX_EMULATOR_PATH, args, Strings{});
    const std::string hello = e->ReadLine();
    EXPECT_NE(hello.find("COM" + std::to_string(com) + " is "), std::string::npos) << hello;
    return e;
  }
  // The lock folder sits inside the test's TempDir, so tests can check that a run leaves it empty.
  std::unique_ptr<Process> Start(const Strings& args) {
    return std::make_unique<Process>(
        TOLVEX_CLI_PATH, args,
        Strings{"TOLVEX_PORTS=" + ports_dir, "TOLVEX_LOCK_DIR=" + dir.Folder("lock"),
                "TOLVEX_VAULT_BUSY_MS=300"});
  }
  struct Result {
    int code;
    std::string out, err;
  };
  // Waits for the child to exit before collecting its output, so out and err hold everything it
  // wrote.
  Result Tolvex(const Strings& args) {
    auto p = Start(args);
    const int code = p->Wait();
    return {code, p->Out(), p->Err()};
  }
  // door-1..door-n on COM1..COMn.
  std::string Doors(int n) {
    const std::string path = dir / "doors.toml";
    std::ofstream out(path);
    for (int p = 1; p <= n; ++p)
      out << "[[reader]]\nname = \"door-" << p << "\"\nport = \"COM" << p
          << "\"\nsettings = \"115200,e,8,1\"\n";
    return path;
  }
  // COM1 by number, COM2 by its device path.
  std::string Inventory() {
    const std::string path = dir / "readers.toml";
    // door-2's device is the COM2 file that the emulator creates in ports_dir, so door-2 is
    // reached through its path rather than by number.
    std::ofstream(path) << "[[reader]]\nname = \"door-1\"\nport = \"COM1\"\n"
                           "settings = \"115200,e,8,1\"\n"
                           "[[reader]]\nname = \"door-2\"\ndevice = \""
                        << ports_dir << "/COM2\"\nsettings = \"115200,e,8,1\"\n";
    return path;
  }
  // Records committed so far, read beside the writer as the log allows.
  int64_t Committed() {
    // Any vault::sql::Error counts as zero, so polling before the backup has created the file just
    // keeps waiting.
    try {
      vault::sql::Db db(vault, vault::sql::Db::Mode::ReadOnly);
      return db.Integer("SELECT count(*) FROM records");
    } catch (const vault::sql::Error&) {
      return 0;  // not yet made
    }
  }

  testing::TempDir dir;
  // Declared after dir, so dir is already built when both paths are derived from it.
  const std::string ports_dir = dir / "ports";
  const std::string vault = dir / "site.db";
};

TEST_F(FleetPtyTest, ABackupKilledMidWriteLeavesAConsistentVaultWithEveryCommittedRecord) {
  auto a = Emulator(1, "5A5A0001");
  auto b = Emulator(2, "5A5A0002");
  const std::string inv = Inventory();
  // Fingers 1-200 keep the backup running long enough for the kill to land while it is still
  // writing.
  auto run = Start({"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", "1-200"});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int64_t seen = 0;
  // Polls every 20 ms, for up to 20 s, until six records are committed.
  while ((seen = Committed()) < 6 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(seen, 6) << run->Err();
  // SIGKILL ends the program with no chance to clean up; Wait reports a death by signal as 128
  // plus the signal number.
  run->Signal(SIGKILL);
  EXPECT_EQ(run->Wait(5000ms), 128 + SIGKILL);

  // Opening checks integrity and foreign keys; nothing committed is lost.
  Result r = Tolvex({"vault", "list", "--vault", vault, "--json"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  std::istringstream lines(r.out);
  int64_t records = 0;
  for (std::string l; std::getline(lines, l);) {
    const auto j = nlohmann::json::parse(l);
    if (j.contains("records") && j.contains("readers")) records = j["records"];
  }
  // The total may be larger than seen, because the run could commit more after the last poll and
  // before the kill.
  EXPECT_GE(records, seen);

  // Both readers were read side by side, and a new run completes.
  vault::SqliteVault v(vault, vault::Access::Existing);
  EXPECT_FALSE(v.LatestRecords("5A5A0001").empty());
  EXPECT_FALSE(v.LatestRecords("5A5A0002").empty());
  // The vault takes a new run (a finger timed out on a busy machine is the
  // reader's failure, 1; a vault refused would be 2).
  r = Tolvex({"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", "1-3"});
  EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code << r.err << r.out;
  EXPECT_NE(r.out.find("door-2 (serial 5A5A0002): "), std::string::npos) << r.out;
  // Exactly two readers: the killed run and the new run recorded the same two serials without
  // adding duplicates.
  EXPECT_EQ(vault::SqliteVault(vault, vault::Access::Existing).Readers().size(), 2u);
}

TEST_F(FleetPtyTest, ScanOfEmulatorsAndADamagedVaultRefusedBeforeAnyReader) {
  auto a = Emulator(1, "5A5A0001");
  auto b = Emulator(2, "5A5A0002");
  const std::string inv = Inventory();
  Result r = Tolvex({"fleet", "scan", "-i", inv});
  ASSERT_EQ(r.code, 0) << r.err;
  // COM1 is reported under its port name and COM2 under its device path, each as the inventory
  // names it.
  EXPECT_NE(r.out.find("door-1 (COM1): serial 5A5A0001, address 01, firmware 03.60-01, "
                       "115200,e,8,1, wiegand26"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("door-2 (" + ports_dir + "/COM2): serial 5A5A0002"), std::string::npos)
      << r.out;

  // The file begins with the SQLite header text and is followed by 5000 repeated filler bytes, so
  // the refusal comes from the file's content, not from a missing file.
  std::ofstream(vault, std::ios::binary) << "SQLite format 3" << std::string(5000, '\x7f');
  r = Tolvex({"fleet", "backup", "-i", inv, "--vault", vault});
  // The scan above showed that the readers answer, so exit 2 here comes from the vault being
  // refused.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("vault refused: " + vault + ": the file is not an SQLite database"),
            std::string::npos)
      << r.err;
}

// A site technician's day: a push, a target changed by hand, an employee
// who leaves, and another reader's backup file restored.
TEST_F(FleetPtyTest, PushJudgesTargetsByReadingThemAndDeletionsNeverSpread) {
  auto a = Emulator(1, "5A5A0001", "1-3");
  auto b = Emulator(2, "5A5A0002");
  auto c = Emulator(3, "5A5A0003");
  const std::string inv = Doors(3);
  // --only door-1 with --skip-blank fills the vault from door-1's fingers 1-3 alone.
  const Strings backup = {"fleet",  "backup", "-i",        inv,   "--vault",     vault,
                          "--only", "door-1", "--fingers", "1-3", "--skip-blank"};
  const auto push = [&](Strings more) {
    Strings args = {"fleet",  "push", "-i",     inv,         "--vault", vault,     "--from",
                    "door-1", "--to", "door-2", "--fingers", "1-3",     "--verify"};
    args.insert(args.end(), more.begin(), more.end());
    return Tolvex(args);
  };
  ASSERT_EQ(Tolvex(backup).code, 0);
  // door-2 starts blank, so all three fingers are written.
  Result r = push({});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("door-2 (serial 5A5A0002): 3 written, 3 verified"), std::string::npos)
      << r.out;

  // Finger 2 deleted at door-2 by hand: the next push writes it again.
  ASSERT_EQ(Tolvex({"finger", "delete", "2", "--com", "2", "--settings", "115200,e,8,1"}).code, 0);
  r = push({});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Finger 2 is written again, and fingers 1 and 3 already match, so only one write is needed.
  EXPECT_NE(r.out.find("1 written, 1 verified, 2 already as in the vault"), std::string::npos)
      << r.out;

  // Finger 1 leaves door-1: the backup keeps the deletion, a push spreads
  // nothing of it, and --mirror deletes it at door-2.
  ASSERT_EQ(Tolvex({"finger", "delete", "1", "--com", "1", "--settings", "115200,e,8,1"}).code, 0);
  // Backing up again lets the vault take in finger 1's removal from door-1.
  ASSERT_EQ(Tolvex(backup).code, 0);
  r = push({});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Nothing is written: the removal of finger 1 is not pushed, and fingers 2 and 3 already match.
  EXPECT_NE(r.out.find("0 written, 0 verified, 2 already as in the vault"), std::string::npos)
      << r.out;
  r = push({"--mirror"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("1 deleted (1)"), std::string::npos) << r.out;
  // door-1 matches the vault after the latest backup, deletion included.
  r = Tolvex(
      {"fleet", "verify", "-i", inv, "--vault", vault, "--only", "door-1", "--fingers", "1-3"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;

  // door-1's backup file restored into door-3, which has a finger 1 of its
  // own: the file's blank finger 1 is left out, not written over it.
  const std::string file = dir / "door-1.jsonl";
  ASSERT_EQ(
      Tolvex({"backup", "-o", file, "--com", "1", "--settings", "115200,e,8,1", "--fingers", "1-3"})
          .code,
      0);
  // Finger 1 is added at door-3, so the restore meets a slot that is already in use.
  ASSERT_EQ(Tolvex({"finger", "add", "1", "--com", "3", "--settings", "115200,e,8,1"}).code, 0);
  r = Tolvex({"restore", file, "--com", "3", "--settings", "115200,e,8,1"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // door-1's finger 1 was deleted, so the file holds it blank, and restore leaves it out.
  EXPECT_NE(r.out.find("1 blank record left out"), std::string::npos) << r.out << r.err;
  r = Tolvex({"backup", "-o", "-", "--com", "3", "--settings", "115200,e,8,1", "--fingers", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  // If door-3's finger 1 had been overwritten by the blank record, its backup would contain this
  // run of 256 '0' characters.
  const std::string blank_block(256, '0');
  EXPECT_EQ(r.out.find(blank_block), std::string::npos) << "door-3's own finger 1 was wiped";
}

// A thousand entries whose devices are gone: every one reported, in order,
// and no lock file left behind by workers taking locks side by side.
TEST_F(FleetPtyTest, AThousandEntriesEndWithTheirReportAndLeaveNoLock) {
  const std::string inv = dir / "big.toml";
  {
    std::ofstream out(inv);
    // Nothing in the test creates these device files, so every entry fails to open.
    for (int i = 1; i <= 1000; ++i)
      out << "[[reader]]\nname = \"r" << i << "\"\ndevice = \"" << (dir / "gone") << i
          << "\"\nsettings = \"115200,e,8,1\"\n";
  }
  // Five runs over the same inventory, each checked for lock files left behind by workers taking
  // locks at the same time.
  for (int run = 0; run < 5; ++run) {
    const Result r = Tolvex({"fleet", "scan", "-i", inv});
    EXPECT_EQ(r.code, 1) << r.err;
    // One report line for each entry, 1000 newlines in all, and the last entry among them.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1000);
    EXPECT_NE(r.out.find("r1000 ("), std::string::npos);
    EXPECT_NE(r.err.find("0 of 1000 readers done"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Folder("lock")));
  }
}

TEST_F(FleetPtyTest, TwoEntriesReportingOneSerialAreBothFailedAndNothingOfThemStored) {
  auto a = Emulator(1, "5A5A0001", "1");
  // door-2 and door-3 report the same serial, while door-1 has a serial of its own.
  auto b = Emulator(2, "5A5A0007", "1");
  auto c = Emulator(3, "5A5A0007", "1");
  const Result r =
      Tolvex({"fleet", "backup", "-i", Doors(3), "--vault", vault, "--fingers", "1-2"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("door-2 (COM2): reports serial 5A5A0007, as door-3 does"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("door-3 (COM3): reports serial 5A5A0007, as door-2 does"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("door-1 (serial 5A5A0001): 2 records"), std::string::npos) << r.out;
  vault::SqliteVault v(vault, vault::Access::Existing);
  // Neither entry sharing the serial reached the vault, although door-1 did.
  EXPECT_FALSE(v.FindReader("5A5A0007"));
}

TEST_F(FleetPtyTest, AVaultLockedMidRunEndsWithTheReportAndTheReason) {
  // Fingers 1-200 keep the run writing long enough for the lock below to catch it mid-run.
  auto a = Emulator(1, "5A5A0001", "1-200");
  const std::string inv = Doors(1);
  auto run = Start({"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", "1-200"});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (Committed() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(Committed(), 3) << run->Err();
  // A sqlite3 shell is started on the same vault file to hold an exclusive transaction against the
  // running backup.
  Process holder("/usr/bin/sqlite3", {vault}, {});
  holder.Send("BEGIN EXCLUSIVE;");
  // The echoed 'held' shows that BEGIN EXCLUSIVE has finished before the test starts waiting on
  // the run.
  holder.Send("SELECT 'held';");
  ASSERT_EQ(holder.ReadLine(), "held") << holder.Err();
  // The lock is kept for the whole wait, so the run has to end on its own while the vault is
  // locked.
  const int code = run->Wait(20000ms);
  // The lock is released only after the run has ended, and the shell is then closed.
  holder.Send("ROLLBACK;");
  holder.Send(".quit");
  holder.Wait();
  EXPECT_EQ(code, 1) << run->Err() << run->Out();
  // "terminate called" would mean an uncaught exception aborted the program instead of it
  // reporting the reason.
  EXPECT_EQ(run->Err().find("terminate called"), std::string::npos) << run->Err();
  EXPECT_NE(run->Out().find("door-1 (serial 5A5A0001): "), std::string::npos) << run->Out();
  EXPECT_NE(run->Err().find("the vault is locked by another program"), std::string::npos)
      << run->Err();
}

}  // namespace
}  // namespace tolvex
