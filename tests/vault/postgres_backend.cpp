#include <atomic>

#include "tests/support/postgres_fixture.h"
#include "tests/vault/vault_backends.h"
#include "vault/postgres/pg_schema.h"

namespace tolvex::testing {
namespace {

constexpr char kPassword[] = "Vault#Key/7";           // as the server knows it
constexpr char kPasswordInUrl[] = "Vault%23Key%2F7";  // as a URL carries it

// Each vault a database of its own, owned by the role a station logs in as.
std::string FreshDatabase() {
  std::string why;
  PostgresServer* server = SharedPostgresServer(why);
  if (!server) throw std::runtime_error(why);
  static bool role = false;
  if (!role) {
    const std::string error =
        server->Admin(std::string("CREATE ROLE vault_station LOGIN PASSWORD '") + kPassword + "'");
    if (!error.empty() && error.find("already exists") == std::string::npos)
      throw std::runtime_error(error);
    role = true;
  }
  static std::atomic<int> made{0};
  const std::string name = "vault_" + std::to_string(++made);
  if (const std::string error = server->Admin("CREATE DATABASE " + name + " OWNER vault_station");
      !error.empty())
    throw std::runtime_error(error);
  return server->Url("vault_station", kPasswordInUrl, name);
}

std::string DatabaseOf(const std::string& url) {
  return url.substr(url.rfind('/') + 1);
}

}  // namespace

const VaultBackend& PostgresBackend() {
  static const VaultBackend backend{
      "Postgres",
      [] {
        std::string why;
        return SharedPostgresServer(why) ? std::string() : why;
      },
      [] { return FreshDatabase(); },
      [](const std::string& where, const std::string& sql) {
        std::string why;
        PostgresServer* server = SharedPostgresServer(why);
        if (!server) throw std::runtime_error(why);
        if (const std::string error = server->Admin(sql, DatabaseOf(where)); !error.empty())
          throw std::runtime_error(error);
      },
      "UPDATE tolvex_vault SET schema_version = 7",
      int(vault::pg::kSchemaVersion),
      vault::VaultFailure::NotAVault,
  };
  return backend;
}

}  // namespace tolvex::testing
