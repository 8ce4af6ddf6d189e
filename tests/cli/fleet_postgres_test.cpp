// The real tolvex program with emulated readers on pseudo-terminals and one
// vault on a private PostgreSQL server: stations at once, a reader worked
// by one station at a time, the server gone in the middle of a run, each
// way a connection is refused, and whole vaults copied between engines.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/cli/child_process.h"
#include "tests/support/postgres_fixture.h"
#include "tests/unix/pty_support.h"
#include "vault/open_vault.h"
#include "vault/postgres/pg_connection.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testing::Process;
using Clock = std::chrono::steady_clock;

constexpr char kPassword[] = "Site#Key/9";           // as the server knows it
constexpr char kPasswordInUrl[] = "Site%23Key%2F9";  // as a URL carries it

class FleetPostgresTest : public testing::PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    static bool role = false;
    if (!role) {
      ASSERT_EQ(Server().Admin(std::string("CREATE ROLE fleet LOGIN PASSWORD '") + kPassword + "'"),
                "");
      role = true;
    }
    static int made = 0;
    const std::string db = "fleet_" + std::to_string(++made);
    ASSERT_EQ(Server().Admin("CREATE DATABASE " + db + " OWNER fleet"), "");
    url = Server().Url("fleet", kPasswordInUrl, db);
  }

  // door-1..door-n on COM1..COMn, each an emulator with its records.
  std::string Doors(int n) {
    const std::string path = dir / "doors.toml";
    std::ofstream out(path);
    for (int p = 1; p <= n; ++p) {
      emulators.push_back(Emulator(p, "5A5A000" + std::to_string(p)));
      out << "[[reader]]\nname = \"door-" << p << "\"\nport = \"COM" << p
          << "\"\nsettings = \"115200,e,8,1\"\n";
    }
    return path;
  }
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
  // A station: its own lock folder, as its own machine would have.
  std::unique_ptr<Process> Start(const Strings& args, const std::string& busy_ms = "300") {
    return std::make_unique<Process>(
        TOLVEX_CLI_PATH, args,
        Strings{"TOLVEX_PORTS=" + ports_dir, "TOLVEX_LOCK_DIR=" + dir.Folder("lock"),
                "TOLVEX_VAULT_BUSY_MS=" + busy_ms, "PGPASSFILE=/nonexistent"});
  }
  struct Result {
    int code;
    std::string out, err;
  };
  Result Tolvex(const Strings& args, const std::string& busy_ms = "300") {
    auto p = Start(args, busy_ms);
    const int code = p->Wait();
    return {code, p->Out(), p->Err()};
  }
  int64_t Count(vault::pg::Sql sql) {
    try {
      vault::pg::Connection c(url);
      return c.Exec(sql).Integer(0, 0);
    } catch (const vault::pg::Error&) {
      return -1;
    }
  }
  // Waits until the SQL counts at least n; what it counted last.
  int64_t WaitFor(vault::pg::Sql sql, int64_t n, std::chrono::seconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    int64_t seen = -1;
    while ((seen = Count(sql)) < n && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return seen;
  }
  static void ExpectNoPassword(const Result& r) {
    for (const char* form : {kPassword, kPasswordInUrl, "Site#", "Key"}) {
      EXPECT_EQ(r.out.find(form), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(form), std::string::npos) << r.err;
    }
  }

  testing::TempDir dir;
  const std::string ports_dir = dir / "ports";
  std::vector<std::unique_ptr<Process>> emulators;
  std::string url;
};

TEST_F(FleetPostgresTest, TwoStationsWithDifferentReadersAtOnceBothComplete) {
  const std::string doors = Doors(4);
  auto east = Start({"fleet", "backup", "-i", doors, "--vault", url, "--fingers", "1-6", "--only",
                     "door-1,door-2", "--station", "east-1"});
  auto west = Start({"fleet", "backup", "-i", doors, "--vault", url, "--fingers", "1-6", "--only",
                     "door-3,door-4", "--station", "west-2"});
  EXPECT_EQ(east->Wait(), 0) << east->Out() << east->Err();
  EXPECT_EQ(west->Wait(), 0) << west->Out() << west->Err();
  EXPECT_EQ(Count("SELECT count(*) FROM records"), 24);
  EXPECT_EQ(Count("SELECT count(DISTINCT station) FROM runs"), 2);
  const Result list = Tolvex({"vault", "list", "--vault", url});
  ASSERT_EQ(list.code, 0) << list.err;
  for (const char* line : {"door-1 ", "door-4 "}) {
    const size_t at = list.out.find(line);
    ASSERT_NE(at, std::string::npos) << list.out;
    const std::string row = list.out.substr(at, list.out.find('\n', at) - at);
    EXPECT_NE(row.find(line[5] <= '2' ? "by station east-1" : "by station west-2"),
              std::string::npos)
        << row;
  }
  ExpectNoPassword(list);
  EXPECT_NE(list.out.find("4 readers, 24 records"), std::string::npos) << list.out;
}

TEST_F(FleetPostgresTest, ASecondStationWaitsForTheReaderOrNamesWhoWorksIt) {
  const std::string doors = Doors(2);
  // A first backup: the vault knows door-1 by name from now on.
  ASSERT_EQ(Tolvex({"fleet", "backup", "-i", doors, "--vault", url, "--fingers", "1-2", "--station",
                    "east-1"})
                .code,
            0);
  const auto working = [&](const std::string& fingers) {
    auto p = Start({"fleet", "backup", "-i", doors, "--vault", url, "--fingers", fingers, "--only",
                    "door-1", "--station", "east-1"});
    EXPECT_EQ(WaitFor("SELECT count(*) FROM workings w JOIN pg_locks l ON l.pid = w.pid "
                      "WHERE l.locktype = 'advisory' AND w.station = 'east-1'",
                      1),
              1);
    return p;
  };
  {
    // Waiting less than east works: told who works it, and the other
    // reader is backed up all the same.
    auto east = working("1-200");
    const Result west = Tolvex({"fleet", "backup", "-i", doors, "--vault", url, "--fingers", "1-3",
                                "--station", "west-2"});
    EXPECT_EQ(west.code, 1) << west.out << west.err;
    EXPECT_NE(west.out.find("door-1 is being worked by station east-1 since "), std::string::npos)
        << west.out;
    EXPECT_NE(west.out.find("door-2 (serial 5A5A0002): 3 records"), std::string::npos) << west.out;
    // East dies: the server lets go of its reader with its connection,
    // and west takes door-1 at once.
    east->Signal(SIGKILL);
    EXPECT_EQ(east->Wait(), 128 + SIGKILL);
    const Result after = Tolvex({"fleet", "backup", "-i", doors, "--vault", url, "--fingers", "1-2",
                                 "--only", "door-1", "--station", "west-2"},
                                "5000");
    EXPECT_EQ(after.code, 0) << after.out << after.err;
  }
  {
    // Waiting longer: west reads door-1 once east is done with it.
    auto east = working("1-12");
    const Result west = Tolvex({"fleet", "backup", "-i", doors, "--vault", url, "--fingers", "1-3",
                                "--only", "door-1", "--station", "west-2"},
                               "60000");
    EXPECT_EQ(west.code, 0) << west.out << west.err;
    EXPECT_EQ(east->Wait(), 0) << east->Out() << east->Err();
  }
  // Nothing was stored twice: the same templates read by both stations
  // are one record each, and no station holds a reader any more.
  EXPECT_EQ(Count("SELECT count(*) FROM records WHERE reader = '5A5A0001'"),
            Count("SELECT count(DISTINCT finger) FROM records WHERE reader = '5A5A0001'"));
  EXPECT_GE(Count("SELECT count(*) FROM records WHERE reader = '5A5A0001'"), 12);
  EXPECT_EQ(Count("SELECT count(*) FROM workings w JOIN pg_locks l ON l.pid = w.pid"), 0);
}

TEST_F(FleetPostgresTest, TheServerGoneMidRunEndsItAndTheSameCommandFinishesOnceItIsBack) {
  const std::string doors = Doors(2);
  const Strings backup = {"fleet", "backup", "-i", doors, "--vault", url, "--fingers", "1-16"};
  auto run = Start(backup);
  const int64_t seen = WaitFor("SELECT count(*) FROM records", 6);
  ASSERT_GE(seen, 6) << run->Err();
  Server().StopAbruptly();
  EXPECT_EQ(run->Wait(), 1) << run->Out() << run->Err();
  EXPECT_NE(run->Err().find("the vault's server went away: "), std::string::npos) << run->Err();
  EXPECT_NE(run->Out().find("door-1 (serial 5A5A0001): "), std::string::npos) << run->Out();

  // Started while the server is down: refused before any reader, named.
  const Result down = Tolvex(backup);
  EXPECT_EQ(down.code, 2) << down.out << down.err;
  EXPECT_NE(down.err.find("vault refused: postgresql://fleet@127.0.0.1:"), std::string::npos)
      << down.err;
  EXPECT_NE(down.err.find("cannot reach the vault's server"), std::string::npos) << down.err;
  ExpectNoPassword(down);

  ASSERT_EQ(Server().Start(), "");
  // What was committed before the server went is still there.
  EXPECT_GE(Count("SELECT count(*) FROM records"), seen);
  const Result again = Tolvex(backup);
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_EQ(Count("SELECT count(*) FROM records"), 32);
  // No lock file left behind anywhere the program keeps them.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "lock"));
}

TEST_F(FleetPostgresTest, EachRefusedConnectionIsNamedWithoutThePassword) {
  const std::string db = url.substr(url.rfind('/'));
  const std::string base = url.substr(0, url.rfind('/'));
  struct Case {
    std::string url, words, kind;
  };
  std::string wrong = url;
  wrong.replace(wrong.find(kPasswordInUrl), strlen(kPasswordInUrl), "Site%23Key%2F8");
  const std::vector<Case> cases = {
      {wrong, "the vault's server refused the login", "authentication-failed"},
      {base + "/no_such_site", "the vault's server has no such database", "missing"},
      {url + "?sslmode=require", "no TLS connection to the vault's server", "tls-refused"},
      {"postgresql://fleet:" + std::string(kPasswordInUrl) + "@127.0.0.1:1" + db,
       "cannot reach the vault's server", "server-down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const Result r = Tolvex({"vault", "list", "--vault", c.url, "--json"});
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(c.words), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"vault_error\":\"" + c.kind + "\""), std::string::npos) << r.out;
    ExpectNoPassword(r);
  }
}

TEST_F(FleetPostgresTest, AVaultCopiedBothWaysExportsTheSameRecords) {
  const std::string doors = Doors(2);
  const std::string file = dir / "site.db", back = dir / "back.db";
  ASSERT_EQ(Tolvex({"fleet", "backup", "-i", doors, "--vault", file, "--fingers", "1-4",
                    "--station", "east-1"})
                .code,
            0);
  Result r = Tolvex({"vault", "copy", "--from", file, "--to", url});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("2 readers, 8 records, 1 run, 0 pushes"), std::string::npos) << r.out;
  ExpectNoPassword(r);
  r = Tolvex({"vault", "copy", "--from", url, "--to", back});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const char* reader : {"door-1", "door-2"}) {
    std::vector<std::string> exported;
    for (const std::string& v : {file, url, back}) {
      const std::string out = dir / (std::string(reader) + "-" + std::to_string(exported.size()));
      const Result e = Tolvex({"vault", "export", "--vault", v, "--reader", reader, "-o", out});
      EXPECT_EQ(e.code, 0) << e.out << e.err;
      std::ifstream in(out, std::ios::binary);
      exported.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_GT(exported[0].size(), 100u);
    EXPECT_EQ(exported[1], exported[0]);
    EXPECT_EQ(exported[2], exported[0]);
  }
  // Never into a vault that holds anything.
  r = Tolvex({"vault", "copy", "--from", back, "--to", url});
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("holds readers or runs already"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tolvex
