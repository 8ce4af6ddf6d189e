#pragma once
#include <memory>
#include <string>

#include "vault/vault.h"

namespace tolvex::vault {

// The vault that `where` names: a postgresql:// or postgres:// URL is a
// database server's, anything else an SQLite file's path. Throws
// VaultError with the reason (a build without a back-end names that).
std::unique_ptr<Vault> OpenVault(const std::string& where, Access access,
                                 int busy_ms = kBusyFromEnvironment);

// Whether `where` names a database server rather than a file.
bool IsServerVault(const std::string& where);

}  // namespace tolvex::vault
