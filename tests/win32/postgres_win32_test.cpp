// The vault's libpq layer as the Windows build has it (libpq cross-built
// without TLS, Winsock under it), against a real PostgreSQL server on
// 127.0.0.1 that tests/win32/postgres_wine.sh starts and names:
//   TOLVEX_PG_PORT         its port; role "station" owns database "site"
//   TOLVEX_PG_PASSWORD     the role's password as the server knows it
//   TOLVEX_PG_PASSWORD_IN_URL  the same percent-encoded, as a URL carries it
//   TOLVEX_PG_CLOSED_PORT  a port on 127.0.0.1 where nothing listens
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "vault/postgres/pg_connection.h"
#include "vault/postgres/pg_transaction.h"

namespace tolvex::vault::pg {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class WinePostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Env("TOLVEX_PG_PORT").empty())
        << "run through tests/win32/postgres_wine.sh, which starts the server";
    password_ = Env("TOLVEX_PG_PASSWORD");
    url_ = Url(Env("TOLVEX_PG_PASSWORD_IN_URL"), Env("TOLVEX_PG_PORT"), "site");
  }
  static std::string Url(const std::string& password, const std::string& port,
                         const std::string& database_and_query) {
    return "postgresql://station:" + password + "@127.0.0.1:" + port + "/" + database_and_query;
  }

  std::string url_, password_;
};

TEST_F(WinePostgres, RunsStatementsAndTransactions) {
  Connection c(url_);
  EXPECT_GT(c.BackendPid(), 0);
  // A value that would change the statement if it were pasted into it.
  const std::string odd = "o'clock\"; DROP TABLE x; --";
  EXPECT_EQ(c.Exec("SELECT $1::text || '|' || $2::text", {odd, int64_t(1) << 40}).Text(0, 0),
            odd + "|1099511627776");

  c.ExecScript("CREATE TABLE IF NOT EXISTS wine_probe (n int PRIMARY KEY)");
  c.Exec("DELETE FROM wine_probe");
  {
    Transaction t(c);
    c.Exec("INSERT INTO wine_probe VALUES ($1::int)", {1});
    t.Commit();
  }
  {
    Transaction t(c);  // left without Commit: rolled back
    c.Exec("INSERT INTO wine_probe VALUES ($1::int)", {2});
  }
  EXPECT_FALSE(c.InTransaction());
  const Result rows = c.Exec("SELECT n FROM wine_probe ORDER BY n");
  ASSERT_EQ(rows.Rows(), 1);
  EXPECT_EQ(rows.Integer(0, 0), 1);
}

TEST_F(WinePostgres, AReaderLockHeldByAnotherStationIsWaitedForAndItsHolderNamed) {
  ConnectOptions east;
  east.application_name = "station east-1";
  Connection holder(url_, east);
  Connection waiter(url_);
  const AdvisoryKey door = KeyFor(2, "door-3");
  {
    SessionLock held(holder, door, milliseconds(0));
    const auto started = Clock::now();
    try {
      SessionLock second(waiter, door, milliseconds(400));
      ADD_FAILURE() << "two stations held door-3 at once";
    } catch (const Error& e) {
      EXPECT_EQ(e.failure(), Failure::LockTimedOut) << e.what();
    }
    EXPECT_GE(Clock::now() - started, milliseconds(350));
    const std::optional<LockHolder> who = HolderOf(waiter, door);
    ASSERT_TRUE(who.has_value());
    EXPECT_EQ(who->application_name, "station east-1");
    EXPECT_EQ(who->pid, holder.BackendPid());
    // Another reader is free meanwhile.
    SessionLock other(waiter, KeyFor(2, "door-4"), milliseconds(0));
  }
  // Let go with its holder's lock object: the next station gets it at once.
  SessionLock after(waiter, door, milliseconds(0));
  const std::optional<LockHolder> now = HolderOf(holder, door);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->pid, waiter.BackendPid());
}

struct RefusalCase {
  const char* name;
  const char* password;  // nullptr: the right one
  const char* port_env;  // the variable that names the port
  const char* database_and_query;
  Failure expected;
  const char* reason_holds;
};

class Refusal : public WinePostgres, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, IsNamedAtOnceWithoutThePassword) {
  const RefusalCase& c = GetParam();
  const std::string url = Url(c.password ? c.password : Env("TOLVEX_PG_PASSWORD_IN_URL"),
                              Env(c.port_env), c.database_and_query);
  const auto started = Clock::now();
  try {
    Connection connection(url);
    FAIL() << "connected";
  } catch (const Error& e) {
    const std::string what = e.what();
    EXPECT_EQ(e.failure(), c.expected) << what;
    EXPECT_NE(what.find(c.reason_holds), std::string::npos) << what;
    for (const std::string& secret :
         {password_, Env("TOLVEX_PG_PASSWORD_IN_URL"), std::string("Wrong%23Code")})
      EXPECT_EQ(what.find(secret), std::string::npos) << "a password is shown: " << what;
  }
  // A refusal is an answer: none may wait out the 10 s connect limit.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

const RefusalCase kRefusals[] = {
    {"WrongPassword", "Wrong%23Code", "TOLVEX_PG_PORT", "site", Failure::AuthenticationFailed,
     "refused the login"},
    {"NoSuchDatabase", nullptr, "TOLVEX_PG_PORT", "nowhere", Failure::DatabaseMissing,
     "\"nowhere\""},
    // Winsock tells a refused connect only among a socket's exceptions.
    {"ClosedPort", nullptr, "TOLVEX_PG_CLOSED_PORT", "site", Failure::ServerDown, "cannot reach"},
    // This build's libpq has no TLS: asking for it is told as such.
    {"TlsRequired", nullptr, "TOLVEX_PG_PORT", "site?sslmode=require", Failure::TlsRefused, "SSL"},
};

INSTANTIATE_TEST_SUITE_P(Wine, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::vault::pg
