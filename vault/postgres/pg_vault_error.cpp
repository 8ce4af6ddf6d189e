#include "vault/postgres/pg_vault_error.h"

#include <array>
#include <string_view>
#include <utility>

namespace tolvex::vault {
namespace {

constexpr std::array<std::pair<pg::Failure, VaultFailure>, 8> kKinds = {{
    {pg::Failure::BadUrl, VaultFailure::BadUrl},
    {pg::Failure::ServerDown, VaultFailure::ServerDown},
    {pg::Failure::AuthenticationFailed, VaultFailure::AuthenticationFailed},
    {pg::Failure::DatabaseMissing, VaultFailure::Missing},
    {pg::Failure::TlsRefused, VaultFailure::TlsRefused},
    {pg::Failure::ServerGone, VaultFailure::ServerGone},
    {pg::Failure::LockTimedOut, VaultFailure::Locked},
    {pg::Failure::Other, VaultFailure::Other},
}};

// The server's own codes for failures the vault names as a file's.
constexpr std::array<std::pair<std::string_view, VaultFailure>, 8> kSqlStates = {{
    {"53100", VaultFailure::Full},         // disk_full
    {"53200", VaultFailure::OutOfMemory},  // out_of_memory
    {"53", VaultFailure::Full},            // insufficient_resources
    {"42501", VaultFailure::NoAccess},     // insufficient_privilege
    {"25006", VaultFailure::ReadOnly},     // read_only_sql_transaction (a standby)
    {"58030", VaultFailure::Io},           // io_error
    {"XX001", VaultFailure::Damaged},      // data_corrupted
    {"XX002", VaultFailure::Damaged},      // index_corrupted
}};

VaultFailure KindOf(const pg::Error& e) {
  if (e.failure() == pg::Failure::Other)
    for (const auto& [code, kind] : kSqlStates)
      if (e.sqlstate().rfind(code, 0) == 0) return kind;
  for (const auto& [failure, kind] : kKinds)
    if (failure == e.failure()) return kind;
  return VaultFailure::Other;
}

}  // namespace

VaultError ToVaultError(const pg::Error& e, const std::string& shown_url) {
  std::string reason = e.what();
  // The connection's messages name the server themselves ("phrase (URL):
  // detail"); the vault's error names it once, in front.
  const std::string named = " (" + shown_url + ")";
  if (const size_t at = reason.find(named); !shown_url.empty() && at != std::string::npos)
    reason.erase(at, named.size());
  return VaultError(KindOf(e), reason, "", shown_url);
}

}  // namespace tolvex::vault
