#pragma once
// Every way the vault's server can fail us, as a closed list: each one
// reaches the user as a named reason (and, above, an exit status), never as
// an abort or a bare libpq message.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvex::vault::pg {

enum class Failure {
  BadUrl,                // not a URL libpq can read; nothing was sent
  ServerDown,            // nothing answers at the address (or not within the limit)
  AuthenticationFailed,  // wrong or missing password, unknown role, no entry for us
  DatabaseMissing,       // the server has no database of that name
  TlsRefused,            // TLS asked for and not given, or its certificate refused
  ServerGone,            // the connection broke after it was made
  LockTimedOut,          // another connection held a lock past our wait limit
  Other,                 // any other error the server reported
};

// A short fixed name ("server-down"), for JSON and logs.
std::string_view FailureName(Failure failure);
// What a reason starts with ("cannot reach the vault's server").
std::string_view FailurePhrase(Failure failure);

// what() is the reason the user sees; it never holds a password.
class Error : public std::runtime_error {
 public:
  Error(Failure failure, const std::string& reason, std::string sqlstate = "")
      : std::runtime_error(reason), failure_(failure), sqlstate_(std::move(sqlstate)) {}
  Failure failure() const { return failure_; }
  // The server's five-character code, when it sent one.
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  Failure failure_;
  std::string sqlstate_;
};

// The failure a server's SQLSTATE names, when it names one of ours.
std::optional<Failure> FailureOfSqlState(std::string_view sqlstate);

// A failed connection where the server sent no SQLSTATE (it never
// answered, or libpq gave up on its own): judged by libpq's own words,
// which are its untranslated ones since the program keeps the C locale.
Failure FailureOfConnectText(std::string_view text);

// libpq's multi-line message as one line: the "SQLSTATE: " that verbose
// messages carry and LOCATION lines taken out, lines joined with "; ".
std::string OneLine(std::string_view libpq_message);

// The SQLSTATE in a verbose libpq message ("FATAL:  28P01: ..."), or "".
std::string SqlStateInMessage(std::string_view libpq_message);

}  // namespace tolvex::vault::pg
