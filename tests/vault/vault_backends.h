#pragma once
// The engines the vault's behaviour table runs against. Each test binary
// registers the engines it can reach (SQLite everywhere, PostgreSQL where
// the tests make a server), and the table runs the same cases on each.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "vault/open_vault.h"
#include "vault/vault.h"

namespace tolvex::testing {

struct VaultBackend {
  std::string name;
  // Why this engine cannot be tested here; "skip: ..." when the machine
  // lacks its programs (the case is skipped), anything else fails it.
  std::function<std::string()> unavailable;
  // A place for a new vault that nothing has used: a file's path, a
  // database's URL.
  std::function<std::string()> fresh;
  // Runs SQL on the vault's database beside the program: to change a
  // record behind its back, or to make the place another program's.
  std::function<void(const std::string& where, const std::string& sql)> sql;
  // The SQL that marks a vault as made by a newer tolvex (version 7), and
  // the newest version this build knows.
  std::string newer_schema_sql;
  int schema_version = 0;
  // What opening an unused place (fresh()) as an existing vault says.
  vault::VaultFailure unused_place = vault::VaultFailure::Missing;
};

// SQLite files in a folder of the run's own, removed at the end.
const VaultBackend& SqliteBackend();
// Databases on the binary's private server (tests/support/postgres_fixture).
const VaultBackend& PostgresBackend();

// A record whose bytes depend on n (and on salt, for a second template
// of one finger).
FingerRecord SampleFinger(int n, int salt = 0);

// The behaviour table: every case runs on each engine a binary
// instantiates it with (vault_behaviour_<engine>.cpp).
class VaultBehaviour : public ::testing::TestWithParam<const VaultBackend*> {
 protected:
  void SetUp() override;
  const VaultBackend& Backend() const { return *GetParam(); }
  std::unique_ptr<vault::Vault> Open(const std::string& where,
                                     vault::Access access = vault::Access::Existing,
                                     const std::string& station = "east-1", int busy_ms = 200);
  std::unique_ptr<vault::Vault> Fresh(const std::string& station = "east-1");
  std::string where_;  // the vault Fresh made last
};

std::string BackendName(const ::testing::TestParamInfo<const VaultBackend*>& info);

}  // namespace tolvex::testing
