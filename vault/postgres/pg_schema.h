#pragma once
// The vault's tables on a PostgreSQL server: made and upgraded by the
// program itself, in one transaction under an advisory lock, so that two
// stations starting at once on a new database do not both make them, and
// a database that holds another program's tables is never written into.
#include <chrono>
#include <cstdint>
#include <string>

#include "vault/postgres/pg_connection.h"
#include "vault/postgres/pg_transaction.h"

namespace tolvex::vault::pg {

// The version of the tables this program makes. Versions only ever grow;
// a step is only ever appended (kMigrations in pg_schema.cpp).
inline constexpr int64_t kSchemaVersion = 1;
// What tolvex_vault.application holds in a tolvex vault.
inline constexpr char kApplication[] = "tolvex";

// The advisory lock spaces of the vault: the schema (one key) and the
// readers, one key each (KeyFor the serial number). Constants: stations of
// every version must agree on them.
inline constexpr int32_t kSchemaLockSpace = 0x544c5653;  // "TLVS"
inline constexpr int32_t kReaderLockSpace = 0x544c5652;  // "TLVR"

// What opening found.
struct SchemaState {
  enum class Verdict {
    Ready,         // a vault of this version (made or upgraded now, or as found)
    Empty,         // no tables at all, and none were to be made
    NotOurs,       // tables of another program, or another program's mark
    NewerVersion,  // made by a newer tolvex
  };
  Verdict verdict = Verdict::Ready;
  int64_t version = 0;   // as found
  bool changed = false;  // made or upgraded now
  std::string detail;    // for NotOurs: what was found
};

// Reads the mark and, when `create` allows or the version is older, makes
// or upgrades the tables, all in one transaction that holds the schema's
// lock; waits at most `wait` for another station that holds it. Throws
// Error for the server's failures.
SchemaState OpenSchema(Connection& connection, bool create, std::chrono::milliseconds wait);

}  // namespace tolvex::vault::pg
