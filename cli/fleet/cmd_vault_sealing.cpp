// vault init, encrypt, recipients and rekey: a vault whose finger IDs and
// template blocks are kept only encrypted to age recipients.
#include <filesystem>

#include "cli/age_files.h"
#include "cli/fleet/fleet_commands.h"
#include "cli/fleet/vault_access.h"

namespace tolvex::cli {
namespace {

// The recipients --recipient and --recipients-file name; "" or why not.
// A sealed vault is written by backups that run without a secret: a
// passphrase would be asked at every one, so only keys serve.
std::string WantedRecipients(Session& s, vault::sealing::Recipients& out) {
  const AgeOptions& o = s.opts.age;
  // A passphrase is refused before any recipient option is read, even when recipients are given as
  // well.
  if (o.passphrase)
    return "a vault is sealed to age keys (--recipient, --recipients-file), not a passphrase: "
           "backups into it run without any secret";
  std::string error;
  // ReadRecipientOptions fills out, or sets error, whose text is returned unchanged.
  if (!ReadRecipientOptions(o, out, error)) return error;
  // Giving no recipients at all is its own error, so an empty set never reaches SetRecipients from
  // here.
  if (out.empty()) return "give --recipient age1… or --recipients-file FILE: whom to seal to";
  return "";
}

Json RecipientsJson(const vault::sealing::Recipients& r) {
  // The recipients in text form, as a JSON array for the reports.
  return vault::sealing::RecipientTexts(r);
}

}  // namespace

int RunVaultInit(Session& s, const VaultOptions& o) {
  vault::sealing::Recipients to;
  // Recipients are checked before the file system is touched, so a bad option changes nothing.
  if (const std::string why = WantedRecipients(s, to); !why.empty())
    return s.Fail(kExitBadInput, why);
  std::error_code ec;
  // With an error_code, exists returns false instead of throwing when the check itself fails.
  if (std::filesystem::exists(o.vault, ec))
    return s.Fail(kExitBadInput, vault::ShownLocation(o.vault) +
                                     " exists already; nothing was changed (vault encrypt seals "
                                     "an existing vault)");
  return WithVault(s, o, vault::Access::CreateIfMissing, [&](Vault& vault) {
    // A server's database is there before its vault: one that holds a
    // vault's rows already is not made anew.
    if (vault::IsServerVault(o.vault) && (!vault.Readers().empty() || !vault.Recipients().empty()))
      return s.Fail(kExitBadInput, vault::ShownLocation(o.vault) +
                                       " holds a vault already; nothing was changed (vault "
                                       "encrypt seals an existing vault)");
    // Sealing the new vault sets only its recipients; the count SetRecipients returns is not
    // reported here.
    vault.SetRecipients(to);
    const Json j{{"vault", vault::ShownLocation(o.vault)},
                 {"sealed", true},
                 {"recipients", RecipientsJson(to)}};
    return s.Finish(kExitOk, j,
                    "vault " + vault::ShownLocation(o.vault) + " made, " + SealedText(to.size()));
  });
}

int RunVaultEncrypt(Session& s, const VaultOptions& o) {
  vault::sealing::Recipients to;
  if (const std::string why = WantedRecipients(s, to); !why.empty())
    return s.Fail(kExitBadInput, why);
  return WithVault(s, o, vault::Access::Existing, [&](Vault& vault) {
    // The current recipients are copied before SetRecipients replaces them, so the choice between
    // a first sealing and sealing again rests on the state before.
    const vault::sealing::Recipients now = vault.Recipients();
    // Its own recipients again: the clean-up of a sealing cut short (a full
    // disk, another program holding the log) is done again, with no
    // identity needed.
    const bool again = !now.empty();
    // Sealing again is allowed only with the same set. A different set is refused and left to
    // rekey, which opens the records with an identity first.
    if (again && !vault::sealing::SameRecipients(now, to))
      return s.Fail(kExitBadInput, vault::ShownLocation(o.vault) + " is " + SealedText(now.size()) +
                                       " already; vault rekey changes its recipients");
    // SetRecipients returns a record count. When the vault was sealed already, the text reports it
    // as the records that were still stored in the clear.
    const int records = vault.SetRecipients(to);
    const Json j{{"vault", vault::ShownLocation(o.vault)},
                 {"sealed", true},
                 {"records", records},
                 {"recipients", RecipientsJson(to)}};
    // A first sealing reports the count it sealed. Sealing again says the vault was sealed already
    // and adds the count only when some records were sealed too.
    const std::string what =
        again ? " is " + SealedText(to.size()) + " already" +
                    (records ? "; " + Count(size_t(records), "record", "records") +
                                   " stored in the clear sealed too"
                             : "")
              : ": " + Count(size_t(records), "record", "records") + " " + SealedText(to.size());
    return s.Finish(kExitOk, j,
                    vault::ShownLocation(o.vault) + what +
                        "; no finger ID or template is left in the clear in the file or its log");
  });
}

int RunVaultRecipients(Session& s, const VaultOptions& o) {
  return WithVault(s, o, vault::Access::Existing, [&](Vault& vault) {
    const vault::sealing::Recipients now = vault.Recipients();
    std::string text;
    // One recipient per line, then the summary line; an unsealed vault lists none.
    for (const std::string& r : vault::sealing::RecipientTexts(now)) text += r + "\n";
    text += vault::ShownLocation(o.vault) + ": " + SealedText(now.size());
    if (now.empty()) text += " (its records are stored in the clear; vault encrypt seals them)";
    const Json j{{"vault", vault::ShownLocation(o.vault)},
                 {"sealed", !now.empty()},
                 {"recipients", RecipientsJson(now)}};
    return s.Finish(kExitOk, j, text);
  });
}

int RunVaultRekey(Session& s, const VaultOptions& o) {
  vault::sealing::Recipients to;
  if (const std::string why = WantedRecipients(s, to); !why.empty())
    return s.Fail(kExitBadInput, why);
  return WithVault(s, o, vault::Access::Existing, [&](Vault& vault) {
    // Rekey needs a sealed vault; an unsealed one is refused before any identity is asked for.
    if (vault.Recipients().empty())
      return s.Fail(kExitBadInput, vault::ShownLocation(o.vault) +
                                       " is not sealed; vault encrypt seals it to recipients");
    // Records are opened with the identity before resealing. A nonzero status ends the command
    // with that status, and SetRecipients is never reached, so the recipients stay as they were.
    if (int rc = OpenRecordsWithIdentity(s, vault)) return rc;
    const int records = vault.SetRecipients(to);
    std::string error;
    // The identity file is read again only for the note. If it cannot be read, no note is given
    // and the rekey stands.
    const auto ids = ReadIdentityFile(s.opts.age.identity, error);
    if (ids && !vault::sealing::AnyIdentityIsARecipient(*ids, to))
      s.Note("tolvex: note: " + s.opts.age.identity +
             " is not among the new recipients; it no longer opens this vault");
    const Json j{{"vault", vault::ShownLocation(o.vault)},
                 {"sealed", true},
                 {"records", records},
                 {"recipients", RecipientsJson(to)}};
    return s.Finish(kExitOk, j,
                    vault::ShownLocation(o.vault) + ": " +
                        Count(size_t(records), "record", "records") + " " + SealedText(to.size()) +
                        " now; nothing sealed to the old recipients is left in the file or its "
                        "log");
  });
}

}  // namespace tolvex::cli
