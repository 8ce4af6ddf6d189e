#include "vault/open_vault.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "vault/sqlite/sqlite_vault.h"

namespace tolvex::vault {

bool IsServerVault(const std::string& where) {
  // libpq takes either scheme, in any case, as URLs' schemes are.
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (where.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), where.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      return true;
  }
  return false;
}

std::unique_ptr<Vault> OpenVault(const std::string& where, Access access, int busy_ms) {
  if (IsServerVault(where))
    throw VaultError(VaultFailure::Other, "this build has no PostgreSQL support");
  return std::make_unique<SqliteVault>(where, access, busy_ms);
}

}  // namespace tolvex::vault
