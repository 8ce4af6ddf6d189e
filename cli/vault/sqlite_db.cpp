/*
 * Wraps one SQLite connection (Db), its prepared statements (Stmt) and BEGIN IMMEDIATE…COMMIT
 * (Transaction), turning each failed call into an Error that carries SQLite's message. Stmt and
 * Transaction hold their Db by reference, so the Db must outlive them. A Stmt is bound, then
 * stepped until Step returns false; Run or Reset clears both its state and its bindings for reuse.
 * A Transaction that is not committed rolls back when destroyed, so an exception before Commit
 * leaves the database as it was.
 */
#include "cli/vault/sqlite_db.h"

#include <sqlite3.h>

#include "files/owner_only.h"

namespace tolvex::cli::sql {
namespace {

// Never returns, so Step needs no value after it; a null handle means SQLite could not allocate a
// connection.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw Error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Db::Db(const std::string& path, Mode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;  // callers serialise their use of a connection
  flags |= mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (mode == Mode::Create) flags |= SQLITE_OPEN_CREATE;
  // A new vault is made owner-only before SQLite opens it; SQLite gives its
  // -wal, -shm and journal the database file's mode.
  if (mode == Mode::Create && path != ":memory:" && path.rfind("file:", 0) != 0)
    files::PrepareOwnerOnly(path);
  // A failed open may still return a handle holding the message: it is read, closed and cleared so
  // the destructor does not close it again.
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error("cannot open " + path + ": " + why);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Another tolvex (vault list during a backup) may hold the write lock for
  // the moment of one finger's transaction.
  sqlite3_busy_timeout(db_, 10000);
}

Db::~Db() {
  sqlite3_close(db_);
}

void Db::Exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw Error(why);
  }
}

// Reads the first column of the first row only; no row gives "" (Integer gives 0), which cannot be
// told from a stored empty value.
std::string Db::Text(const std::string& sql) {
  Stmt s(*this, sql.c_str());
  return s.Step() ? s.Text(0) : std::string();
}

int64_t Db::Integer(const std::string& sql) {
  Stmt s(*this, sql.c_str());
  return s.Step() ? s.Integer(0) : 0;
}

int64_t Db::LastInsertId() const {
  return sqlite3_last_insert_rowid(db_);
}

Stmt::Stmt(Db& db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK)
    Fail(db.handle(), "cannot prepare a statement");
}

Stmt::~Stmt() {
  sqlite3_finalize(stmt_);
}

Stmt& Stmt::Bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may die before Step.
  if (sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    Fail(db_.handle(), "cannot bind a value");
  return *this;
}

Stmt& Stmt::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
    Fail(db_.handle(), "cannot bind a value");
  return *this;
}

Stmt& Stmt::BindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) Fail(db_.handle(), "cannot bind a value");
  return *this;
}

bool Stmt::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db_.handle(), "statement failed");
}

// Meant for statements with no result: one step, then a reset.
void Stmt::Run() {
  Step();
  Reset();
}

void Stmt::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Stmt::Text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            size_t(sqlite3_column_bytes(stmt_, column)))
              : std::string();
}

int64_t Stmt::Integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

bool Stmt::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// IMMEDIATE takes the write lock at BEGIN, so waiting for another writer happens here, under the
// busy timeout, not part-way through.
Transaction::Transaction(Db& db) : db_(db) {
  db_.Exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (done_) return;
  try {
    db_.Exec("ROLLBACK");
  } catch (const Error&) {
    // SQLite has rolled back on its own already (a full disk, say).
  }
}

void Transaction::Commit() {
  db_.Exec("COMMIT");
  // Set only after COMMIT succeeds: if COMMIT throws, the destructor still rolls back.
  done_ = true;
}

}  // namespace tolvex::cli::sql
