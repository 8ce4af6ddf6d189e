#pragma once
#include <memory>
#include <string>

#include "cli/fleet/fleet_commands.h"
#include "cli/fleet/fleet_common.h"
#include "cli/session.h"

namespace tolvex::cli {

// A vault that could not be opened is refused (2); one that fails once
// open has failed the command partway (1). Both say the vault's reason.
int VaultFailed(Session& s, const std::string& path, const VaultError& e, bool opened);

// Opens the vault as the station --station names (the machine's name by
// default) and runs one command on it, every vault failure named.
template <typename Command>
int WithVault(Session& s, const VaultOptions& o, vault::Access access, Command command) {
  const std::string& path = o.vault;
  std::string error;
  const std::string station = StationName(s.env, o.station, error);
  if (station.empty()) return s.Fail(kExitBadInput, error);
  std::unique_ptr<Vault> vault;
  try {
    vault = vault::OpenVault(path, access, vault::kBusyFromEnvironment, station);
  } catch (const VaultError& e) {
    return VaultFailed(s, path, e, false);
  }
  try {
    return command(*vault);
  } catch (const VaultError& e) {
    return VaultFailed(s, path, e, true);
  }
}

// What a sealed vault needs before its records' content is read (push,
// export, rekey): --identity (or TOLVEX_IDENTITY) naming a file with a key
// among the vault's recipients, which the vault then opens records with.
// 0 for a clear vault or when the identity serves; else the exit status,
// 2, after saying why ("this vault is sealed: give --identity").
int OpenRecordsWithIdentity(Session& s, Vault& vault);

// "sealed to 2 recipients" / "not sealed", for reports.
std::string SealedText(size_t recipients);

}  // namespace tolvex::cli
