#pragma once
#include <string>

#include "vault/postgres/pg_failure.h"
#include "vault/vault_error.h"

namespace tolvex::vault {

// A failure of the vault's server as the vault's failure, naming the
// server by its URL without the password: the reason starts with what
// happened ("the vault's server went away: ..."), each kind named.
VaultError ToVaultError(const pg::Error& e, const std::string& shown_url);

}  // namespace tolvex::vault
