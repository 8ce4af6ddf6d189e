#pragma once
#include <string>

#include "cli/fleet/fleet_common.h"
#include "cli/session.h"

namespace tolvex::cli {

// Many readers at once, named by an inventory, with the vault.
int RunFleetScan(Session& s, const FleetOptions& o);
int RunFleetBackup(Session& s, const FleetOptions& o);
int RunFleetPush(Session& s, const FleetOptions& o);
int RunFleetVerify(Session& s, const FleetOptions& o);

// The vault on its own.
struct VaultOptions {
  std::string vault;
  std::string reader;  // name or serial number
  std::string output;
  std::string file;
  bool with_blank = false;  // export: blank records too
  std::string station;      // --station; "" for the machine's name
  std::string from, to;     // copy: the vaults
};
int RunVaultList(Session& s, const VaultOptions& o);
int RunVaultExport(Session& s, const VaultOptions& o);
int RunVaultImport(Session& s, const VaultOptions& o);
int RunVaultCopy(Session& s, const VaultOptions& o);
// A sealed vault: made sealed, an existing one sealed, its recipients
// listed, and its records sealed to a new set of recipients.
int RunVaultInit(Session& s, const VaultOptions& o);
int RunVaultEncrypt(Session& s, const VaultOptions& o);
int RunVaultRecipients(Session& s, const VaultOptions& o);
int RunVaultRekey(Session& s, const VaultOptions& o);

}  // namespace tolvex::cli
