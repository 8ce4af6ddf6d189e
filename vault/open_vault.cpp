#include "vault/open_vault.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "vault/postgres/pg_url.h"
#include "vault/sqlite/sqlite_vault.h"
#ifdef TOLVEX_HAVE_POSTGRES
#include "vault/postgres/postgres_vault.h"
#endif

namespace tolvex::vault {

bool IsServerVault(const std::string& where) {
  // libpq takes either scheme, in any case, as URLs' schemes are.
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (where.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), where.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      return true;
  }
  return false;
}

namespace {

// libpq reads a URL's scheme in any case; the rest of the program in lower.
std::string WithLowerScheme(std::string url) {
  const size_t end = url.find("://");
  // Without "://" end is npos and the loop stops at once, leaving the text as it was.
  for (size_t i = 0; i < end && end != std::string::npos; ++i)
    url[i] = char(std::tolower(static_cast<unsigned char>(url[i])));
  return url;
}

}  // namespace

std::unique_ptr<Vault> OpenVault(const std::string& where, Access access, int busy_ms,
                                 const std::string& station) {
  if (IsServerVault(where)) {
#ifdef TOLVEX_HAVE_POSTGRES
    return std::make_unique<PostgresVault>(WithLowerScheme(where), access, busy_ms, station);
#else
    throw VaultError(VaultFailure::Other, "this build has no PostgreSQL support", "",
                     ShownLocation(where));
#endif
  }
  return std::make_unique<SqliteVault>(where, access, busy_ms, station);
}

std::string ShownLocation(const std::string& where) {
  if (!IsServerVault(where)) return where;
  return pg::RedactedUrl(WithLowerScheme(where));
}

}  // namespace tolvex::vault
