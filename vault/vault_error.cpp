/*
 * Maps each VaultFailure kind to a short name and a reason sentence through one table, and builds
 * VaultError's what() text from a file, a reason and a detail. VaultFailureName,
 * VaultFailureReason and MakeVaultError all read that table through Of. In names a file only on an
 * error that names none yet, so a file name set earlier is kept.
 */
#include "vault/vault_error.h"

#include <iterator>

namespace tolvex::vault {
namespace {

// One table entry: the kind, its short name for JSON and its reason sentence for the user.
struct KindText {
  VaultFailure kind;
  const char* name;
  const char* reason;
};

// Of falls back to the last entry, so Other must stay last.
constexpr KindText kKinds[] = {
    {VaultFailure::Locked, "locked", "the vault is locked by another program"},
    {VaultFailure::Full, "full", "no space left on device"},
    {VaultFailure::ReadOnly, "read-only", "the vault is read-only"},
    {VaultFailure::NoAccess, "no-access", "the vault may not be read (permission denied)"},
    {VaultFailure::Damaged, "damaged", "the vault is damaged"},
    {VaultFailure::NotAVault, "not-a-vault", "the file is not a tolvex vault"},
    {VaultFailure::NewerSchema, "newer-schema", "the vault was made by a newer tolvex"},
    {VaultFailure::IsFolder, "is-folder", "the vault's path is a folder"},
    {VaultFailure::Missing, "missing", "there is no vault there"},
    {VaultFailure::Io, "io-error", "the system could not read or write the vault (I/O error)"},
    {VaultFailure::OutOfMemory, "out-of-memory", "out of memory"},
    {VaultFailure::BadUrl, "bad-url", "the vault URL cannot be used"},
    {VaultFailure::ServerDown, "server-down", "cannot reach the vault's server"},
    {VaultFailure::AuthenticationFailed, "authentication-failed",
     "the vault's server refused the login"},
    {VaultFailure::TlsRefused, "tls-refused", "no TLS connection to the vault's server"},
    {VaultFailure::ServerGone, "server-gone", "the vault's server went away"},
    {VaultFailure::NotEmpty, "not-empty", "the vault holds readers or runs already"},
    {VaultFailure::NeedsIdentity, "needs-identity", "this vault is sealed: give --identity"},
    {VaultFailure::RecordRefused, "record-refused",
     "a sealed record was refused; nothing was changed"},
    {VaultFailure::BadRecipient, "bad-recipient",
     "a recipient's key cannot be sealed to (a key of low order)"},
    {VaultFailure::Other, "other", "the vault failed"},
};

// A linear search over the table. A kind with no entry gets the last one, Other, rather than
// failing.
const KindText& Of(VaultFailure kind) {
  for (const KindText& k : kKinds)
    if (k.kind == kind) return k;
  return kKinds[std::size(kKinds) - 1];
}

// Example: file "site.db", reason "the vault is read-only", detail "x" gives "site.db: the vault
// is read-only (x)". An empty detail, or one equal to the reason, is left out so the reason is not
// said twice.
std::string Joined(const std::string& reason, const std::string& detail, const std::string& file) {
  return (file.empty() ? "" : file + ": ") +
         (detail.empty() || detail == reason ? reason : reason + " (" + detail + ")");
}

}  // namespace

VaultError::VaultError(VaultFailure kind, std::string reason, std::string detail, std::string file)
    : std::runtime_error(Joined(reason, detail, file)),
      kind_(kind),
      reason_(std::move(reason)),
      detail_(std::move(detail)),
      file_(std::move(file)) {}

// A copy with the file added, built again so that what() names it too; an error that already names
// a file comes back unchanged.
VaultError VaultError::In(const std::string& file) const {
  return file_.empty() ? VaultError(kind_, reason_, detail_, file) : *this;
}

const char* VaultFailureName(VaultFailure kind) {
  return Of(kind).name;
}

const char* VaultFailureReason(VaultFailure kind) {
  return Of(kind).reason;
}

VaultError MakeVaultError(VaultFailure kind, const std::string& detail) {
  return VaultError(kind, VaultFailureReason(kind), detail);
}

}  // namespace tolvex::vault
