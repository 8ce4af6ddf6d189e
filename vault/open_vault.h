#pragma once
#include <memory>
#include <string>

#include "vault/vault.h"

namespace tolvex::vault {

// The vault that `where` names: a postgresql:// or postgres:// URL is a
// database server's, anything else an SQLite file's path. Throws
// VaultError with the reason (a build without a back-end names that).
// station: the name this station's runs are kept under and other
// stations are shown ("" keeps none).
std::unique_ptr<Vault> OpenVault(const std::string& where, Access access,
                                 int busy_ms = kBusyFromEnvironment,
                                 const std::string& station = "");

// `where` as messages may show it: a URL without its password.
std::string ShownLocation(const std::string& where);

// Whether `where` names a database server rather than a file.
bool IsServerVault(const std::string& where);

}  // namespace tolvex::vault
