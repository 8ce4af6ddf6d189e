/*
 * Turns vault errors into the command's exit status, message and JSON fields, and readies a sealed
 * vault to open its records with the keys of the --identity file. VaultFailed uses the shown
 * location both in the text and in the JSON. OpenRecordsWithIdentity must succeed before any
 * record's content is read.
 */
#include "cli/fleet/vault_access.h"

#include "cli/age_files.h"

namespace tolvex::cli {

int VaultFailed(Session& s, const std::string& path, const VaultError& e, bool opened) {
  // A server's URL without its password.
  const std::string shown = vault::ShownLocation(path);
  const Json j{{"vault", shown}, {"vault_error", VaultFailureName(e.kind())}};
  const std::string what = e.In(shown).what();
  if (!opened) return s.Fail(kExitBadInput, "vault refused: " + what, j);
  return s.Fail(kExitReaderFailed, "vault: " + what, j);
}

int OpenRecordsWithIdentity(Session& s, Vault& vault) {
  const vault::sealing::Recipients recipients = vault.Recipients();
  // No recipients means a clear vault: nothing is needed, and --identity goes unused.
  if (recipients.empty()) return kExitOk;
  const std::string& file = s.opts.age.identity;
  if (file.empty()) return s.Fail(kExitBadInput, "this vault is sealed: give --identity");
  std::string error;
  auto ids = ReadIdentityFile(file, error);
  if (!ids) return s.Fail(kExitBadInput, "--identity " + error);
  // Told at once rather than as every record refused one by one.
  if (!vault::sealing::AnyIdentityIsARecipient(*ids, recipients))
    return s.Fail(kExitBadInput, "--identity " + file + ": none of its keys is among the vault's " +
                                     Count(recipients.size(), "recipient", "recipients") +
                                     "; it cannot open this vault's records (vault recipients "
                                     "lists them)");
  // Reached only after the check: the identities move into a shared const set that the vault opens
  // records with.
  vault.UseIdentities(std::make_shared<const vault::sealing::Identities>(std::move(*ids)));
  return kExitOk;
}

std::string SealedText(size_t recipients) {
  return recipients ? "sealed to " + Count(recipients, "recipient", "recipients") : "not sealed";
}

}  // namespace tolvex::cli
