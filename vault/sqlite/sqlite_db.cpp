/*
 * Wraps the SQLite C API in owning types: Db holds one connection, Stmt a prepared statement that
 * borrows a Db, and Transaction a BEGIN IMMEDIATE that is rolled back unless Commit succeeds.
 * Every failing call goes through Classify, which turns SQLite's result code, and for I/O or
 * full-disk codes the system errno, into a thrown VaultError. Stmts and Transactions keep a
 * reference to their Db, so the Db must outlive them.
 */
#include "vault/sqlite/sqlite_db.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "files/owner_only.h"

namespace tolvex::vault::sql {
namespace {

// SQLite's primary result codes as the vault failures they amount to.
// CANTOPEN and IOERR are told apart by the system's errno below.
struct CodeKind {
  int code;
  VaultFailure kind;
};
constexpr CodeKind kCodeKinds[] = {
    {SQLITE_BUSY, VaultFailure::Locked},       {SQLITE_LOCKED, VaultFailure::Locked},
    {SQLITE_FULL, VaultFailure::Full},         {SQLITE_READONLY, VaultFailure::ReadOnly},
    {SQLITE_PERM, VaultFailure::NoAccess},     {SQLITE_AUTH, VaultFailure::NoAccess},
    {SQLITE_CORRUPT, VaultFailure::Damaged},   {SQLITE_NOTADB, VaultFailure::NotAVault},
    {SQLITE_NOMEM, VaultFailure::OutOfMemory}, {SQLITE_IOERR, VaultFailure::Io},
    {SQLITE_CANTOPEN, VaultFailure::Io},
};

struct ErrnoKind {
  int error;
  VaultFailure kind;
};
constexpr ErrnoKind kErrnoKinds[] = {
    {ENOSPC, VaultFailure::Full},
#ifdef EDQUOT
    {EDQUOT, VaultFailure::Full},
#endif
    {EFBIG, VaultFailure::Full},      {EROFS, VaultFailure::ReadOnly},
    {EACCES, VaultFailure::ReadOnly}, {EPERM, VaultFailure::ReadOnly},
    {ENOENT, VaultFailure::Missing},  {EISDIR, VaultFailure::IsFolder},
};

// Extended codes are on, so masking with 0xff yields the primary code: SQLITE_IOERR_WRITE, 778,
// gives 778 & 0xff = 10, SQLITE_IOERR.
VaultError Classify(sqlite3* db, int rc, const std::string& what) {
  // sqlite3_open_v2 leaves a null handle only when it could not allocate the connection object, so
  // there is no message to read.
  if (!db) return MakeVaultError(VaultFailure::OutOfMemory, what);
  VaultFailure kind = VaultFailure::Other;
  for (const CodeKind& c : kCodeKinds)
    if ((rc & 0xff) == c.code) kind = c.kind;
  const int error = sqlite3_system_errno(db);
  std::string detail = what + ": " + sqlite3_errmsg(db);
  // Only Io and Full are refined by errno: CANTOPEN with ENOENT becomes Missing, and IOERR with
  // EACCES becomes ReadOnly.
  if (kind == VaultFailure::Io || kind == VaultFailure::Full) {
    for (const ErrnoKind& e : kErrnoKinds)
      if (error == e.error) kind = e.kind;
    if (error) detail += " (" + std::string(std::strerror(error)) + ")";
  }
  // A file that is not a database gets a fixed reason, with SQLite's message kept as the detail.
  if (kind == VaultFailure::NotAVault)
    return VaultError(kind, "the file is not an SQLite database", detail);
  return MakeVaultError(kind, detail);
}

// Being noreturn lets Stmt::Step end on this call without returning a value.
[[noreturn]] void Fail(sqlite3* db, int rc, const std::string& what) {
  throw Classify(db, rc, what);
}

}  // namespace

Db::Db(const std::string& path, Mode mode, int busy_ms) {
  int flags = SQLITE_OPEN_NOMUTEX;  // callers serialise their use of a connection
  flags |= mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (mode == Mode::Create) flags |= SQLITE_OPEN_CREATE;
  // A new vault is made owner-only before SQLite opens it; SQLite gives its
  // -wal, -shm and journal the database file's mode.
  if (mode == Mode::Create && path != ":memory:" && path.rfind("file:", 0) != 0)
    files::PrepareOwnerOnly(path);
  // A failed open can still return a handle; it is classified before closing, because the message
  // lives in that handle.
  if (const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr); rc != SQLITE_OK) {
    const VaultError error = Classify(db_, rc, "cannot open " + path);
    sqlite3_close(db_);
    db_ = nullptr;
    throw error;
  }
  // Extended codes are what make the mask in Classify necessary.
  sqlite3_extended_result_codes(db_, 1);
  // Another tolvex (vault list during a backup) may hold the write lock for
  // the moment of one finger's transaction.
  busy_ms_ = busy_ms;
  // busy_ms_ is kept so that callers retrying a lock can stop at the same limit.
  sqlite3_busy_timeout(db_, busy_ms);
}

// Stmts must be finalized first; sqlite3_close refuses to close a connection that still has
// statements.
Db::~Db() {
  sqlite3_close(db_);
}

void Db::Exec(const std::string& sql) {
  char* message = nullptr;
  // The message from sqlite3_exec is freed unused, because Classify reads the same text through
  // sqlite3_errmsg.
  if (const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message); rc != SQLITE_OK) {
    sqlite3_free(message);
    Fail(db_, rc, "statement failed");
  }
}

// With no row, Text returns "" and Integer returns 0, so an empty result looks like an empty or
// zero value.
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

void Db::Sleep(int ms) {
  sqlite3_sleep(ms);
}

bool Db::ReadOnly() const {
  return sqlite3_db_readonly(db_, "main") == 1;
}

// A length of -1 reads up to the terminating NUL; only the first statement in the text is
// prepared.
Stmt::Stmt(Db& db, const char* sql) : db_(db) {
  if (const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr); rc != SQLITE_OK)
    Fail(db.handle(), rc, "cannot prepare a statement");
}

Stmt::~Stmt() {
  sqlite3_finalize(stmt_);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument may go away right after Bind.
Stmt& Stmt::Bind(int index, const std::string& text) {
  if (const int rc =
          sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
      rc != SQLITE_OK)
    Fail(db_.handle(), rc, "cannot bind a value");
  return *this;
}

Stmt& Stmt::Bind(int index, int64_t value) {
  if (const int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK)
    Fail(db_.handle(), rc, "cannot bind a value");
  return *this;
}

Stmt& Stmt::BindBlob(int index, std::string_view bytes) {
  if (const int rc =
          sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      rc != SQLITE_OK)
    Fail(db_.handle(), rc, "cannot bind a value");
  return *this;
}

Stmt& Stmt::BindNull(int index) {
  if (const int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK)
    Fail(db_.handle(), rc, "cannot bind a value");
  return *this;
}

bool Stmt::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db_.handle(), rc, "statement failed");
}

// Any rows the statement returns are discarded; the reset allows the Stmt to be reused.
void Stmt::Run() {
  Step();
  Reset();
}

void Stmt::Reset() {
  sqlite3_reset(stmt_);
  // Clearing sets every parameter to NULL, so each reuse must bind all its parameters again.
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

// A zero-length blob comes back from SQLite as a null pointer, so it becomes an empty string; only
// a SQL NULL gives nullopt.
std::optional<std::string> Stmt::Blob(int column) const {
  if (IsNull(column)) return std::nullopt;
  const void* bytes = sqlite3_column_blob(stmt_, column);
  const auto size = size_t(sqlite3_column_bytes(stmt_, column));
  return bytes ? std::string(static_cast<const char*>(bytes), size) : std::string();
}

bool Stmt::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Transaction::Transaction(Db& db) : db_(db) {
  db_.Exec("BEGIN IMMEDIATE");
}

// Errors are swallowed so that a destructor running during stack unwinding never throws.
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
  // done_ is set only after COMMIT succeeds; if COMMIT throws, the destructor still attempts a
  // ROLLBACK.
  done_ = true;
}

}  // namespace tolvex::vault::sql
