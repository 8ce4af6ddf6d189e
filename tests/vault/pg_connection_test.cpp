// Connections to a real PostgreSQL server: what works, every way a
// connection fails and how each is named, and transactions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/vault/pg_fixture.h"
#include "vault/postgres/pg_transaction.h"

namespace tolvex::vault::pg {
namespace {

using Clock = std::chrono::steady_clock;
using tolvex::testing::PostgresServer;

// A password is shown in none of its forms.
void ExpectNoPassword(const std::string& text) {
  // Both halves of the password are searched as well as its plain and URL forms, so a message that
  // quotes it in part, or in another encoding, still fails.
  for (const char* form : {kPassword, kPasswordInUrl, "Door", "Code"})
    EXPECT_EQ(text.find(form), std::string::npos) << "\"" << form << "\" shown in: " << text;
}

// A port on 127.0.0.1 that accepts connections and never says a word.
class SilentListener {
 public:
  // Port 0 from the zeroed address lets the kernel choose a free port, which getsockname reads
  // back. The kernel completes TCP connects into the backlog, but nothing is ever read or written,
  // so a client waits for a greeting that never comes. On any failure port_ stays 0.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { close(fd_); }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Swaps ":<server port>/" in the station URL for the given port, for example ":5432/" for
// ":40123/"; only the first match is replaced.
std::string WithPort(const PostgresServer& s, uint16_t port) {
  std::string url = s.Url("station", kPasswordInUrl, "site");
  const std::string from = ":" + std::to_string(s.Port()) + "/";
  return url.replace(url.find(from), from.size(), ":" + std::to_string(port) + "/");
}

// before and after run around the connect attempt; server_stopped uses them to stop the server and
// start it again, so later cases find it running.
struct ConnectFailureCase {
  const char* name;
  std::string (*url)(const PostgresServer&);
  Failure expected;
  const char* reason_holds;  // a piece of the reason the user sees
  void (*before)(PostgresServer&) = nullptr;
  void (*after)(PostgresServer&) = nullptr;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ConnectFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ConnectFailure : public StationTest,
                       public ::testing::WithParamInterface<ConnectFailureCase> {};

TEST_P(ConnectFailure, IsNamedWithoutThePassword) {
  const ConnectFailureCase& c = GetParam();
  // No password from outside the URL: the user's ~/.pgpass or environment
  // must not decide the cases.
  ScopedEnv env({{"PGPASSWORD", nullptr},
                 {"PGPASSFILE", "/nonexistent"},
                 {"PGSERVICE", nullptr},
                 {"PGSSLMODE", nullptr}});
  // Runs once ScopedEnv is in place, so the case sees the cleaned environment.
  if (c.before) c.before(Server());
  try {
    Connection connection(c.url(Server()));
    ADD_FAILURE() << "connected";
  } catch (const Error& e) {
    // Comparing names makes a mismatch print readable failure names instead of enum numbers.
    EXPECT_EQ(FailureName(e.failure()), FailureName(c.expected)) << e.what();
    // rfind(phrase, 0) == 0 is a prefix test: the message must begin with the expected failure's
    // phrase, and the next check needs reason_holds anywhere in it.
    EXPECT_EQ(std::string(e.what()).rfind(std::string(FailurePhrase(c.expected)), 0), 0u)
        << e.what();
    EXPECT_NE(std::string(e.what()).find(c.reason_holds), std::string::npos) << e.what();
    ExpectNoPassword(e.what());
  }
  // Runs unless an exception other than Error leaves the try.
  if (c.after) c.after(Server());
}

// wrong_password differs from the real one only in its last digit, so the halves in
// ExpectNoPassword still catch it if it is shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailure,
    ::testing::Values(
        ConnectFailureCase{
            "wrong_password",
            [](const PostgresServer& s) { return s.Url("station", "Door%23Code%2F43", "site"); },
            Failure::AuthenticationFailed, "password authentication failed"},
        ConnectFailureCase{"no_password_anywhere",
                           [](const PostgresServer& s) { return s.Url("station", "", "site"); },
                           Failure::AuthenticationFailed, "no password supplied"},
        ConnectFailureCase{
            "unknown_role",
            [](const PostgresServer& s) { return s.Url("nobody", kPasswordInUrl, "site"); },
            Failure::AuthenticationFailed, "nobody"},
        ConnectFailureCase{
            "missing_database",
            [](const PostgresServer& s) { return s.Url("station", kPasswordInUrl, "depot"); },
            Failure::DatabaseMissing, "\"depot\" does not exist"},
        ConnectFailureCase{"tls_required_of_a_server_without_it",
                           [](const PostgresServer& s) {
                             // sslmode=require against a server without TLS must be TlsRefused.
                             return s.Url("station", kPasswordInUrl, "site") + "?sslmode=require";
                           },
                           Failure::TlsRefused, "does not support SSL"},
        ConnectFailureCase{
            "server_stopped",
            [](const PostgresServer& s) { return s.Url("station", kPasswordInUrl, "site"); },
            Failure::ServerDown, "Connection refused", [](PostgresServer& s) { s.Stop(); },
            [](PostgresServer& s) { ASSERT_EQ(s.Start(), ""); }},
        ConnectFailureCase{"unknown_parameter",
                           [](const PostgresServer& s) {
                             // Unknown keys and bad values are BadUrl, with the offending key or
                             // value named in the reason.
                             return s.Url("station", kPasswordInUrl, "site") + "?colour=blue";
                           },
                           Failure::BadUrl, "colour"},
        ConnectFailureCase{"bad_parameter_value",
                           [](const PostgresServer& s) {
                             return s.Url("station", kPasswordInUrl, "site") + "?sslmode=sometimes";
                           },
                           Failure::BadUrl, "sometimes"},
        // libpq would quote the password's bad escape back.
        ConnectFailureCase{
            "bad_escape_in_the_password",
            [](const PostgresServer& s) { return s.Url("station", "Door%zzCode", "site"); },
            Failure::BadUrl, "password is not written as a URL allows"},
        ConnectFailureCase{
            "bare_slash_in_the_password",
            [](const PostgresServer& s) { return s.Url("station", "Door/Code", "site"); },
            Failure::BadUrl, "%2F"},
        ConnectFailureCase{"password_as_a_parameter_and_wrong",
                           [](const PostgresServer& s) {
                             // The password here comes as a query parameter instead of in the
                             // authority part; it is wrong, so authentication fails and the role
                             // is named.
                             return "postgresql://station@127.0.0.1:" + std::to_string(s.Port()) +
                                    "/site?password=Door%23Code%2F4";
                           },
                           Failure::AuthenticationFailed, "station"},
        ConnectFailureCase{"not_a_url",
                           [](const PostgresServer& s) {
                             return "host=127.0.0.1 port=" + std::to_string(s.Port()) +
                                    " password=Door#Code/42";
                           },
                           Failure::BadUrl, "postgresql://"}),
    [](const auto& info) { return std::string(info.param.name); });

// Four places libpq takes a password from; each case unsets or points away from the other places,
// so only one can supply it.
TEST_F(StationTest, ConnectsWithThePasswordFromWhereLibpqLooks) {
  // A folder of this run's own: the files hold a password.
  std::string dir = ::testing::TempDir() + "/pg-credentials-XXXXXX";
  // mkdtemp rewrites the XXXXXX in dir's own buffer, so dir holds the created path afterwards.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // Removes the folder at scope exit, also when an ASSERT returns early.
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{dir};
  const std::string pgpass = dir + "/pgpass", services = dir + "/services";
  const std::string port = std::to_string(Server().Port());
  // A password-file line is host:port:database:user:password.
  std::ofstream(pgpass) << "127.0.0.1:" << port << ":site:station:" << kPassword << "\n";
  // libpq ignores a password file that group or others can read, so it is left to the owner alone.
  std::filesystem::permissions(
      pgpass, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ofstream(services) << "[tolvex-site]\nhost=127.0.0.1\nport=" << port
                          << "\ndbname=site\nuser=station\npassword=" << kPassword << "\n";
  // The bare URL carries no password, so authentication depends on the environment each case sets.
  const std::string bare = Server().Url("station", "", "site");
  struct Case {
    const char* name;
    std::string url;
    std::initializer_list<std::pair<const char*, const char*>> env;
  };
  const Case cases[] = {
      {"PGPASSWORD",
       bare,
       {{"PGPASSWORD", kPassword}, {"PGPASSFILE", "/nonexistent"}, {"PGSERVICE", nullptr}}},
      {"password file",
       bare,
       {{"PGPASSWORD", nullptr}, {"PGPASSFILE", pgpass.c_str()}, {"PGSERVICE", nullptr}}},
      {"service in the URL",
       "postgresql://?service=tolvex-site",
       {{"PGPASSWORD", nullptr},
        {"PGPASSFILE", "/nonexistent"},
        {"PGSERVICEFILE", services.c_str()},
        {"PGSERVICE", nullptr}}},
      {"PGSERVICE",
       "postgresql://",
       {{"PGPASSWORD", nullptr},
        {"PGPASSFILE", "/nonexistent"},
        {"PGSERVICEFILE", services.c_str()},
        {"PGSERVICE", "tolvex-site"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped to one iteration: the environment is put back before the next case.
    ScopedEnv env(c.env);
    try {
      Connection connection(c.url);
      EXPECT_EQ(connection.Exec("SELECT current_user").Text(0, 0), "station");
    } catch (const Error& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// The silent listener accepts the TCP connect, so the 300 ms limit has to cover the wait for the
// server's first reply, not just the connect.
TEST_F(StationTest, GivesUpAtTheConnectLimitWhenNothingAnswers) {
  SilentListener silent;
  ConnectOptions options;
  options.limit = std::chrono::milliseconds(300);
  const auto started = Clock::now();
  try {
    Connection connection(WithPort(Server(), silent.Port()), options);
    ADD_FAILURE() << "connected to a port that never answers";
  } catch (const Error& e) {
    EXPECT_EQ(e.failure(), Failure::ServerDown) << e.what();
    EXPECT_NE(std::string(e.what()).find("no answer within 300 ms"), std::string::npos) << e.what();
    ExpectNoPassword(e.what());
  }
  // A loose upper bound: a connect that ignored the limit would wait far longer.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
}

TEST_F(StationTest, ValuesTravelApartFromTheStatement) {
  auto c = Station();
  c->ExecScript("CREATE TABLE notes (id bigint PRIMARY KEY, body text)");
  // Quote, semicolon, comment marker, backslash, double quotes and UTF-8 bytes must come back
  // unchanged, and the table must survive.
  const std::string hostile = "x'); DROP TABLE notes; -- \\ \"quoted\" T\xc3\xbcr 3";
  // 1 << 40 does not fit in 32 bits, so a truncated integer would show.
  c->Exec("INSERT INTO notes (id, body) VALUES ($1, $2)", {int64_t(1) << 40, hostile});
  c->Exec("INSERT INTO notes (id, body) VALUES ($1, $2)", {2, std::nullopt});
  const Result r = c->Exec("SELECT id, body FROM notes ORDER BY id");
  ASSERT_EQ(r.Rows(), 2);
  EXPECT_EQ(r.Integer(0, 0), 2);
  EXPECT_TRUE(r.IsNull(0, 1));
  EXPECT_EQ(r.Integer(1, 0), int64_t(1) << 40);
  EXPECT_EQ(r.Text(1, 1), hostile);
  // Asking for an integer from a text cell throws Error.
  EXPECT_THROW(r.Integer(1, 1), Error);
  // The same statement again runs prepared, with other values.
  EXPECT_EQ(c->Exec("UPDATE notes SET body = $1 WHERE id = $2", {"y", 2}).Affected(), 1);
  // No row has id 3, so Affected() is 0.
  EXPECT_EQ(c->Exec("UPDATE notes SET body = $1 WHERE id = $2", {"z", 3}).Affected(), 0);
  try {
    c->Exec("INSERT INTO notes (id, body) VALUES ($1, $2)", {2, "again"});
    ADD_FAILURE() << "a second row with one key";
  } catch (const Error& e) {
    EXPECT_EQ(e.failure(), Failure::Other);
    // 23505 is PostgreSQL's unique_violation SQLSTATE; it is kept on the Error while the failure
    // kind stays Other.
    EXPECT_EQ(e.sqlstate(), "23505") << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("the vault's server reported an error: ", 0), 0u)
        << e.what();
  }
}

TEST_F(StationTest, ServerNoticesStayOffTheTerminal) {
  auto c = Station();
  ::testing::internal::CaptureStderr();
  // The server sends a NOTICE for this, which libpq would print.
  c->ExecScript("DROP TABLE IF EXISTS no_such_table");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The uncommitted transaction is destroyed while the exception unwinds; the reader's connection
// then sees only the committed 1, and the writer is out of the transaction.
TEST_F(StationTest, ATransactionLeftWithoutCommitIsRolledBack) {
  auto writer = Station();
  auto reader = Station();
  writer->ExecScript("CREATE TABLE fingers (n int)");
  {
    Transaction t(*writer);
    writer->Exec("INSERT INTO fingers VALUES ($1)", {1});
    t.Commit();
  }
  try {
    Transaction t(*writer);
    writer->Exec("INSERT INTO fingers VALUES ($1)", {2});
    EXPECT_TRUE(writer->InTransaction());
    throw std::runtime_error("the reader stopped answering");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(writer->InTransaction());
  EXPECT_EQ(reader->Exec("SELECT string_agg(n::text, ',') FROM fingers").Text(0, 0), "1");
  EXPECT_EQ(writer->Exec("SELECT count(*) FROM fingers").Integer(0, 0), 1);
}

TEST_F(StationTest, CommitAfterAFailedStatementIsNoCommit) {
  auto c = Station();
  c->ExecScript("CREATE TABLE records (n int)");
  Transaction t(*c);
  c->Exec("INSERT INTO records VALUES ($1)", {1});
  // Division by zero aborts the transaction on the server, so the earlier insert cannot be kept.
  EXPECT_THROW(c->Exec("SELECT 1 / $1::int", {0}), Error);
  // The server answers COMMIT with ROLLBACK here; taking that for a commit
  // would report records kept that are not.
  EXPECT_THROW(t.Commit(), Error);
  // A refused commit still ends the transaction, and the count of 0 shows the insert before the
  // failure is gone too.
  EXPECT_FALSE(c->InTransaction());
  EXPECT_EQ(c->Exec("SELECT count(*) FROM records").Integer(0, 0), 0);
}

// cut takes the server away mid-transaction; bring_back restores it and returns error text, empty
// on success.
struct GoneCase {
  const char* name;
  void (*cut)(PostgresServer&, Connection&);
  std::string (*bring_back)(PostgresServer&);
};

void PrintTo(const GoneCase& c, std::ostream* os) {
  *os << c.name;
}

class ServerGone : public StationTest, public ::testing::WithParamInterface<GoneCase> {};

// Row 1 is committed before the transaction and row 2 inside it; after the cut, the insert of 3
// must fail as ServerGone, the connection must report Broken, and any later statement must throw.
TEST_P(ServerGone, MidTransactionIsNamedAndKeepsWhatWasCommitted) {
  const GoneCase& g = GetParam();
  auto c = Station();
  c->ExecScript("DROP TABLE IF EXISTS runs; CREATE TABLE runs (n int)");
  c->Exec("INSERT INTO runs VALUES ($1)", {1});
  {
    Transaction t(*c);
    c->Exec("INSERT INTO runs VALUES ($1)", {2});
    g.cut(Server(), *c);
    try {
      c->Exec("INSERT INTO runs VALUES ($1)", {3});
      ADD_FAILURE() << "the statement ran on a server that is gone";
    } catch (const Error& e) {
      EXPECT_EQ(e.failure(), Failure::ServerGone) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("the vault's server went away: ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(c->Broken());
    EXPECT_THROW(c->Exec("SELECT 1"), Error);
  }  // the rollback on a broken connection neither throws nor hangs
  ASSERT_EQ(g.bring_back(Server()), "");
  auto after = Station();
  // Only the committed row 1 survives.
  EXPECT_EQ(after->Exec("SELECT string_agg(n::text, ',') FROM runs").Text(0, 0), "1");
}

// One case stops the whole server at once and starts it again; the other kills only this
// connection's backend and waits until the server accepts connections again.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerGone,
    ::testing::Values(
        GoneCase{"stopped_at_once", [](PostgresServer& s, Connection&) { s.StopAbruptly(); },
                 [](PostgresServer& s) { return s.Start(); }},
        GoneCase{"its_process_killed",
                 [](PostgresServer&, Connection& c) { kill(c.BackendPid(), SIGKILL); },
                 [](PostgresServer& s) { return s.WaitUntilReady(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::vault::pg
