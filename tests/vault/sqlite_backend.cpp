#include <filesystem>
#include <random>

#include "tests/vault/vault_backends.h"
#include "vault/sqlite/sqlite_db.h"
#include "vault/sqlite/sqlite_vault.h"

namespace tolvex::testing {
namespace {

namespace fs = std::filesystem;

// The run's folder, removed when the binary ends.
class Folder {
 public:
  Folder() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("tolvex-vault-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Next() { return (dir_ / ("vault-" + std::to_string(++made_) + ".db")).string(); }

 private:
  fs::path dir_;
  int made_ = 0;
};

}  // namespace

const VaultBackend& SqliteBackend() {
  static Folder folder;
  static const VaultBackend backend{
      "Sqlite",
      [] { return std::string(); },
      [] { return folder.Next(); },
      [](const std::string& where, const std::string& sql) {
        vault::sql::Db db(where, vault::sql::Db::Mode::Create);
        db.Exec(sql);
      },
      "PRAGMA user_version = 7",
      vault::SqliteVault::kSchemaVersion,
      vault::VaultFailure::Missing,
  };
  return backend;
}

}  // namespace tolvex::testing
