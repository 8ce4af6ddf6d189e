#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vault/vault_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvex::vault::sql {

// Every SQLite failure is thrown as the vault failure it amounts to (a
// busy database is "locked", SQLITE_FULL or ENOSPC is "no space left on
// device", ...), with SQLite's own words as its detail.
using Error = VaultError;

// One connection. Statements and transactions below borrow it.
class Db {
 public:
  enum class Mode { ReadOnly, ReadWrite, Create };
  // busy_ms: how long a statement waits for another connection's lock
  // before it fails as Locked.
  Db(const std::string& path, Mode mode, int busy_ms = kDefaultBusyMs);
  static constexpr int kDefaultBusyMs = 10000;
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs statements that return no rows.
  void Exec(const std::string& sql);
  // The first column of the first row as text ("" when there is none).
  std::string Text(const std::string& sql);
  int64_t Integer(const std::string& sql);
  int64_t LastInsertId() const;
  // SQLite opens a file it may not write read-only without a word.
  bool ReadOnly() const;
  int busy_ms() const { return busy_ms_; }
  // Waits, as SQLite's own busy handler does.
  static void Sleep(int ms);
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  int busy_ms_ = 0;
};

// A prepared statement: bind by 1-based index, step, read columns by
// 0-based index.
class Stmt {
 public:
  Stmt(Db& db, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int index, const std::string& text);
  Stmt& Bind(int index, int64_t value);
  Stmt& Bind(int index, int value) { return Bind(index, int64_t(value)); }
  Stmt& BindNull(int index);
  // Bytes as they are (a sealed record's payload).
  Stmt& BindBlob(int index, std::string_view bytes);
  // True while there is a row; false at the end.
  bool Step();
  // Steps once, for statements that return no rows, and resets.
  void Run();
  void Reset();
  std::string Text(int column) const;
  int64_t Integer(int column) const;
  bool IsNull(int column) const;
  // A blob column's bytes; nullopt when NULL.
  std::optional<std::string> Blob(int column) const;

 private:
  Db& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE .. COMMIT; rolled back when left without Commit (an
// exception on the way). IMMEDIATE takes the write lock at once, so two
// writers never both hold a read snapshot they cannot upgrade.
class Transaction {
 public:
  explicit Transaction(Db& db);
  ~Transaction();
  void Commit();

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace tolvex::vault::sql
