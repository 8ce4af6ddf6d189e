#pragma once
// One connection to the vault's server over libpq's C API. Statements are
// fixed texts written in this program, with every outside value sent apart
// from them as a parameter, so nothing a user or a reader gives can change
// what a statement does.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vault/postgres/pg_failure.h"

struct pg_conn;
struct pg_result;

namespace tolvex::vault::pg {

// A statement's text. It can only be made from a string literal, so a
// statement is never assembled from outside text at run time.
class Sql {
 public:
  template <size_t N>
  consteval Sql(const char (&text)[N]) : text_(text) {}  // NOLINT: implicit by design
  const char* text() const { return text_; }

 private:
  const char* text_;
};

// A parameter's value, sent as text; the server converts it to the
// parameter's type (write "$1::bigint" where the statement leaves it open).
class Param {
 public:
  Param(std::string_view text) : value_(std::string(text)) {}  // NOLINT
  Param(const std::string& text) : value_(text) {}             // NOLINT
  Param(const char* text) : value_(std::string(text)) {}       // NOLINT
  Param(int64_t number) : value_(std::to_string(number)) {}    // NOLINT
  Param(int number) : value_(std::to_string(number)) {}        // NOLINT
  Param(std::nullopt_t) {}                                     // NOLINT: SQL NULL
  const char* c_str() const { return value_ ? value_->c_str() : nullptr; }

 private:
  std::optional<std::string> value_;
};

// The rows of a statement that succeeded.
class Result {
 public:
  explicit Result(pg_result* result);
  int Rows() const;
  bool IsNull(int row, int column) const;
  std::string Text(int row, int column) const;
  // Throws Error(Other) when the value is not a whole number.
  int64_t Integer(int row, int column) const;
  // Rows that an INSERT, UPDATE or DELETE touched.
  int64_t Affected() const;
  // The server's tag for what it did ("COMMIT", "ROLLBACK", "INSERT 0 1").
  std::string Command() const;

 private:
  struct Clear {
    void operator()(pg_result* r) const;
  };
  std::unique_ptr<pg_result, Clear> result_;
};

struct ConnectOptions {
  // How long making the connection may take in all, unless the URL sets
  // connect_timeout itself.
  std::chrono::milliseconds limit = std::chrono::seconds(10);
  // How the server shows this connection to others (pg_stat_activity); a
  // lock's holder is named by it. Empty: "tolvex", unless the URL says.
  std::string application_name;
};

class Connection {
 public:
  // url: postgresql:// or postgres://; whatever else libpq reads on its
  // own (PGPASSWORD, ~/.pgpass, PGSERVICE, ?sslmode=) applies. Throws Error.
  explicit Connection(std::string_view url, const ConnectOptions& options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a statement with its parameters ($1, $2, ...). Each statement is
  // prepared on its first use and reused by name. Throws Error.
  Result Exec(Sql sql, std::initializer_list<Param> params = {});
  // Statements without parameters that cannot be prepared: several at once
  // (a schema step), or transaction control. Throws Error.
  void ExecScript(Sql sql);

  // The URL without its password, to name the server in messages.
  const std::string& Url() const { return url_; }
  // The server process that serves this connection.
  int BackendPid() const;
  bool InTransaction() const;
  bool Broken() const;

 private:
  // Transaction control, from this library's own fixed texts.
  Result Run(const char* sql);
  Result Checked(pg_result* result);
  [[noreturn]] void Fail(pg_result* result);
  const std::string& Prepared(Sql sql, int params);
  friend class Transaction;

  pg_conn* conn_ = nullptr;
  std::string url_;
  std::unordered_map<std::string, std::string> prepared_;
};

}  // namespace tolvex::vault::pg
