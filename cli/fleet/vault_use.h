#pragma once
#include "vault/open_vault.h"
#include "vault/vault.h"

namespace tolvex::cli {

// The commands meet the vault through its interface alone, whichever
// engine keeps it.
using vault::ReaderIdentity;
using vault::ReaderRun;
using vault::RecordHash;
using vault::Vault;
using vault::VaultError;
using vault::VaultFailure;
using vault::VaultFailureName;
using vault::VaultReader;
using vault::VaultRecord;

}  // namespace tolvex::cli
