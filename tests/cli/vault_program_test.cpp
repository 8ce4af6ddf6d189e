// The real tolvex program against vault files that the field gets wrong:
// held locked by another program, changed by the sqlite3 tool, read-only,
// a folder, on a full disk, and created by two programs at once.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/backup_file.h"
#include "tests/cli/child_process.h"
#include "tests/cli/cli_fixture.h"
#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {

using Strings = std::vector<std::string>;
using testing::Process;
namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out, err;
};

// Nothing of the program's failures may look like this.
bool Aborted(const Result& r) {
  return r.code >= 128 || r.err.find("terminate called") != std::string::npos;
}

class VaultProgramTest : public ::testing::Test {
 protected:
  Result Tolvex(const Strings& args, const std::string& program = TOLVEX_CLI_PATH,
                Strings prefix = {}) {
    prefix.insert(prefix.end(), args.begin(), args.end());
    // A short busy wait: a lock held past it is the case under test.
    Process p(program, prefix, {"TOLVEX_VAULT_BUSY_MS=300"});
    const int code = p.Wait();
    return {code, p.Out(), p.Err()};
  }
  // A backup file of `fingers` records of reader `serial`, read at `created`.
  std::string BackupFile(const std::string& name, const std::string& serial, int fingers,
                         const std::string& created = "2026-12-15T06:00:00Z") {
    const std::string path = dir / name;
    std::ofstream out(path);
    out << cli::HeaderLine({serial, "01", "03.60-01", "COM1", "19200,e,8,1", created}) << "\n";
    for (int n = 1; n <= fingers; ++n) out << cli::RecordLine(testing::SampleRecord(n)) << "\n";
    out << cli::EndLine(fingers, {}) << "\n";
    return path;
  }
  // A vault holding reader 5A5A0001's fingers 1..3.
  std::string Vault(const std::string& name = "site.db") {
    const std::string v = dir / name;
    const auto r =
        Tolvex({"vault", "import", BackupFile("door-1.jsonl", "5A5A0001", 3), "--vault", v});
    EXPECT_EQ(r.code, 0) << r.err;
    return v;
  }
  static bool Exists(const std::string& path) { return fs::exists(path); }

  testing::TempDir dir;
};

TEST_F(VaultProgramTest, AVaultLockedByAnotherProgramIsRefusedWithThatReason) {
  const std::string v = Vault();
  // The sqlite3 tool holds the write lock for as long as the test wants.
  Process holder("/usr/bin/sqlite3", {v}, {});
  holder.Send("BEGIN EXCLUSIVE;");
  holder.Send("SELECT 'held';");
  ASSERT_EQ(holder.ReadLine(), "held") << holder.Err();
  for (const Strings& args :
       {Strings{"vault", "import", BackupFile("door-2.jsonl", "5A5A0002", 2), "--vault", v},
        Strings{"vault", "list", "--vault", v}, Strings{"vault", "list", "--vault", v, "--json"}}) {
    const Result r = Tolvex(args);
    SCOPED_TRACE(args[1]);
    EXPECT_FALSE(Aborted(r)) << r.err;
    EXPECT_EQ(r.code, 2) << r.err << r.out;
    EXPECT_NE((r.err + r.out).find("the vault is locked by another program"), std::string::npos)
        << r.err << r.out;
  }
  holder.Send("ROLLBACK;");
  holder.Send(".quit");
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(Tolvex({"vault", "list", "--vault", v}).code, 0);
}

// A block changed in the file by the sqlite3 tool: the file is sound, the
// record is not what was read. Export and list refuse it by name.
TEST_F(VaultProgramTest, ARecordChangedBySqlite3IsRefusedAndNamed) {
  const std::string v = Vault();
  Process edit("/usr/bin/sqlite3",
               {v, "UPDATE records SET block2 = replace(block2, '0', '7') WHERE finger = 2;"}, {});
  ASSERT_EQ(edit.Wait(), 0) << edit.Err();
  const std::string out = dir / "out.jsonl";
  Result r = Tolvex({"vault", "export", "--vault", v, "--reader", "5A5A0001", "-o", out});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("(serial 5A5A0001) finger 2, read 2026-12-15T06:00:00Z, does not match "
                       "its hash"),
            std::string::npos)
      << r.err;
  std::ifstream in(out);
  const cli::BackupContents c = cli::ReadBackup(in);
  ASSERT_FALSE(c.fatal);
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(c.records[0].record.number, 1);
  EXPECT_EQ(c.records[1].record.number, 3);
  EXPECT_EQ(c.end_failed, std::vector<int>{2});
  EXPECT_EQ(c.end_complete, false);

  r = Tolvex({"vault", "list", "--vault", v});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("finger 2, read 2026-12-15T06:00:00Z, does not match its hash"),
            std::string::npos)
      << r.err;
}

// A vault the program may not write: refused with the reason, and nothing
// left beside it (no -wal, no -shm).
struct ReadOnlyCase {
  const char* name;
  // Makes `vault` unwritable; returns why the case cannot run here, or "".
  std::function<std::string(const std::string& vault)> lock;
  std::function<void(const std::string& vault)> unlock;
  bool as_nobody;  // run the program as another user
};

class VaultReadOnlyTest : public VaultProgramTest,
                          public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(VaultReadOnlyTest, IsRefusedAndLeavesNothingBeside) {
  const std::string v = Vault();
  ASSERT_FALSE(Exists(v + "-wal"));
  ASSERT_FALSE(Exists(v + "-shm"));
  const std::string file = BackupFile("door-2.jsonl", "5A5A0002", 2);
  const std::string why = GetParam().lock(v);
  struct Unlock {
    std::function<void()> f;
    ~Unlock() { f(); }
  } unlock{[&] { GetParam().unlock(v); }};
  if (!why.empty()) GTEST_SKIP() << why;
  // Root writes a 0444 file all the same: the program runs as nobody, from
  // a copy in a folder everyone may use (so nothing but the file's mode
  // stops it leaving log files there).
  std::string program = TOLVEX_CLI_PATH;
  Strings prefix;
  if (GetParam().as_nobody && geteuid() == 0) {
    fs::permissions(dir.path(), fs::perms::all);
    fs::copy_file(TOLVEX_CLI_PATH, dir / "tolvex");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    program = "/usr/bin/setpriv";
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", dir / "tolvex"};
  }
  for (const Strings& args :
       {Strings{"vault", "import", file, "--vault", v}, Strings{"vault", "list", "--vault", v}}) {
    SCOPED_TRACE(args[1]);
    const Result r = Tolvex(args, program, prefix);
    EXPECT_FALSE(Aborted(r)) << r.err;
    EXPECT_EQ(r.code, 2) << r.err << r.out;
    EXPECT_NE(r.err.find("the vault is read-only"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(v + "-wal"));
    EXPECT_FALSE(Exists(v + "-shm"));
  }
}

std::string Run(const Strings& args) {
  Process p(args[0], Strings(args.begin() + 1, args.end()), {});
  return p.Wait() == 0 ? "" : args[0] + " failed: " + p.Err();
}

INSTANTIATE_TEST_SUITE_P(
    Files, VaultReadOnlyTest,
    ::testing::Values(
        ReadOnlyCase{"Mode0444",
                     [](const std::string& v) {
                       fs::permissions(v, fs::perms::owner_read | fs::perms::group_read |
                                              fs::perms::others_read);
                       return std::string();
                     },
                     [](const std::string& v) { fs::permissions(v, fs::perms::owner_all); }, true},
        // Refused by root too; not every file system takes the flag.
        ReadOnlyCase{"Immutable",
                     [](const std::string& v) {
                       return Run({"/usr/bin/chattr", "+i", v});
                     },
                     [](const std::string& v) {
                       Run({"/usr/bin/chattr", "-i", v});
                     },
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VaultProgramTest, AFolderGivenAsTheVaultIsNamedAsOne) {
  const std::string folder = dir.Folder("vaults");
  for (const Strings& args :
       {Strings{"vault", "list", "--vault", folder},
        Strings{"vault", "import", BackupFile("a.jsonl", "5A5A0001", 1), "--vault", folder}}) {
    const Result r = Tolvex(args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("vault refused: " + folder + ": the path is a folder, not a vault file"),
              std::string::npos)
        << r.err;
  }
}

// Two imports at once into a file neither finds: both must succeed, the
// second waiting for the first one's tables. Many tries, since which one
// wins differs each time.
TEST_F(VaultProgramTest, TwoImportsAtOnceIntoANewVaultBothSucceed) {
  const std::string a = BackupFile("a.jsonl", "5A5A0001", 2);
  const std::string b = BackupFile("b.jsonl", "5A5A0002", 2);
  for (int attempt = 0; attempt < 15; ++attempt) {
    const std::string v = dir / ("new-" + std::to_string(attempt) + ".db");
    Process first(TOLVEX_CLI_PATH, {"vault", "import", a, "--vault", v}, {});
    Process second(TOLVEX_CLI_PATH, {"vault", "import", b, "--vault", v}, {});
    const int one = first.Wait(), two = second.Wait();
    ASSERT_EQ(one, 0) << "attempt " << attempt << ": " << first.Err();
    ASSERT_EQ(two, 0) << "attempt " << attempt << ": " << second.Err();
    const Result list = Tolvex({"vault", "list", "--vault", v});
    ASSERT_NE(list.out.find("2 readers, 4 records"), std::string::npos) << list.out;
  }
}

// A small file system of its own, filled up while an import runs.
class VaultFullDiskTest : public VaultProgramTest {
 protected:
  void SetUp() override {
    small = dir.Folder("small");
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted = true;
  }
  void TearDown() override {
    if (mounted) umount2(small.c_str(), MNT_DETACH);
  }
  // Fills the file system up to `keep` bytes.
  void Fill(size_t keep) {
    struct statvfs s {};
    ASSERT_EQ(statvfs(small.c_str(), &s), 0);
    const size_t free = size_t(s.f_bavail) * s.f_frsize;
    ASSERT_GT(free, keep);
    std::ofstream(small + "/filler", std::ios::binary) << std::string(free - keep, 'x');
  }
  std::string small;
  bool mounted = false;
};

TEST_F(VaultFullDiskTest, AnImportThatFillsTheDiskFailsWithTheReasonAndKeepsWhatItStored) {
  const std::string v = small + "/site.db";
  ASSERT_EQ(Tolvex({"vault", "import", BackupFile("a.jsonl", "5A5A0001", 2), "--vault", v}).code,
            0);
  // Room for opening (the shared-memory file and the log's first pages),
  // not for 200 more records.
  Fill(96 * 1024);
  const std::string big = BackupFile("b.jsonl", "5A5A0001", 200, "2026-12-15T07:00:00Z");
  const Result r = Tolvex({"vault", "import", big, "--vault", v});
  EXPECT_FALSE(Aborted(r)) << r.err;
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  EXPECT_NE(r.err.find("no space left on device"), std::string::npos) << r.err;
  // Room again: the vault opens, sound, with every record committed.
  fs::remove(small + "/filler");
  const Result list = Tolvex({"vault", "list", "--vault", v, "--json"});
  ASSERT_EQ(list.code, 0) << list.err;
  const auto summary = nlohmann::json::parse(list.out.substr(list.out.rfind('{')));
  EXPECT_GE(summary["records"].get<int>(), 2);
  EXPECT_LT(summary["records"].get<int>(), 200);
  // The import that failed is the reader's last run, and incomplete.
  const auto reader = nlohmann::json::parse(list.out.substr(0, list.out.find('\n')));
  EXPECT_EQ(reader["last_run"]["kind"], "import");
  EXPECT_EQ(reader["last_run"]["complete"], false);
}

}  // namespace
}  // namespace tolvex
