// The real tolvex program with several tolvex-emulators on pseudo-terminals:
// a fleet run killed outright, and the vault it leaves.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/vault/sqlite_db.h"
#include "cli/vault/vault.h"
#include "tests/cli/child_process.h"
#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testing::Process;

class FleetPtyTest : public ::testing::Test {
 protected:
  std::unique_ptr<Process> Emulator(int com, const std::string& serial) {
    auto e =
        std::make_unique<Process>(TOLVEX_EMULATOR_PATH,
                                  Strings{"--com", std::to_string(com), "--ports-dir", ports_dir,
                                          "--serial", serial, "--settings-index", "11"},
                                  Strings{});
    const std::string hello = e->ReadLine();
    EXPECT_NE(hello.find("COM" + std::to_string(com) + " is "), std::string::npos) << hello;
    return e;
  }
  std::unique_ptr<Process> Start(const Strings& args) {
    return std::make_unique<Process>(
        TOLVEX_CLI_PATH, args,
        Strings{"TOLVEX_PORTS=" + ports_dir, "TOLVEX_LOCK_DIR=" + dir.Folder("lock")});
  }
  struct Result {
    int code;
    std::string out, err;
  };
  Result Tolvex(const Strings& args) {
    auto p = Start(args);
    const int code = p->Wait();
    return {code, p->Out(), p->Err()};
  }
  // COM1 by number, COM2 by its device path.
  std::string Inventory() {
    const std::string path = dir / "readers.toml";
    std::ofstream(path) << "[[reader]]\nname = \"door-1\"\nport = \"COM1\"\n"
                           "settings = \"115200,e,8,1\"\n"
                           "[[reader]]\nname = \"door-2\"\ndevice = \""
                        << ports_dir << "/COM2\"\nsettings = \"115200,e,8,1\"\n";
    return path;
  }
  // Records committed so far, read beside the writer as the log allows.
  int64_t Committed() {
    try {
      cli::sql::Db db(vault, cli::sql::Db::Mode::ReadOnly);
      return db.Integer("SELECT count(*) FROM records");
    } catch (const cli::sql::Error&) {
      return 0;  // not yet made
    }
  }

  testing::TempDir dir;
  const std::string ports_dir = dir / "ports";
  const std::string vault = dir / "site.db";
};

TEST_F(FleetPtyTest, ABackupKilledMidWriteLeavesAConsistentVaultWithEveryCommittedRecord) {
  auto a = Emulator(1, "5A5A0001");
  auto b = Emulator(2, "5A5A0002");
  const std::string inv = Inventory();
  auto run = Start({"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", "1-200"});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int64_t seen = 0;
  while ((seen = Committed()) < 6 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(seen, 6) << run->Err();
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
  EXPECT_GE(records, seen);

  // Both readers were read side by side, and a new run completes.
  cli::Vault v(vault, cli::Vault::Access::Existing);
  EXPECT_FALSE(v.LatestRecords("5A5A0001").empty());
  EXPECT_FALSE(v.LatestRecords("5A5A0002").empty());
  // The vault takes a new run (a finger timed out on a busy machine is the
  // reader's failure, 1; a vault refused would be 2).
  r = Tolvex({"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", "1-3"});
  EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code << r.err << r.out;
  EXPECT_NE(r.out.find("door-2 (serial 5A5A0002): "), std::string::npos) << r.out;
  EXPECT_EQ(cli::Vault(vault, cli::Vault::Access::Existing).Readers().size(), 2u);
}

TEST_F(FleetPtyTest, ScanOfEmulatorsAndADamagedVaultRefusedBeforeAnyReader) {
  auto a = Emulator(1, "5A5A0001");
  auto b = Emulator(2, "5A5A0002");
  const std::string inv = Inventory();
  Result r = Tolvex({"fleet", "scan", "-i", inv});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("door-1 (COM1): serial 5A5A0001, address 01, firmware 03.60-01, "
                       "115200,e,8,1, wiegand26"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("door-2 (" + ports_dir + "/COM2): serial 5A5A0002"), std::string::npos)
      << r.out;

  std::ofstream(vault, std::ios::binary) << "SQLite format 3" << std::string(5000, '\x7f');
  r = Tolvex({"fleet", "backup", "-i", inv, "--vault", vault});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("vault refused: " + vault), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tolvex
