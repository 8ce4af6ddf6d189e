#include "vault/postgres/pg_connection.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif
#include <libpq-fe.h>
#include <sodium.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <vector>

#include "vault/postgres/pg_url.h"

namespace tolvex::vault::pg {
namespace {

using Clock = std::chrono::steady_clock;

// The server's notices ("already exists, skipping") are for its log, not
// for the user's terminal, where libpq would print them.
void IgnoreNotice(void*, const char*) {}

std::string Reason(Failure failure, const std::string& url, const std::string& detail) {
  return std::string(FailurePhrase(failure)) + (url.empty() ? "" : " (" + url + ")") + ": " +
         detail;
}

// The URL's own connect_timeout (or PGCONNECT_TIMEOUT), in seconds; 0 when
// neither is set.
int ConnectTimeoutOf(PGconn* conn) {
  int seconds = 0;
  PQconninfoOption* options = PQconninfo(conn);
  for (PQconninfoOption* o = options; o && o->keyword; ++o)
    if (strcmp(o->keyword, "connect_timeout") == 0 && o->val) seconds = atoi(o->val);
  PQconninfoFree(options);
  return seconds;
}

// Until the socket is ready for what libpq waits for, or the deadline.
// False when the deadline passed; errors are for libpq to name.
bool WaitFor(int fd, bool write, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int ms = int(std::min<int64_t>(left, INT_MAX));
#ifndef _WIN32
    pollfd p{fd, short(write ? POLLOUT : POLLIN), 0};
    const int ready = poll(&p, 1, ms);
    if (ready != 0 && !(ready < 0 && errno == EINTR)) return true;
#else
    // Winsock tells a refused connect only in the exception set, not as
    // writable: unwatched, a refusal would wait out the whole limit as "no
    // answer". An fd_set holds sockets by handle, so no FD_SETSIZE limit.
    const SOCKET s = SOCKET(fd);
    fd_set ready_set, failed;
    FD_ZERO(&ready_set);
    FD_ZERO(&failed);
    FD_SET(s, &ready_set);
    FD_SET(s, &failed);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    const int ready =
        select(0, write ? nullptr : &ready_set, write ? &ready_set : nullptr, &failed, &tv);
    if (ready != 0) return true;
#endif
    if (ready == 0) return false;
  }
}

}  // namespace

void Result::Clear::operator()(PGresult* r) const {
  PQclear(r);
}

Result::Result(PGresult* result) : result_(result) {}

int Result::Rows() const {
  return PQntuples(result_.get());
}

bool Result::IsNull(int row, int column) const {
  return PQgetisnull(result_.get(), row, column) != 0;
}

std::string Result::Text(int row, int column) const {
  return std::string(PQgetvalue(result_.get(), row, column),
                     size_t(PQgetlength(result_.get(), row, column)));
}

int64_t Result::Integer(int row, int column) const {
  const std::string text = Text(row, column);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    throw Error(Failure::Other, "the vault's server sent \"" + text + "\" where a number belongs");
  return value;
}

int64_t Result::Affected() const {
  const char* n = PQcmdTuples(result_.get());
  return n && *n ? std::atoll(n) : 0;
}

std::string Result::Command() const {
  const char* tag = PQcmdStatus(result_.get());
  return tag ? tag : "";
}

Connection::Connection(std::string_view url_text, const ConnectOptions& options)
    : url_(RedactedUrl(url_text)) {
  if (const std::string problem = UrlProblem(url_text); !problem.empty())
    throw Error(Failure::BadUrl, Reason(Failure::BadUrl, url_, problem));
  UrlSecrets secrets(url_text);
  std::string url(url_text);

  // libpq's reading of the URL first. Its complaint may quote the part it
  // could not read, the password included; so what the user sees is its
  // complaint about the URL without the password, or, when that one reads
  // well, that the password is at fault.
  char* error = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(url.c_str(), &error);
  if (!parsed) {
    PQfreemem(error);
    char* redacted_error = nullptr;
    PQconninfoOption* redacted = PQconninfoParse(url_.c_str(), &redacted_error);
    const std::string why =
        redacted ? "the password is not written as a URL allows (write reserved characters as %XX)"
                 : OneLine(redacted_error ? redacted_error : "libpq cannot read it");
    PQconninfoFree(redacted);
    PQfreemem(redacted_error);
    sodium_memzero(url.data(), url.size());
    throw Error(Failure::BadUrl, Reason(Failure::BadUrl, url_, secrets.Scrub(why)));
  }
  for (PQconninfoOption* o = parsed; o->keyword; ++o)
    if (strcmp(o->keyword, "password") == 0 && o->val) secrets.Add(o->val);
  PQconninfoFree(parsed);

  // Keywords before dbname are defaults the URL may override; those after
  // it are ours: the text encoding every statement is written in, and the
  // name other stations see as a lock's holder.
  std::vector<const char*> keys = {"fallback_application_name", "dbname", "client_encoding"};
  std::vector<const char*> values = {"tolvex", url.c_str(), "UTF8"};
  if (!options.application_name.empty()) {
    keys.push_back("application_name");
    values.push_back(options.application_name.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectStartParams(keys.data(), values.data(), 1);
  sodium_memzero(url.data(), url.size());
  if (!conn_) throw Error(Failure::Other, Reason(Failure::Other, url_, "out of memory"));
  PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
  // Verbose while connecting: the server's SQLSTATE then comes in the
  // message, and it names the failure in any language the server speaks.
  PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE);

  const int url_seconds = ConnectTimeoutOf(conn_);
  const auto limit =
      url_seconds > 0 ? std::chrono::milliseconds(std::max(url_seconds, 2) * 1000) : options.limit;
  const auto deadline = Clock::now() + limit;
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (PQstatus(conn_) != CONNECTION_BAD && state != PGRES_POLLING_OK &&
         state != PGRES_POLLING_FAILED) {
    if (!WaitFor(PQsocket(conn_), state == PGRES_POLLING_WRITING, deadline)) {
      PQfinish(conn_);
      conn_ = nullptr;
      throw Error(Failure::ServerDown,
                  Reason(Failure::ServerDown, url_,
                         "no answer within " + std::to_string(limit.count()) + " ms"));
    }
    state = PQconnectPoll(conn_);
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string message = PQerrorMessage(conn_);
    const std::string sqlstate = SqlStateInMessage(message);
    Failure failure = Failure::Other;
    if (PQconnectionNeedsPassword(conn_))
      failure = Failure::AuthenticationFailed;
    else if (!sqlstate.empty())
      failure = FailureOfSqlState(sqlstate).value_or(Failure::Other);
    else
      failure = FailureOfConnectText(message);
    PQfinish(conn_);
    conn_ = nullptr;
    throw Error(failure, Reason(failure, url_, secrets.Scrub(OneLine(message))), sqlstate);
  }
  PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
}

Connection::~Connection() {
  PQfinish(conn_);
}

int Connection::BackendPid() const {
  return PQbackendPID(conn_);
}

bool Connection::InTransaction() const {
  return PQtransactionStatus(conn_) != PQTRANS_IDLE;
}

bool Connection::Broken() const {
  return PQstatus(conn_) == CONNECTION_BAD;
}

Result Connection::Exec(Sql sql, std::initializer_list<Param> params) {
  const std::string& name = Prepared(sql, int(params.size()));
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p.c_str());
  return Checked(
      PQexecPrepared(conn_, name.c_str(), int(values.size()), values.data(), nullptr, nullptr, 0));
}

void Connection::ExecScript(Sql sql) {
  Run(sql.text());
}

Result Connection::Run(const char* sql) {
  return Checked(PQexec(conn_, sql));
}

const std::string& Connection::Prepared(Sql sql, int params) {
  const auto found = prepared_.find(sql.text());
  if (found != prepared_.end()) return found->second;
  const std::string name = "tolvex_" + std::to_string(prepared_.size() + 1);
  Checked(PQprepare(conn_, name.c_str(), sql.text(), params, nullptr));
  return prepared_.emplace(sql.text(), name).first->second;
}

Result Connection::Checked(PGresult* result) {
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Result(result);
  Fail(result);
}

void Connection::Fail(PGresult* result) {
  const char* code = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string sqlstate = code ? code : "";
  std::string message = OneLine(result ? PQresultErrorMessage(result) : "");
  if (message.empty()) message = OneLine(PQerrorMessage(conn_));
  PQclear(result);
  // A broken connection is the server gone, whatever it said on its way.
  const Failure failure =
      Broken() ? Failure::ServerGone : FailureOfSqlState(sqlstate).value_or(Failure::Other);
  throw Error(failure, std::string(FailurePhrase(failure)) + ": " + message, sqlstate);
}

}  // namespace tolvex::vault::pg
